// The fixed directory records on arbitrary bytes: texts stay terminated inside their
// fields and camera ids are normalised.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "DirectoryRecords.h"

namespace {

template <size_t N>
void CheckText(const char (&field)[N]) {
  if (memchr(field, '\0', N) == nullptr) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so reading past the given length is caught by the sanitizer.
  std::vector<uint8_t> bytes(data, data + size);

  tagCameraGroupInfo g;
  std::memset(&g, 0x7F, sizeof g);
  const bool groupOk = vndir::DecodeGroupRecord(bytes.data(), bytes.size(), g);
  if (groupOk != (size >= vndir::kGroupRecordSize)) std::abort();
  if (groupOk) {
    CheckText(g.name);
    CheckText(g.desc);
    if (uint32_t(g.id) != vndir::LoadLE32(bytes.data())) std::abort();
  }

  tagCameraInfo c;
  std::memset(&c, 0x7F, sizeof c);
  const bool cameraOk = vndir::DecodeCameraRecord(bytes.data(), bytes.size(), c);
  if (cameraOk != (size >= vndir::kCameraRecordSize)) std::abort();
  if (cameraOk) {
    CheckText(c.ip);
    CheckText(c.name);
    CheckText(c.desc);
    if ((uint32_t(c.id) & 0xFF000000u) != 0) std::abort();
    if (vndir::NormalizeCameraId(c.id) != c.id) std::abort();
  }
  return 0;
}
