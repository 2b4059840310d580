// TessikHelper::ParseReturnString on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tessik/TessikHelper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 20) return 0;
  // The first byte picks the record room (0..255 bytes, so also sizes that
  // are not whole records); the rest is the text, NUL-terminated and exactly sized.
  const int room = data[0];
  std::unique_ptr<char[]> text(new char[size]);
  std::memcpy(text.get(), data + 1, size - 1);
  text[size - 1] = '\0';

  const int records = room / int(sizeof(_Return));
  std::unique_ptr<_Return[]> out(new _Return[size_t(records) + 1]);
  TessikHelper h;
  const int n = h.ParseReturnString(text.get(), out.get(), room);
  if (n < 0 || n > records) std::abort();
  for (int i = 0; i < n; ++i)
    if (out[size_t(i)].retCode < 0 || out[size_t(i)].retCode > 10) std::abort();
  return 0;
}
