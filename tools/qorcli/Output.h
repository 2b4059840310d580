// Record output: text (one record per line, tab-separated fields) or one JSON array.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace qorcli {

using FieldValue = std::variant<int64_t, std::string, bool>;

class Record {
 public:
  Record& Add(std::string name, int64_t value);
  Record& Add(std::string name, std::string value);
  Record& Add(std::string name, const char* value);
  Record& Add(std::string name, bool value);
  // A fixed-size text field of a server record: up to the first NUL, never past size.
  Record& AddText(std::string name, const char* buffer, size_t size);

  const std::vector<std::pair<std::string, FieldValue>>& Fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, FieldValue>> fields_;
};

// Escapes a value for the tab-separated text form: backslash, tab, CR, LF and other control
// bytes become backslash sequences, so one record always stays on one line.
std::string EscapeTextField(const std::string& value);
std::string FormatTextRecord(const Record& record);
// One JSON array of objects; invalid UTF-8 in a value is replaced, never fatal.
std::string FormatJsonArray(const std::vector<Record>& records);

// Prints records to a stream. Text records go out at once (so long-running commands show
// progress); JSON records are kept and printed as one array by Finish. Thread-safe: callbacks
// of the server link print from its task thread.
class Printer {
 public:
  Printer(bool json, std::FILE* out) : json_(json), out_(out) {}
  void Print(const Record& record);
  // A free text line, text mode only (progress that is not a record).
  void Line(const std::string& text);
  void Finish();
  bool Json() const { return json_; }
  bool HasRecords();

 private:
  std::mutex mu_;
  bool json_;
  std::FILE* out_;
  std::vector<Record> kept_;
  bool finished_ = false;
};

// Lowercase hex of bytes, no separators.
std::string HexBytes(const uint8_t* data, size_t size);
// The printable ASCII runs of at least minRun bytes, joined by '|': a readable view of a
// record whose layout only the server knows.
std::string PrintableRuns(const uint8_t* data, size_t size, size_t minRun = 2);

}  // namespace qorcli
