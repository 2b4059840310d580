// Fixed byte layouts the simulator writes, each field written by offset (never a struct cast).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qorserver/Simulator.h"

namespace qorsim::wire {

using Bytes = std::vector<uint8_t>;

inline constexpr int kServerInfoSize = 248;
inline constexpr int kGroupRecordSize = 164;
inline constexpr int kCameraRecordSize = 188;
inline constexpr int kChannelBlockSize = 64;
inline constexpr int kLoginUserSize = 76;
inline constexpr int kUserSize = 176;
inline constexpr int kResourceSize = 172;
inline constexpr int kLogicGroupSize = 156;
inline constexpr int kServerPropSize = 208;
inline constexpr int kUserPasswordOffset = 132;

void PutLe32(uint8_t* p, uint32_t v);
uint32_t GetLe32(const uint8_t* p);
void PutBe32(uint8_t* p, uint32_t v);
// Copies at most size - 1 bytes of text and a NUL; the rest of the field stays as it was.
void PutText(uint8_t* p, size_t size, const std::string& text);
// The NUL-terminated text of a field of size bytes (no terminator needed at the end).
std::string GetText(const uint8_t* p, size_t size);

// Server-information answer: name at 24 (50 bytes), state LE at 240.
Bytes ServerInfo(const std::string& name, int state);
// Group record: id, server id, name (50), desc (100), padding, state.
void AppendGroupRecord(Bytes* out, const GroupConfig& group, int serverId);
// Camera record: id, group id, extInfo, ip (20), name (50), desc (100), padding, state.
void AppendCameraRecord(Bytes* out, const CameraConfig& camera);
// 64-byte channel block: BE camera id, BE channel id, NUL-terminated name.
Bytes ChannelBlock(int cameraId, int channelId, const std::string& name);

// Directory text: g/c/n lines, every field followed by a vertical tab, LF line ends.
std::string DirectoryText(const std::vector<GroupConfig>& groups, const std::vector<CameraConfig>& cameras);
// Compressed-directory answer: 3-byte LE length and the zlib stream. Empty on failure (too large).
Bytes CompressedDirectory(const std::string& text);

// Escapes bytes into pieces of at most maxPiece characters, never splitting an escape pair.
std::vector<std::string> EscapePieces(const std::string& bytes, size_t maxPiece);
std::string Unescape(const std::string& text);

}  // namespace qorsim::wire
