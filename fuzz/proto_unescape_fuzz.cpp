// ProtoUnescape on arbitrary bytes, and Escape/Unescape round trips.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "protocol/VennetProto.h"

using namespace VennetProto;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The cap also keeps the int lengths below in range: 2 * n is at most 2097152.
  if (size > 1 << 20) return 0;
  const int n = int(size);
  std::unique_ptr<char[]> in(new char[size]);
  if (size > 0) std::memcpy(in.get(), data, size);

  // The output is never longer than the input, so an input-sized buffer is enough.
  std::unique_ptr<char[]> out(new char[size]);
  for (int flag : {1, 0}) {
    const int len = ProtoUnescape(in.get(), n, out.get(), flag);
    // With flag 0 at most one byte may come out, however long the input is.
    if (len < 0 || len > n || (flag == 0 && len > 1)) std::abort();
  }

  // Room for every byte to become two: 3 input bytes may give 3 to 6 escaped ones.
  std::unique_ptr<char[]> escaped(new char[size * 2]);
  const int elen = ProtoEscape(in.get(), n, escaped.get(), n);
  if (elen < n || elen > 2 * n) std::abort();
  for (int i = 0; i < elen; ++i) {
    const char c = escaped[size_t(i)];
    if (c == '\0' || c == '\r' || c == '\n' || c == ' ' || c == ',') std::abort();
  }
  // The escaped text may be twice as long as out, which fits only because unescaping must shrink
  // it back to n bytes.
  const int back = ProtoUnescape(escaped.get(), elen, out.get(), 1);
  if (back != n || (n > 0 && std::memcmp(out.get(), in.get(), size) != 0)) std::abort();
  return 0;
}
