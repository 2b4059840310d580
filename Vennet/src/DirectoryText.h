// Parser of the compressed directory's text: LF-terminated lines of fields that each end
// with a vertical tab. "g" starts a group, "c" adds a camera to the last group, "n" a
// channel to the last camera; other tags are skipped. Pure: no registry, no sockets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vndir {

struct ChannelEntry {
  int32_t id = 0;
  std::string name;
};

struct CameraEntry {
  int32_t id = 0;
  int32_t extInfo = 0;
  int32_t state = 0;
  std::string ip;
  std::string name;
  std::string desc;
  std::vector<ChannelEntry> channels;
};

struct GroupEntry {
  int32_t id = 0;
  std::string name;
  std::string desc;
  std::vector<CameraEntry> cameras;
};

using DirectoryEntries = std::vector<GroupEntry>;

// Decimal field as the directory writes it: optional sign, digits, anything after the
// digits ignored; no digits gives 0; values beyond 32 bits saturate.
int32_t ParseDecimalField(const char* text, size_t length);

// Parses text[0..length). Stops, keeping what was parsed, at a final line without LF and at
// the first field without its vertical tab. A camera before any group and a channel before
// any camera are dropped.
DirectoryEntries ParseDirectoryText(const char* text, size_t length);

}  // namespace vndir
