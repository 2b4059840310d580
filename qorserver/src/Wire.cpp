/*
 * Converts between the simulator's values and the bytes clients see: binary records, directory
 * text and escaped strings. The record builders start from zeroed bytes and place each value by
 * offset through the Put helpers, so gaps stay zero and the layout doesn't depend on the host's
 * byte order or struct padding. CompressedDirectory packs text such as DirectoryText produces.
 * Escaping and its reverse go through VennetProto. No state is kept between calls.
 */
#include "Wire.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "protocol/VennetProto.h"

namespace qorsim::wire {

// Lowest byte first: 0x01020304 is stored as 04 03 02 01. The caller provides four writable bytes.
void PutLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t GetLe32(const uint8_t* p) {
  // Each byte is widened to unsigned before the shift; as a plain int, a top byte of 0x80 or more
  // would be shifted into the sign bit.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void PutBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

void PutText(uint8_t* p, size_t size, const std::string& text) {
  // Without this, size - 1 would wrap around and the copy would no longer be limited by the field.
  if (size == 0) return;
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(p, text.data(), n);
  p[n] = 0;
}

// The bound is tested before the byte is read, so a field filled to its end without a NUL yields
// all size bytes.
std::string GetText(const uint8_t* p, size_t size) {
  size_t n = 0;
  while (n < size && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

Bytes ServerInfo(const std::string& name, int state) {
  Bytes out(kServerInfoSize, 0);
  PutText(&out[24], 50, name);
  PutLe32(&out[240], static_cast<uint32_t>(state));
  return out;
}

void AppendGroupRecord(Bytes* out, const GroupConfig& group, int serverId) {
  const size_t base = out->size();
  // resize may move the buffer, so the record's address is taken afterwards from the saved offset;
  // a pointer from before could dangle.
  out->resize(base + kGroupRecordSize, 0);
  uint8_t* p = out->data() + base;
  PutLe32(p + 0, static_cast<uint32_t>(group.id));
  PutLe32(p + 4, static_cast<uint32_t>(serverId));
  PutText(p + 8, 50, group.name);
  // The description ends at 58 + 100 = 158; two zero bytes follow, which puts the state at 160 and
  // the end at 164.
  PutText(p + 58, 100, group.desc);
  PutLe32(p + 160, static_cast<uint32_t>(group.state));
}

void AppendCameraRecord(Bytes* out, const CameraConfig& camera) {
  const size_t base = out->size();
  out->resize(base + kCameraRecordSize, 0);
  uint8_t* p = out->data() + base;
  PutLe32(p + 0, static_cast<uint32_t>(camera.id));
  PutLe32(p + 4, static_cast<uint32_t>(camera.groupId));
  PutLe32(p + 8, static_cast<uint32_t>(camera.extInfo));
  PutText(p + 12, 20, camera.ip);
  PutText(p + 32, 50, camera.name);
  // The description ends at 82 + 100 = 182, so two zero bytes precede the state at 184 and the
  // record ends at 188.
  PutText(p + 82, 100, camera.desc);
  PutLe32(p + 184, static_cast<uint32_t>(camera.state));
}

// The numbers are big-endian here, unlike in the group and camera records. The name has 64 - 8 =
// 56 bytes, so at most 55 characters and the NUL.
Bytes ChannelBlock(int cameraId, int channelId, const std::string& name) {
  Bytes out(kChannelBlockSize, 0);
  PutBe32(&out[0], static_cast<uint32_t>(cameraId));
  PutBe32(&out[4], static_cast<uint32_t>(channelId));
  PutText(&out[8], kChannelBlockSize - 8, name);
  return out;
}

std::string DirectoryText(const std::vector<GroupConfig>& groups, const std::vector<CameraConfig>& cameras) {
  std::string text;
  // An empty value still writes its tab, so the later fields of a line keep their positions.
  auto field = [&text](const std::string& value) {
    text += value;
    text += '\v';
  };
  for (const GroupConfig& g : groups) {
    field("g");
    field(std::to_string(g.id));
    field(g.name);
    field(g.desc);
    text += '\n';
    for (const CameraConfig& c : cameras) {
      // Cameras are listed beneath their own group; one whose groupId matches no group doesn't
      // appear in the text at all.
      if (c.groupId != g.id) continue;
      field("c");
      field(std::to_string(c.id));
      field(c.ip);
      field(std::to_string(c.extInfo));
      field(c.name);
      field(c.desc);
      field(std::to_string(c.state));
      text += '\n';
      for (const ChannelConfig& ch : c.channels) {
        field("n");
        field(std::to_string(ch.id));
        field(ch.name);
        text += '\n';
      }
    }
  }
  return text;
}

Bytes CompressedDirectory(const std::string& text) {
  // The client inflates into 262144 bytes and reads at most 65536 compressed bytes.
  if (text.size() >= 262144) return {};
  // Goes in as the room available and comes back from compress2 as the length actually written,
  // which the limit, the resize and the prefix below use.
  uLongf bound = compressBound(static_cast<uLong>(text.size()));
  Bytes out(3 + bound);
  if (compress2(out.data() + 3, &bound, reinterpret_cast<const Bytef*>(text.data()),
                static_cast<uLong>(text.size()), Z_BEST_COMPRESSION) != Z_OK ||
      bound > 65536) {
    return {};
  }
  out.resize(3 + bound);
  // The length excludes these three bytes: 300 compressed bytes give the prefix 2C 01 00 and a
  // 303-byte answer.
  out[0] = static_cast<uint8_t>(bound);
  out[1] = static_cast<uint8_t>(bound >> 8);
  out[2] = static_cast<uint8_t>(bound >> 16);
  return out;
}

// Escapes one byte at a time, so a pair is kept or moved as a whole. With maxPiece 63 and 62
// characters gathered, a two-character escape would make 64, so the piece closes at 62 and the
// pair starts the next one. Empty input gives no pieces.
std::vector<std::string> EscapePieces(const std::string& bytes, size_t maxPiece) {
  std::vector<std::string> pieces;
  std::string current;
  char enc[2];
  for (char c : bytes) {
    const int n = VennetProto::ProtoEscape(&c, 1, enc, 1);
    if (current.size() + static_cast<size_t>(n) > maxPiece) {
      pieces.push_back(current);
      current.clear();
    }
    current.append(enc, static_cast<size_t>(n));
  }
  if (!current.empty()) pieces.push_back(current);
  return pieces;
}

std::string Unescape(const std::string& text) {
  // Sized for text without any escapes, then cut to the length ProtoUnescape reports; a result of
  // zero or less gives an empty string.
  std::string out(text.size(), '\0');
  const int n = VennetProto::ProtoUnescape(text.data(), static_cast<int>(text.size()), out.data(), 1);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

}  // namespace qorsim::wire
