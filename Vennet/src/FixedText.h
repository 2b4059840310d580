// Copying text into the fixed-width character fields of the records.
#pragma once

#include <cstddef>
#include <cstring>

namespace vntext {

// Copies text into a field of width bytes: cut to width - 1 characters and always
// terminated, so a long or unterminated source never runs past the field. Null reads as "".
inline void CopyField(char* out, size_t width, const char* text) {
  if (width == 0) return;
  if (text == nullptr) text = "";
  const size_t n = strnlen(text, width - 1);
  std::memcpy(out, text, n);
  out[n] = '\0';
}

template <size_t N>
inline void CopyField(char (&out)[N], const char* text) {
  CopyField(out, N, text);
}

}  // namespace vntext
