/*
 * Reads fault settings from JSON or from assignment text, checks them and writes them back as
 * text. One table, kFields, gives the name, range and member of a setting, and the public
 * functions look up or walk its rows, so a new row reaches them all. Values travel as double and
 * pass InRange before they are stored. Both readers work on a copy and assign it at the very end,
 * which is why a failed call changes nothing.
 */
#include "faults/FaultSettings.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <variant>

namespace qorsim {
namespace {

// One setting: its name, its range and where it lives. Percentages are the double members; the
// others are whole numbers.
struct Field {
  const char* name;
  // Upper limit, inclusive; the lower one is 0 for every row. It has to fit the member's type,
  // because InRange is the sole guard before Set casts.
  double max;
  // The member's type also decides the kind of value: double allows fractions, int and uint32_t do
  // not.
  std::variant<double FaultSettings::*, int FaultSettings::*, uint32_t FaultSettings::*> member;

  bool IsPercent() const { return std::holds_alternative<double FaultSettings::*>(member); }
  // A double holds every 32-bit integer exactly, so nothing is lost on the way through.
  double Get(const FaultSettings& s) const {
    return std::visit([&](auto m) { return static_cast<double>(s.*m); }, member);
  }
  // Call it after InRange has passed: converting a double that doesn't fit an integer type is
  // undefined behaviour.
  void Set(FaultSettings* s, double v) const {
    std::visit([&](auto m) { s->*m = static_cast<std::remove_reference_t<decltype(s->*m)>>(v); }, member);
  }
};

// The order of rows is the order of DescribeFaultSettings' output and decides which error
// ValidateFaultSettings reports first. Percentage rows need a max of 100, since RangeText prints
// that limit as fixed text.
const Field kFields[] = {
    {"lossPercent", 100, &FaultSettings::lossPercent},
    {"burstLength", 1000, &FaultSettings::burstLength},
    {"burstPercent", 100, &FaultSettings::burstPercent},
    {"frameLossPercent", 100, &FaultSettings::frameLossPercent},
    {"pieceLossPercent", 100, &FaultSettings::pieceLossPercent},
    {"reorderPercent", 100, &FaultSettings::reorderPercent},
    {"reorderWindowMs", 5000, &FaultSettings::reorderWindowMs},
    {"duplicatePercent", 100, &FaultSettings::duplicatePercent},
    {"delayMs", 10000, &FaultSettings::delayMs},
    {"jitterMs", 5000, &FaultSettings::jitterMs},
    {"seed", 4294967295.0, &FaultSettings::seed},
};

// Matches the whole name, case included, and returns null for an unknown one.
const Field* FindField(std::string_view name) {
  for (const Field& f : kFields) {
    if (name == f.name) return &f;
  }
  return nullptr;
}

bool InRange(const Field& f, double v) {
  // Written so that NaN fails too.
  if (!(v >= 0 && v <= f.max)) return false;
  // A delayMs of 50 passes and 50.5 fails, while a lossPercent of 2.5 is fine.
  return f.IsPercent() || std::floor(v) == v;
}

std::string RangeText(const Field& f) {
  if (f.IsPercent()) return "must be 0..100";
  // The cast drops the decimals that to_string would print for a double: 5000 rather than
  // 5000.000000.
  return "must be an integer 0.." + std::to_string(static_cast<uint64_t>(f.max));
}

// With an empty path the key stands alone, without a leading dot.
std::string Named(const std::string& path, std::string_view key) {
  std::string out = path;
  if (!out.empty()) out += '.';
  out += key;
  return out;
}

// Words quoted back in messages come from users; keep them short.
std::string Clip(std::string_view word) {
  constexpr size_t kMaxEcho = 40;
  if (word.size() <= kMaxEcho) return std::string(word);
  return std::string(word.substr(0, kMaxEcho)) + "...";
}

// Returns false so that callers can report and leave in one statement. A null error discards the
// message.
bool Fail(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

}  // namespace

bool ParseFaultSettings(const nlohmann::json& j, const std::string& path, FaultSettings* out,
                        std::string* error) {
  if (!j.is_object()) return Fail(error, (path.empty() ? "faults" : path) + ": must be an object");
  // Starting from the current values means that keys absent from the object keep theirs.
  FaultSettings parsed = *out;
  for (auto it = j.begin(); it != j.end(); ++it) {
    const Field* f = FindField(it.key());
    if (!f) return Fail(error, Named(path, Clip(it.key())) + ": unknown setting");
    const nlohmann::json& v = it.value();
    // The type test must come first, because get<double> throws on a string or an object. A whole
    // number written as 50.0 is accepted for integer settings.
    if (!v.is_number() || !InRange(*f, v.get<double>())) {
      return Fail(error, Named(path, f->name) + ": " + RangeText(*f));
    }
    f->Set(&parsed, v.get<double>());
  }
  *out = parsed;
  return true;
}

bool ValidateFaultSettings(const FaultSettings& s, const std::string& path, std::string* error) {
  for (const Field& f : kFields) {
    if (!InRange(f, f.Get(s))) return Fail(error, Named(path, f.name) + ": " + RangeText(f));
  }
  return true;
}

bool ApplyFaultAssignments(const std::string& text, FaultSettings* inout, std::string* error) {
  constexpr std::string_view kSpace = " \t\r\n";
  FaultSettings result = *inout;
  std::string_view rest = text;
  bool any = false;
  while (true) {
    size_t start = rest.find_first_not_of(kSpace);
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    size_t end = rest.find_first_of(kSpace);
    // For the last word end is npos and substr takes the rest. The next line therefore advances by
    // the word's real size, not by end.
    std::string_view word = rest.substr(0, end);
    rest.remove_prefix(word.size());
    any = true;

    if (word == "off" || word == "clear") {
      // Resets to the defaults, not to the caller's values, and drops earlier words too:
      // "lossPercent=5 off" leaves no loss, while "off lossPercent=5" keeps it.
      result = FaultSettings{};
      continue;
    }
    size_t eq = word.find('=');
    if (eq == std::string_view::npos) {
      return Fail(error, Clip(word) + ": expected key=value, off or clear");
    }
    std::string_view key = word.substr(0, eq);
    std::string_view value = word.substr(eq + 1);
    const Field* f = FindField(key);
    if (!f) return Fail(error, Clip(key) + ": unknown setting");
    double v = 0;
    auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
    // Requiring ptr at the end refuses trailing text: "50ms" parses as 50 but stops at the "m".
    // Exponents work, so "delayMs=1e2" sets 100.
    if (value.empty() || ec != std::errc() || ptr != value.data() + value.size() || !InRange(*f, v)) {
      return Fail(error, std::string(f->name) + ": " + RangeText(*f));
    }
    f->Set(&result, v);
  }
  // Blank text is an error rather than a change of nothing.
  if (!any) return Fail(error, "expected key=value, off or clear");
  *inout = result;
  return true;
}

std::string DescribeFaultSettings(const FaultSettings& s) {
  std::string out;
  for (const Field& f : kFields) {
    if (!out.empty()) out += ' ';
    out += f.name;
    out += '=';
    // Enough for both forms: the shortest text of a double takes at most 24 characters, a uint64_t
    // 20.
    char buf[32];
    double v = f.Get(s);
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // so percentages survive a round trip.
    std::to_chars_result r = f.IsPercent() ? std::to_chars(buf, buf + sizeof buf, v)
                                           : std::to_chars(buf, buf + sizeof buf, uint64_t(v));
    out.append(buf, r.ptr);
  }
  return out;
}

}  // namespace qorsim
