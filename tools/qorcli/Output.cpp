/*
 * Collects named values into records and writes them as escaped text lines or as JSON. A Record
 * keeps its fields in the order they were added, and both formatters follow that order. Printer
 * chooses the form: text is formatted and written inside Print, while JSON records pile up until
 * Finish writes the array. One mutex guards the stream, the kept records and the finished flag, so
 * output from several threads does not mix.
 */
#include "Output.h"

#include <cstring>
#include <nlohmann/json.hpp>

namespace qorcli {

Record& Record::Add(std::string name, int64_t value) {
  fields_.emplace_back(std::move(name), value);
  return *this;
}

Record& Record::Add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
  return *this;
}

// Without this overload a string literal would pick the bool one, since pointer to bool is a
// built-in conversion and ranks above building a std::string. Null becomes an empty string.
Record& Record::Add(std::string name, const char* value) {
  return Add(std::move(name), std::string(value != nullptr ? value : ""));
}

Record& Record::Add(std::string name, bool value) {
  fields_.emplace_back(std::move(name), value);
  return *this;
}

Record& Record::AddText(std::string name, const char* buffer, size_t size) {
  return Add(std::move(name), std::string(buffer, strnlen(buffer, size)));
}

std::string EscapeTextField(const std::string& value) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(value.size());
  // Unsigned, so that bytes from 0x80 up do not compare as negative and get escaped; UTF-8 text
  // passes through unchanged.
  for (unsigned char c : value) {
    switch (c) {
      // The backslash is escaped too, which keeps a typed backslash and t distinct from a real
      // tab.
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          // Two hex digits, high half first: byte 0x1B becomes \x1b.
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

std::string FormatTextRecord(const Record& record) {
  std::string line;
  // A flag rather than a test for an empty line: if the first field is empty, the second still
  // needs its tab.
  bool first = true;
  for (const auto& [name, value] : record.Fields()) {
    if (!first) line += '\t';
    first = false;
    if (const auto* i = std::get_if<int64_t>(&value)) {
      line += std::to_string(*i);
    } else if (const auto* b = std::get_if<bool>(&value)) {
      line += *b ? "true" : "false";
    } else {
      line += EscapeTextField(std::get<std::string>(value));
    }
  }
  return line;
}

std::string FormatJsonArray(const std::vector<Record>& records) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const Record& record : records) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const auto& [name, value] : record.Fields()) {
      // Assigns the value in its own type, so numbers and booleans are not quoted. A name added
      // twice keeps only its last value.
      std::visit([&](const auto& v) { object[name] = v; }, value);
    }
    array.push_back(std::move(object));
  }
  return array.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void Printer::Print(const Record& record) {
  std::lock_guard<std::mutex> lock(mu_);
  // Once Finish has run, records are dropped, so nothing can follow the closed JSON array.
  if (finished_) return;
  if (json_) {
    kept_.push_back(record);
    return;
  }
  const std::string line = FormatTextRecord(record);
  std::fprintf(out_, "%s\n", line.c_str());
  std::fflush(out_);
}

void Printer::Line(const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  if (json_ || finished_) return;
  std::fprintf(out_, "%s\n", text.c_str());
  std::fflush(out_);
}

bool Printer::HasRecords() {
  std::lock_guard<std::mutex> lock(mu_);
  // Records are kept in JSON mode only, so this is false in text mode even after lines were
  // printed.
  return !kept_.empty();
}

void Printer::Finish() {
  std::lock_guard<std::mutex> lock(mu_);
  if (finished_) return;
  // Makes a second Finish do nothing. With no records, JSON mode still prints an empty array.
  finished_ = true;
  if (json_) {
    const std::string text = FormatJsonArray(kept_);
    std::fprintf(out_, "%s\n", text.c_str());
    std::fflush(out_);
  }
}

std::string HexBytes(const uint8_t* data, size_t size) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out += kHex[data[i] >> 4];
    out += kHex[data[i] & 15];
  }
  return out;
}

std::string PrintableRuns(const uint8_t* data, size_t size, size_t minRun) {
  std::string out;
  size_t i = 0;
  while (i < size) {
    size_t j = i;
    while (j < size && data[j] >= 0x20 && data[j] < 0x7F) ++j;
    if (j - i >= minRun) {
      if (!out.empty()) out += '|';
      out.append(reinterpret_cast<const char*>(data + i), j - i);
    }
    // Position j is the end or an unprintable byte, so the scan resumes after it. With minRun 2,
    // the bytes "ab", 0, "c", 0, "de" give "ab|de".
    i = j + 1;
  }
  return out;
}

}  // namespace qorcli
