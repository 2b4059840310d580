#include "info/DirectoryPort.h"

#include <sys/socket.h>
#include <unistd.h>

#include "Net.h"
#include "ProtoLines.h"

namespace qorsim {

void ServeDirectory(int fd, const AdminStore& store, int stopFd) {
  net::Reader r(fd, stopFd, 512);
  std::string lenByte, name;
  if (r.ReadExact(1, &lenByte, kIdleTimeoutMs) &&
      r.ReadExact(static_cast<uint8_t>(lenByte[0]), &name, kIdleTimeoutMs)) {
    // An unknown user gets the connection closed without an answer.
    if (const std::optional<std::string> text = store.DirectoryTextFor(name)) {
      const wire::Bytes answer = wire::CompressedDirectory(*text);
      if (!answer.empty()) net::SendAll(fd, stopFd, answer.data(), answer.size(), kSendTimeoutMs);
    }
  }
  shutdown(fd, SHUT_WR);
  close(fd);
}

}  // namespace qorsim
