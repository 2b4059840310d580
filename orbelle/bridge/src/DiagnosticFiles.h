// The bridge's diagnostic files: opened, appended and closed per write so they can be read (or
// deleted) while the program runs. A file that cannot be opened is skipped: diagnostics must
// never stop the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orbelle::diag {

// Appends length bytes; an empty path or an unopenable file does nothing.
void AppendToFile(const std::string& path, const void* data, size_t length);
inline void AppendToFile(const std::string& path, const std::string& text) {
  AppendToFile(path, text.data(), text.size());
}

// Appends like AppendToFile; when the file would pass maxBytes (not 0), it is first renamed to
// "<path>.1", replacing the previous one. A chunk is never split between the two.
void AppendRotating(const std::string& path, const void* data, size_t length, size_t maxBytes);

// "%02x " per byte, "\r\n" after every 16 bytes.
void AppendHexDump(std::string& out, const uint8_t* data, size_t length);

// The text preceded by the local time as "year-month-day hour:minute:second-\n".
void AppendTimestamped(const std::string& path, const std::string& text);

}  // namespace orbelle::diag
