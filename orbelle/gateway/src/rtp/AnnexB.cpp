#include "AnnexB.h"

namespace orbelle {

namespace {

// Offset of the next 00 00 01 at or after from, or length when there is none.
size_t FindStartCode(const uint8_t* data, size_t length, size_t from) {
  for (size_t i = from; i + 3 <= length; ++i) {
    if (data[i + 2] > 1) {
      i += 2;  // no start code can begin at i, i+1 or i+2
    } else if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      return i;
    }
  }
  return length;
}

}  // namespace

bool NextNalUnit(const uint8_t* data, size_t length, size_t* position, const uint8_t** nal,
                 size_t* nalLength) {
  if (data == nullptr) return false;
  size_t code = FindStartCode(data, length, *position);
  while (code < length) {
    const size_t begin = code + 3;
    const size_t next = FindStartCode(data, length, begin);
    size_t end = next;
    // The zero before a three-byte code is the first byte of a four-byte code, not unit data.
    if (next < length && end > begin && data[end - 1] == 0) --end;
    if (end > begin) {
      *nal = data + begin;
      *nalLength = end - begin;
      *position = next;
      return true;
    }
    code = next;  // empty unit: two start codes back to back
  }
  *position = length;
  return false;
}

}  // namespace orbelle
