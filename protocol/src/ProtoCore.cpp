#include "ProtoCore.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace QorProto {
namespace {

inline bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

inline char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool EqualNoCase(const char* a, const char* b, size_t len) {
  for (size_t i = 0; i < len; ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// Every scan below stops at lineEnd, the offset of the line's CR.
int SkipSpaces(const char* text, int p, int lineEnd) {
  while (p < lineEnd && text[p] == ' ') ++p;
  return p;
}

enum class Token { Numeric, NonNumeric, None };

// The numeric-token rule: digits ended by a space, TAB, comma or CR. The scan
// covers at most lineEnd bytes from p. A token at offset 0 may therefore run
// out of bytes before the CR (None); from any later offset the CR is in reach
// and always ends the scan, so it never looks past the line.
Token ScanNumber(const char* text, int p, int lineEnd, int* len) {
  const int limit = p == 0 ? lineEnd : lineEnd + 1;
  int i = p;
  for (; i < limit; ++i) {
    const char c = text[i];
    if (IsDigit(c)) continue;
    if (i > p && (c == ' ' || c == '\t' || c == ',' || c == '\r')) {
      *len = i - p;
      return Token::Numeric;
    }
    return Token::NonNumeric;
  }
  *len = i - p;
  return Token::None;
}

// Overlong numbers wrap modulo 2^32 instead of overflowing.
int32_t DecimalValue(const char* text, int len) {
  uint32_t v = 0;
  for (int i = 0; i < len; ++i) v = v * 10u + uint32_t(text[i] - '0');
  return int32_t(v);
}

// Finds the table entry spelled at text[p..] and followed by a space or CR.
int MatchWord(const char* const* words, int count, const char* text, int p, int lineEnd) {
  for (int k = 0; k < count; ++k) {
    const size_t len = std::strlen(words[k]);
    if (size_t(lineEnd - p) < len) continue;  // the word plus its terminator must fit in the line
    if (!EqualNoCase(text + p, words[k], len)) continue;
    const char after = text[p + int(len)];
    if (after == ' ' || after == '\r') return k;
  }
  return -1;
}

void CopyPara(char* slot, const char* from, int len) {
  if (len > kParaMaxChars) len = kParaMaxChars;
  std::memcpy(slot, from, size_t(len));
  slot[len] = '\0';
}

void MarkInvalid(const Table& t, const LineRef& buf) {
  *buf.type = 0;
  *buf.cmd = t.cmdCount - 1;
  *buf.paraNum = 0;
}

int ParseCommand(const Table& t, const char* text, int p, int lineEnd, int consumed, const LineRef& buf) {
  const int k = MatchWord(t.cmds, t.cmdCount - 1, text, p, lineEnd);
  if (k < 0) return consumed;
  *buf.cmd = k;
  p = SkipSpaces(text, p + int(std::strlen(t.cmds[k])), lineEnd);

  int len = 0;
  if (ScanNumber(text, p, lineEnd, &len) == Token::Numeric) {
    *buf.seqNum = DecimalValue(text + p, len);
    p += len + 1;  // the number and one separator, usually the comma
  } else if (t.dialect == Dialect::Full) {
    MarkInvalid(t, buf);
    return consumed;
  }
  // Short dialect: no sequence number, the parameters start right here.

  int count = 0;
  while (count < t.paraSlots) {
    p = SkipSpaces(text, p, lineEnd);
    if (p >= lineEnd) break;
    const char* sp = static_cast<const char*>(std::memchr(text + p, ' ', size_t(lineEnd - p)));
    const int end = sp ? int(sp - text) : lineEnd;
    CopyPara(buf.paras[count], text + p, end - p);
    ++count;
    p = end;
  }
  *buf.paraNum = count;
  return consumed;
}

int ParseReply(const Table& t, const char* text, int p, int lineEnd, int consumed, const LineRef& buf) {
  const int k = MatchWord(t.codes, t.codeCount, text, p, lineEnd);
  if (k < 0) return consumed;
  *buf.type = 1;
  *buf.retCode = k;
  *buf.paraNum = 1;
  p = SkipSpaces(text, p + int(std::strlen(t.codes[k])), lineEnd);

  int len = 0;
  if (ScanNumber(text, p, lineEnd, &len) != Token::Numeric) {
    MarkInvalid(t, buf);
    // The shorter copies report the line without its CR LF here.
    return t.dialect == Dialect::Full ? consumed : lineEnd;
  }
  *buf.seqNum = DecimalValue(text + p, len);
  p += len + 1;
  while (p < lineEnd && (text[p] == ' ' || text[p] == ',')) ++p;
  if (p < lineEnd) CopyPara(buf.paras[0], text + p, lineEnd - p);
  return consumed;
}

// Appends to a fixed buffer, remembering whether anything did not fit.
class LineWriter {
 public:
  LineWriter(char* out, size_t size) : fOut(out), fSize(size) {}

  void Put(const char* s, size_t len) {
    if (!Room(len)) return;
    std::memcpy(fOut + fLen, s, len);
    fLen += len;
  }
  void Put(const char* s) { Put(s, std::strlen(s)); }
  void PutSeq(int32_t seq) {
    char digits[16];
    const int n = std::snprintf(digits, sizeof digits, "%d", seq < 0 ? 0 : int(seq));
    Put(digits, size_t(n));
  }
  // Lets a caller write up to Free() bytes at Tail() itself.
  char* Tail() { return fOut + fLen; }
  size_t Free() const { return fOk && fSize > fLen + 1 ? fSize - fLen - 1 : 0; }
  void Advance(size_t len) { fLen += len; }
  void Fail() { fOk = false; }

  int Finish() {
    if (!fOk || fSize == 0 || fLen >= fSize) {
      if (fOut && fSize > 0) fOut[0] = '\0';
      return -1;
    }
    fOut[fLen] = '\0';
    return int(fLen);
  }

 private:
  bool Room(size_t len) {
    if (fOk && fOut && fLen + len < fSize)  // keep one byte for the NUL
      return true;
    fOk = false;
    return false;
  }

  char* fOut;
  size_t fSize;
  size_t fLen = 0;
  bool fOk = true;
};

uint32_t TimeSeed() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // Mix seconds and nanoseconds so that runs started in the same second differ too.
  uint64_t x = uint64_t(now.tv_sec) * 1000000007u + uint64_t(now.tv_nsec);
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return uint32_t(x & 0x7FFF);  // 0..32767, like one rand() value
}

}  // namespace

int BuildLine(const Table& t, char* out, size_t outSize, const ConstLineRef& buf) {
  LineWriter w(out, outSize);
  if (buf.type == 1) {
    if (buf.retCode < 0 || buf.retCode >= t.codeCount) {
      w.Fail();
      return w.Finish();
    }
    w.Put(t.codes[buf.retCode]);
    w.Put(" ");
    w.PutSeq(buf.seqNum);
    w.Put(", ");
    w.Put(t.msgs[buf.retCode]);
  } else {
    if (buf.cmd < 0 || buf.cmd >= t.cmdCount) {
      w.Fail();
      return w.Finish();
    }
    w.Put(t.cmds[buf.cmd]);
    w.Put(" ");
    w.PutSeq(buf.seqNum);
    const int count = buf.paraNum < t.paraSlots ? buf.paraNum : t.paraSlots;
    if (count > 0) {
      w.Put(",");
      for (int i = 0; i < count; ++i) {
        w.Put(" ");
        const void* nul = std::memchr(buf.paras[i], '\0', kParaMaxChars);
        const size_t len = nul ? size_t(static_cast<const char*>(nul) - buf.paras[i]) : size_t(kParaMaxChars);
        w.Put(buf.paras[i], len);
      }
    }
  }
  w.Put("\r\n");
  return w.Finish();
}

int VFormatCmd(const Table& t, char* out, size_t outSize, int cmd, int seqNum, const char* format,
               va_list ap) {
  LineWriter w(out, outSize);
  if (cmd < 0 || cmd >= t.cmdCount || format == nullptr) {
    w.Fail();
    return w.Finish();
  }
  w.Put(t.cmds[cmd]);
  w.Put(" ");
  w.PutSeq(seqNum);
  if (format[0] != '\0') {
    w.Put(", ");
    // Leave room for the CR LF; a text that does not fit fails the line
    // rather than sending it cut.
    const size_t free = w.Free();
    if (free < 2) {
      w.Fail();
    } else {
      const size_t room = free - 2;
      const int n = std::vsnprintf(w.Tail(), room + 1, format, ap);
      if (n < 0 || size_t(n) > room)
        w.Fail();
      else
        w.Advance(size_t(n));
    }
  }
  w.Put("\r\n");
  return w.Finish();
}

int ParseLine(const Table& t, const char* text, int length, const LineRef& buf) {
  *buf.type = 0;
  *buf.cmd = t.cmdCount - 1;
  *buf.retCode = 0;
  *buf.seqNum = 0;
  *buf.paraNum = 0;
  std::memset(buf.paras, 0, size_t(t.paraSlots) * kParaLen);

  if (text == nullptr || length < 2) return -1;
  int lineEnd = -1;
  for (int i = 0; i + 1 < length; ++i) {
    if (text[i] == '\r' && text[i + 1] == '\n') {
      lineEnd = i;
      break;
    }
  }
  if (lineEnd < 0) return -1;
  const int consumed = lineEnd + 2;

  const bool shortDialect = t.dialect == Dialect::Short;
  // The shorter copies give up on any text without a comma (searched over
  // the whole given length, not just this line).
  if (shortDialect && std::memchr(text, ',', size_t(length)) == nullptr) return consumed;

  const int p = SkipSpaces(text, 0, lineEnd);
  int len = 0;
  switch (ScanNumber(text, p, lineEnd, &len)) {
    case Token::NonNumeric:
      return ParseCommand(t, text, p, lineEnd, consumed, buf);
    case Token::Numeric:
      return ParseReply(t, text, p, lineEnd, consumed, buf);
    case Token::None:
      break;
  }
  // A line of digits only: the server link's parser stops, the shorter
  // copies still try it as a reply code.
  if (!shortDialect) return consumed;
  return ParseReply(t, text, p, lineEnd, consumed, buf);
}

int Escape(const char* in, int inLen, char* out, int maxIn) {
  if (in == nullptr || out == nullptr || inLen <= 0 || maxIn <= 0) return 0;
  const int count = inLen < maxIn ? inLen : maxIn;
  int o = 0;
  for (int i = 0; i < count; ++i) {
    const char c = in[i];
    char code = 0;
    switch (c) {
      case '\0':
        code = '0';
        break;
      case '\r':
        code = 'r';
        break;
      case '\n':
        code = 'n';
        break;
      case ' ':
        code = 's';
        break;
      case ',':
        code = 'c';
        break;
      case '\\':
        code = '\\';
        break;
      default:
        break;
    }
    if (code) {
      out[o++] = '\\';
      out[o++] = code;
    } else {
      out[o++] = c;
    }
  }
  return o;
}

int Unescape(const char* in, int inLen, char* out, int flag) {
  if (in == nullptr || out == nullptr || inLen <= 0) return 0;
  int i = 0;
  int o = 0;
  while (i < inLen) {
    const char c = in[i];
    if (c != '\\') {
      out[o++] = c;
      ++i;
    } else if (i + 1 >= inLen) {
      ++i;  // a lone backslash at the end is dropped
    } else {
      switch (in[i + 1]) {
        case '0':
          out[o++] = '\0';
          break;
        case 'r':
          out[o++] = '\r';
          break;
        case 'n':
          out[o++] = '\n';
          break;
        case 's':
          out[o++] = ' ';
          break;
        case 'c':
          out[o++] = ',';
          break;
        case '\\':
          out[o++] = '\\';
          break;
        case 't':
          out[o++] = '\t';
          break;
        default:
          break;  // unknown pairs are dropped whole
      }
      i += 2;
    }
    if (flag == 0) break;
  }
  return o;
}

int SeqCounter::Next() {
  uint64_t cur = fState.load(std::memory_order_relaxed);
  if (cur == 0) {
    const uint64_t start = kStarted | TimeSeed();
    if (fState.compare_exchange_strong(cur, start, std::memory_order_relaxed)) return int(start & 0xFFFF);
    // Another thread started the counter first; count on from its value.
  }
  return int((fState.fetch_add(1, std::memory_order_relaxed) + 1) & 0xFFFF);
}

}  // namespace QorProto
