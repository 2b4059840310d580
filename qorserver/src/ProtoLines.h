// The text lines of the control, information and media link ports: reading a line's raw
// parameters and building replies and commands. Shared by every port that speaks lines.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/VennetProto.h"

namespace qorsim {

// Reply codes by their index in the protocol's reply table.
enum RetIndex { k200 = 0, k500 = 1, k501 = 2, k502 = 3, k530 = 5, k331 = 6, k230 = 7, k421 = 8, k431 = 10 };

// Space-separated tokens of a line (the raw parameters, not cut to 63 characters).
std::vector<std::string> Tokens(const std::string& line);
// Raw parameters of a command line: the tokens after "KEYWORD seq,".
std::vector<std::string> RawParams(const std::string& line);

std::string ReplyLine(int retCode, int seq);
std::string CommandLine(VennetProto::PROTO_CMD cmd, int seq, const std::string& params);

// A decimal integer, or fallback for empty, malformed or out-of-range text.
int ToInt(const std::string& text, int fallback = -1);

inline int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Limits every connection keeps, so a misbehaving client only ends its own connection.
inline constexpr size_t kMaxLineBuffer = 16384;  // control/link lines; longer input ends the link
inline constexpr size_t kMaxKeptLines = 20000;   // inspection history per session
inline constexpr int kIdleTimeoutMs = 10000;     // info/dir/link connections that say nothing
inline constexpr int kSendTimeoutMs = 2000;

}  // namespace qorsim
