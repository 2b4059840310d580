/*
 * Turns directory text into a tree of groups, cameras and channels. ParseDirectoryText cuts the
 * text into lines and has a FieldReader split a line into string_view fields, so characters are
 * copied only when an entry is filled in. Nesting comes from line order alone, with back() of the
 * vectors as the current parent. Nothing is kept between calls.
 */
#include "DirectoryText.h"

#include <cstring>
#include <limits>
#include <string_view>

namespace vndir {

namespace {

constexpr char kLineEnd = '\n';
constexpr char kFieldEnd = '\v';

// Walks the fields of one line; each field must end with a vertical tab inside the line.
class FieldReader {
 public:
  FieldReader(const char* begin, const char* end) : fPos(begin), fEnd(end) {}

  // False when the next field has no vertical tab before the end of the line.
  bool Next(std::string_view& field) {
    const void* tab = std::memchr(fPos, kFieldEnd, size_t(fEnd - fPos));
    if (tab == nullptr) return false;
    const char* stop = static_cast<const char*>(tab);
    field = std::string_view(fPos, size_t(stop - fPos));
    fPos = stop + 1;
    return true;
  }

  // Reads n fields; false as soon as one is missing its tab.
  template <size_t N>
  bool NextN(std::string_view (&fields)[N]) {
    for (auto& f : fields) {
      if (!Next(f)) return false;
    }
    return true;
  }

 private:
  const char* fPos;
  const char* fEnd;
};

int32_t Num(std::string_view f) {
  return ParseDecimalField(f.data(), f.size());
}

}  // namespace

int32_t ParseDecimalField(const char* text, size_t length) {
  size_t i = 0;
  bool negative = false;
  if (i < length && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  int64_t value = 0;
  // Clamping at 2147483648, one past the positive maximum, lets a minus sign still reach
  // -2147483648, while the same digits without it give 2147483647. Doing it inside the loop also
  // keeps value * 10 far from overflowing int64_t, however long the field is.
  constexpr int64_t kLimit = int64_t(std::numeric_limits<int32_t>::max()) + 1;
  for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > kLimit) value = kLimit;
  }
  if (negative) return int32_t(-value);
  return value >= kLimit ? std::numeric_limits<int32_t>::max() : int32_t(value);
}

DirectoryEntries ParseDirectoryText(const char* text, size_t length) {
  DirectoryEntries groups;
  if (text == nullptr) return groups;
  const char* pos = text;
  const char* const end = text + length;
  while (pos < end) {
    const void* lf = std::memchr(pos, kLineEnd, size_t(end - pos));
    if (lf == nullptr) break;  // an unterminated last line does not count
    const char* lineEnd = static_cast<const char*>(lf);
    FieldReader reader(pos, lineEnd);
    pos = lineEnd + 1;

    std::string_view tag;
    // A blank line has no tab either, so it ends the parse just as a cut-off line does.
    if (!reader.Next(tag)) break;
    const char kind = tag.empty() ? '\0' : tag[0];
    if (kind == 'g') {
      std::string_view f[3];
      // Leaving before push_back keeps a half-read record out of the result.
      if (!reader.NextN(f)) break;
      GroupEntry g;
      g.id = Num(f[0]);
      g.name.assign(f[1]);
      g.desc.assign(f[2]);
      groups.push_back(std::move(g));
    } else if (kind == 'c') {
      std::string_view f[6];
      if (!reader.NextN(f)) break;
      if (groups.empty()) continue;
      CameraEntry c;
      c.id = Num(f[0]);
      c.ip.assign(f[1]);
      c.extInfo = Num(f[2]);
      c.name.assign(f[3]);
      c.desc.assign(f[4]);
      c.state = Num(f[5]);
      groups.back().cameras.push_back(std::move(c));
    } else if (kind == 'n') {
      std::string_view f[2];
      if (!reader.NextN(f)) break;
      // A channel that follows a new group without cameras is dropped, not given to the last
      // camera of the group before.
      if (groups.empty() || groups.back().cameras.empty()) continue;
      ChannelEntry n;
      n.id = Num(f[0]);
      n.name.assign(f[1]);
      groups.back().cameras.back().channels.push_back(std::move(n));
    }
  }
  return groups;
}

}  // namespace vndir
