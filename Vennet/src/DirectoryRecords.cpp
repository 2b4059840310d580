/*
 * Turns received bytes into directory structs. Integers are assembled byte by byte, so host byte
 * order and alignment do not matter, and text goes through CopyCutText, so a field without a
 * terminator still gives a terminated string. The fixed records are little-endian, whereas a
 * channel parameter must first be unescaped and then holds big-endian ids.
 */
#include "DirectoryRecords.h"

#include <cstring>

#include "protocol/VennetProto.h"

namespace vndir {

namespace {

// Group record layout.
constexpr size_t kGroupId = 0, kGroupServerId = 4, kGroupName = 8, kGroupNameSize = 50, kGroupDesc = 58,
                 kGroupDescSize = 100, kGroupState = 160;
// Camera record layout.
constexpr size_t kCamId = 0, kCamGroupId = 4, kCamExtInfo = 8, kCamIp = 12, kCamIpSize = 20, kCamName = 32,
                 kCamNameSize = 50, kCamDesc = 82, kCamDescSize = 100, kCamState = 184;

const char* At(const uint8_t* bytes, size_t offset) {
  return reinterpret_cast<const char*>(bytes + offset);
}

}  // namespace

uint32_t LoadLE32(const uint8_t* p) {
  // Each byte is widened before its shift; a plain p[3] would promote to int, and shifting 0x80 or
  // more by 24 would reach the sign bit.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t LoadBE32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

void StoreLE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

int32_t NormalizeCameraId(int32_t id) {
  const uint32_t u = uint32_t(id);
  // For example 0x01020003 becomes 3, while 0x00012345 stays as it is. Negative ids have top bits
  // set, so -1 becomes 65535.
  return (u & 0xFF000000u) != 0 ? int32_t(u & 0xFFFFu) : id;
}

void CopyCutText(char* dst, size_t dstSize, const char* src, size_t srcSize) {
  // No room even for the NUL, and dstSize - 1 below would wrap around.
  if (dstSize == 0) return;
  size_t n = 0;
  const size_t limit = dstSize - 1;
  while (n < limit && n < srcSize && src[n] != '\0') ++n;
  // With nothing to copy, memcpy is skipped, so a null src with srcSize 0 is acceptable.
  if (n > 0) std::memcpy(dst, src, n);
  // n is at most dstSize - 1, so this writes at least the terminator and leaves no stale bytes
  // behind it.
  std::memset(dst + n, 0, dstSize - n);
}

bool DecodeGroupRecord(const uint8_t* bytes, size_t size, tagCameraGroupInfo& out) {
  if (bytes == nullptr || size < kGroupRecordSize) return false;
  out.id = int32_t(LoadLE32(bytes + kGroupId));
  out.serverId = int32_t(LoadLE32(bytes + kGroupServerId));
  CopyCutText(out.name, sizeof out.name, At(bytes, kGroupName), kGroupNameSize);
  CopyCutText(out.desc, sizeof out.desc, At(bytes, kGroupDesc), kGroupDescSize);
  out.state = int32_t(LoadLE32(bytes + kGroupState));
  return true;
}

bool DecodeCameraRecord(const uint8_t* bytes, size_t size, tagCameraInfo& out) {
  if (bytes == nullptr || size < kCameraRecordSize) return false;
  // Normalised here so that ids from records compare equal to those built from the cached
  // directory.
  out.id = NormalizeCameraId(int32_t(LoadLE32(bytes + kCamId)));
  out.groupId = int32_t(LoadLE32(bytes + kCamGroupId));
  out.extInfo = int32_t(LoadLE32(bytes + kCamExtInfo));
  CopyCutText(out.ip, sizeof out.ip, At(bytes, kCamIp), kCamIpSize);
  CopyCutText(out.name, sizeof out.name, At(bytes, kCamName), kCamNameSize);
  CopyCutText(out.desc, sizeof out.desc, At(bytes, kCamDesc), kCamDescSize);
  out.state = int32_t(LoadLE32(bytes + kCamState));
  return true;
}

bool DecodeChannelParam(const char* param, size_t length, tagCamChannelInfo& out) {
  if (param == nullptr) return false;
  // Unescaping never lengthens its input: cap the input so the output fits in 64 bytes.
  char raw[kChannelParamSize] = {};
  const int inLen = int(length < kChannelParamSize ? length : kChannelParamSize);
  const int n = VennetProto::ProtoUnescape(param, inLen, raw, 1);
  // Compared as signed int so that a negative result is rejected too; as size_t it would pass as a
  // huge length.
  if (n < int(kChannelIdBytes)) return false;
  const auto* u = reinterpret_cast<const uint8_t*>(raw);
  // Taken as sent, without the normalising that camera records get.
  out.cameraId = int32_t(LoadBE32(u));
  out.channelId = int32_t(LoadBE32(u + 4));
  // The name is what follows the ids: n = 20 leaves 12 bytes, n = 8 an empty name.
  CopyCutText(out.name, sizeof out.name, raw + kChannelIdBytes, size_t(n) - kChannelIdBytes);
  return true;
}

}  // namespace vndir
