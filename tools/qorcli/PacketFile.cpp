/*
 * Writes length-prefixed packets to a file and holds back the first write error until Close, so
 * callers need not check each Write.
 */
#include "PacketFile.h"

#include <cerrno>
#include <cstring>

namespace qorcli {

PacketFile::~PacketFile() {
  std::string ignored;
  // The error text is lost here; a caller that wants the result must call Close itself.
  Close(&ignored);
}

bool PacketFile::Open(const std::string& path, std::string* error) {
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  path_ = path;
  writeErrno_ = 0;
  return true;
}

void PacketFile::Write(const uint8_t* packet, uint32_t length) {
  if (file_ == nullptr || writeErrno_ != 0) return;
  // Low byte first on any host: length 300 is stored as 2C 01 00 00.
  const uint8_t prefix[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                             static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
  if (std::fwrite(prefix, 1, sizeof(prefix), file_) != sizeof(prefix) ||
      std::fwrite(packet, 1, length, file_) != length) {
    // Zero means no error, so EIO stands in when errno was not set.
    writeErrno_ = errno != 0 ? errno : EIO;
  }
}

bool PacketFile::Close(std::string* error) {
  if (file_ == nullptr) return true;
  // Buffered bytes may reach the disk only now, so fclose can be the first call to fail.
  if (std::fclose(file_) != 0 && writeErrno_ == 0) writeErrno_ = errno != 0 ? errno : EIO;
  file_ = nullptr;
  if (writeErrno_ != 0) {
    *error = "writing " + path_ + " failed: " + std::strerror(writeErrno_);
    return false;
  }
  return true;
}

}  // namespace qorcli
