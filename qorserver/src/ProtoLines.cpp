/*
 * Splits text lines into words and builds reply and command lines through the VennetProto
 * formatters. RawParams relies on Tokens for the splitting. Both builders turn a formatter result
 * of zero or less into an empty string. The functions share no state.
 */
#include "ProtoLines.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace qorsim {

namespace P = VennetProto;

std::vector<std::string> Tokens(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ') ++j;
    if (j > i) out.emplace_back(line, i, j - i);
    i = j;
  }
  return out;
}

// "KEYWORD 7, 1 2" splits into "KEYWORD", "7,", "1" and "2", so "1" and "2" remain. The size check
// also keeps begin() + 2 inside the vector.
std::vector<std::string> RawParams(const std::string& line) {
  std::vector<std::string> t = Tokens(line);
  if (t.size() <= 2) return {};
  return std::vector<std::string>(t.begin() + 2, t.end());
}

std::string ReplyLine(int retCode, int seq) {
  P::PROTO_BUF buf{};
  buf.type = 1;
  buf.retCode = retCode;
  buf.seqNum = seq;
  char out[P::PROTO_MAX_LINE];
  const int n = P::ProtoBuildLine(out, &buf);
  return n > 0 ? std::string(out, static_cast<size_t>(n)) : std::string();
}

std::string CommandLine(P::PROTO_CMD cmd, int seq, const std::string& params) {
  char out[P::PROTO_MAX_LINE + 4096];
  // The parameters go in through "%s", so a percent sign in them stays plain text.
  const int n = params.empty() ? P::ProtoFormatCmdN(out, sizeof(out), cmd, seq, "")
                               : P::ProtoFormatCmdN(out, sizeof(out), cmd, seq, "%s", params.c_str());
  return n > 0 ? std::string(out, static_cast<size_t>(n)) : std::string();
}

int ToInt(const std::string& text, int fallback) {
  if (text.empty()) return fallback;
  char* end = nullptr;
  // strtol sets errno on overflow but doesn't clear it on success, so an old value would look like
  // a failure.
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || v < INT32_MIN || v > INT32_MAX) return fallback;
  return static_cast<int>(v);
}

}  // namespace qorsim
