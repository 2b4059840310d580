// Fixed-layout directory records and the channel parameter of the per-command channel
// answer, decoded field by field from bytes (never by casting a struct).
#pragma once

#include <cstddef>
#include <cstdint>

#include "vennet/VennetTypes.h"

namespace vndir {

constexpr size_t kGroupRecordSize = 164;
constexpr size_t kCameraRecordSize = 188;
// A channel parameter unescapes into at most this many bytes.
constexpr size_t kChannelParamSize = 64;
constexpr size_t kChannelIdBytes = 8;

uint32_t LoadLE32(const uint8_t* p);
uint32_t LoadBE32(const uint8_t* p);
void StoreLE32(uint8_t* p, uint32_t v);

// Camera ids with any of their top 8 bits set keep only their low 16 bits.
int32_t NormalizeCameraId(int32_t id);

// Copies the text in src[0..srcSize) up to its first NUL into dst, cut to dstSize - 1
// characters and NUL-terminated.
void CopyCutText(char* dst, size_t dstSize, const char* src, size_t srcSize);

// 164 bytes: id, server id, name[50], desc[100], 2 padding, state (little-endian).
// False when fewer than 164 bytes are given (out untouched).
bool DecodeGroupRecord(const uint8_t* bytes, size_t size, tagCameraGroupInfo& out);

// 188 bytes: id, group id, extInfo, ip[20], name[50], desc[100], 2 padding, state. The id
// is normalised; the group id is the record's (callers substitute the receiving group's).
bool DecodeCameraRecord(const uint8_t* bytes, size_t size, tagCameraInfo& out);

// One parameter of the channel answer: unescaped into 64 bytes, big-endian camera id and
// channel id, then the NUL-terminated name cut to 51 characters. False when the parameter
// decodes to fewer than the 8 id bytes (such a parameter names no channel).
bool DecodeChannelParam(const char* param, size_t length, tagCamChannelInfo& out);

}  // namespace vndir
