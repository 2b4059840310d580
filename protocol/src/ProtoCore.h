// The protocol routines shared by every command table. Each table instance
// (VennetProto, LumoraProto, TessikProto) wraps these with its own PROTO_BUF,
// keyword table, reply-code table, slot count and parsing dialect.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace QorProto {

constexpr int kParaLen = 64;  // bytes per parameter slot, NUL included
constexpr int kParaMaxChars = kParaLen - 1;
constexpr int kMaxSeqDigits = 10;  // a non-negative int32 in decimal

// The server link parses the complete grammar; the engine's and the camera
// control library's copies keep the older, shorter parser.
enum class Dialect { Full, Short };

struct Table {
  const char* const* cmds;   // keywords by PROTO_CMD value; the last is "INVALID"
  int cmdCount;              // including "INVALID"
  const char* const* codes;  // three-digit reply codes
  const char* const* msgs;   // reply messages, indexed like codes
  int codeCount;
  int paraSlots;
  Dialect dialect;
};

// Views of one instance's PROTO_BUF, so the core never depends on its slot count.
struct LineRef {
  int32_t* type;
  int32_t* cmd;
  int32_t* retCode;
  int32_t* seqNum;
  int32_t* paraNum;
  char (*paras)[kParaLen];
};

struct ConstLineRef {
  int32_t type;
  int32_t cmd;
  int32_t retCode;
  int32_t seqNum;
  int32_t paraNum;
  const char (*paras)[kParaLen];
};

// Size of the longest line ProtoBuildLine can write for a table, NUL included.
constexpr int MaxLineSize(int maxKeywordLen, int paraSlots) {
  return maxKeywordLen + 1 + kMaxSeqDigits + 1 + paraSlots * (1 + kParaMaxChars) + 2 + 1;
}

// Line writers: return the line length, or -1 (out emptied) when the line
// cannot be represented or does not fit outSize bytes.
int BuildLine(const Table& t, char* out, size_t outSize, const ConstLineRef& buf);
int VFormatCmd(const Table& t, char* out, size_t outSize, int cmd, int seqNum, const char* format,
               va_list ap);

// Parses the first CR LF-terminated line of text[0..length).
int ParseLine(const Table& t, const char* text, int length, const LineRef& buf);

int Escape(const char* in, int inLen, char* out, int maxIn);
int Unescape(const char* in, int inLen, char* out, int flag);

// Process-wide sequence numbers 0..65535: a time-based start, then +1 per call.
class SeqCounter {
 public:
  constexpr SeqCounter() = default;
  SeqCounter(const SeqCounter&) = delete;
  SeqCounter& operator=(const SeqCounter&) = delete;

  int Next();

 private:
  // 0 = not started yet. Once started, bit 40 stays set (a carry out of the low
  // 40 bits only moves it up), and the low 16 bits are the current value.
  static constexpr uint64_t kStarted = uint64_t(1) << 40;
  std::atomic<uint64_t> fState{0};
};

}  // namespace QorProto
