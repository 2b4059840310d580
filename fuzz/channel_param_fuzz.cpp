// One parameter of the per-command channel answer, on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "DirectoryRecords.h"
#include "protocol/VennetProto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  std::vector<char> param(data, data + size);
  tagCamChannelInfo ch;
  // Filling with a nonzero byte means a missing terminator cannot be hidden by memory that was
  // already zero.
  std::memset(&ch, 0x7F, sizeof ch);
  if (!vndir::DecodeChannelParam(param.data(), param.size(), ch)) return 0;
  // The memchr test runs first, so strlen is reached only when a terminator exists within the 52
  // bytes.
  if (std::memchr(ch.name, '\0', 52) == nullptr || std::strlen(ch.name) > 51) std::abort();

  // The ids are the first 8 unescaped bytes, big-endian.
  const int inLen = int(size < 64 ? size : 64);
  std::vector<char> raw(size_t(inLen) + 1, '\0');
  const int n = VennetProto::ProtoUnescape(param.data(), inLen, raw.data(), 1);
  // Two four-byte ids need 8 bytes, so an accepted parameter must unescape to at least that many.
  // Bytes 00 00 01 02 make the id 258.
  if (n < 8) std::abort();
  const auto* u = reinterpret_cast<const uint8_t*>(raw.data());
  if (uint32_t(ch.cameraId) != vndir::LoadBE32(u) || uint32_t(ch.channelId) != vndir::LoadBE32(u + 4))
    std::abort();
  return 0;
}
