// The compressed directory's text parser on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "DirectoryText.h"

namespace {

// Neither a vertical tab nor a line feed may survive inside a parsed text.
bool Clean(const std::string& s) {
  return s.find('\v') == std::string::npos && s.find('\n') == std::string::npos;
}

// Compares group ids and names, camera ids and channel counts; the other texts are not compared.
bool Same(const vndir::DirectoryEntries& a, const vndir::DirectoryEntries& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The camera counts are checked here so that the inner loop can index both lists with j.
    if (a[i].id != b[i].id || a[i].name != b[i].name || a[i].cameras.size() != b[i].cameras.size())
      return false;
    for (size_t j = 0; j < a[i].cameras.size(); ++j) {
      const auto& x = a[i].cameras[j];
      const auto& y = b[i].cameras[j];
      if (x.id != y.id || x.channels.size() != y.channels.size()) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  const char* text = reinterpret_cast<const char*>(data);
  const vndir::DirectoryEntries groups = vndir::ParseDirectoryText(text, size);
  for (const auto& g : groups) {
    if (!Clean(g.name) || !Clean(g.desc)) std::abort();
    for (const auto& c : g.cameras) {
      if (!Clean(c.ip) || !Clean(c.name) || !Clean(c.desc)) std::abort();
      for (const auto& n : c.channels) {
        if (!Clean(n.name)) std::abort();
      }
    }
  }
  // Whatever follows the last line end never counts.
  size_t end = size;
  while (end > 0 && text[end - 1] != '\n') --end;
  // For "ab\ncd" the scan stops at end = 3, so parsing "ab\n" alone must give the same entries.
  // Without a line feed end reaches 0, and the result must match that of an empty text.
  if (!Same(groups, vndir::ParseDirectoryText(text, end))) std::abort();
  return 0;
}
