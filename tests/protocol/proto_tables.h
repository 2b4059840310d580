// The three protocol tables behind one shape, so one typed test covers all.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "protocol/LumoraProto.h"
#include "protocol/TessikProto.h"
#include "protocol/VennetProto.h"

// A namespace cannot be a template argument, so the macro wraps one in a struct whose static
// members forward to it. Format and FormatN take the command as an int and cast it to the table's
// own type, which lets a test pass the same number to different tables. Their arguments go through
// a parameter pack, because C-style variadic arguments cannot be passed on to another variadic
// function. The macro leaves out the final semicolon, so its uses supply it.
#define QOR_PROTO_TABLE(Name, Ns, IsShort)                                                                \
  struct Name {                                                                                           \
    using Buf = Ns::PROTO_BUF;                                                                            \
    using Cmd = Ns::PROTO_CMD;                                                                            \
    static constexpr bool kShort = IsShort;                                                               \
    static constexpr int kSlots = Ns::PROTO_PARA_NUM;                                                     \
    static constexpr int kCmdNum = Ns::PROTO_CMD_NUM;                                                     \
    static constexpr int kCodeNum = Ns::PROTO_RETCODE_NUM;                                                \
    static constexpr int kMaxLine = Ns::PROTO_MAX_LINE;                                                   \
    static constexpr Cmd kInvalid = Ns::INVALID;                                                          \
    static const char* const* Cmds() { return Ns::PROTO_CMD_STR; }                                        \
    static const char* const* Codes() { return Ns::PROTO_RETCODE_STR; }                                   \
    static const char* const* Msgs() { return Ns::PROTO_RETCODE_MSG; }                                    \
    static int Next() { return Ns::NextSeqNum(); }                                                        \
    static int Parse(const char* t, int n, Buf* b) { return Ns::ProtoParseLine(t, n, b); }                \
    static int Build(char* out, const Buf* b) { return Ns::ProtoBuildLine(out, b); }                      \
    static int BuildN(char* out, size_t size, const Buf* b) { return Ns::ProtoBuildLineN(out, size, b); } \
    template <class... A>                                                                                 \
    static int Format(char* out, int cmd, int seq, const char* fmt, A... args) {                          \
      return Ns::ProtoFormatCmd(out, Cmd(cmd), seq, fmt, args...);                                        \
    }                                                                                                     \
    template <class... A>                                                                                 \
    static int FormatN(char* out, size_t size, int cmd, int seq, const char* fmt, A... args) {            \
      return Ns::ProtoFormatCmdN(out, size, Cmd(cmd), seq, fmt, args...);                                 \
    }                                                                                                     \
    static int Escape(const char* in, int n, char* out, int maxIn) {                                      \
      return Ns::ProtoEscape(in, n, out, maxIn);                                                          \
    }                                                                                                     \
    static int Unescape(const char* in, int n, char* out, int flag) {                                     \
      return Ns::ProtoUnescape(in, n, out, flag);                                                         \
    }                                                                                                     \
  }

// The last argument becomes kShort, by which DialectDifferences chooses the expected column.
QOR_PROTO_TABLE(VennetTable, VennetProto, false);
QOR_PROTO_TABLE(LumoraTable, LumoraProto, true);
QOR_PROTO_TABLE(TessikTable, TessikProto, true);
#undef QOR_PROTO_TABLE

// A parsed line with the command given by its keyword, comparable across tables.
struct Parsed {
  // What Parse returned: a length, or -1 when no line was found.
  int ret = 0;
  // 1 for a reply, 0 for a command and also for an invalid line, so cmd has to tell those two
  // apart.
  int type = 0;
  std::string cmd = "INVALID";
  // Position in Codes(), not the code itself: the tests expect 2 for "501".
  int retCode = 0;
  int seqNum = 0;
  // For a reply this holds one entry, the message text.
  std::vector<std::string> paras;

  // Compares all members, so an expected value must also state the fields that should stay empty.
  bool operator==(const Parsed&) const = default;
};

// GoogleTest picks this operator up to print both sides of a failed comparison.
inline std::ostream& operator<<(std::ostream& os, const Parsed& p) {
  os << "{ret " << p.ret << ", type " << p.type << ", cmd " << p.cmd << ", retCode " << p.retCode << ", seq "
     << p.seqNum << ", paras [";
  // The quotes make empty parameters and stray spaces visible.
  for (const auto& s : p.paras) os << '"' << s << "\" ";
  return os << "]}";
}

inline Parsed Cmd(int ret, const char* cmd, int seq, std::vector<std::string> paras) {
  return {ret, 0, cmd, 0, seq, std::move(paras)};
}

// The text becomes one parameter even when it is empty, so a reply without text expects a list
// with one empty string, not an empty list.
inline Parsed Reply(int ret, int retCode, int seq, std::string text) {
  return {ret, 1, "INVALID", retCode, seq, {std::move(text)}};
}

// Zero fields are expected even with ret -1, so the parser must reset the buffer when it finds no
// line at all.
inline Parsed Invalid(int ret) {
  return {ret, 0, "INVALID", 0, 0, {}};
}

template <class T>
Parsed ParseWith(const std::string& text) {
  typename T::Buf buf;
  std::memset(&buf, 0x5A, sizeof buf);  // the parser must clear what it does not fill
  Parsed p;
  p.ret = T::Parse(text.data(), int(text.size()), &buf);
  p.type = buf.type;
  // The range check keeps a bad command value from indexing past the keyword table; it then shows
  // up as a plain mismatch.
  p.cmd = (buf.cmd >= 0 && buf.cmd < T::kCmdNum) ? T::Cmds()[buf.cmd] : "out of range";
  p.retCode = buf.retCode;
  p.seqNum = buf.seqNum;
  // Bounded by kSlots as well, so a wrong paraNum cannot read beyond the array.
  for (int i = 0; i < buf.paraNum && i < T::kSlots; ++i) p.paras.emplace_back(buf.paras[i]);
  return p;
}

using AllTables = ::testing::Types<VennetTable, LumoraTable, TessikTable>;

// GoogleTest calls GetName for the types in the list and puts the result into the test name, as in
// protocolParse/Vennet.
struct TableName {
  template <class T>
  static std::string GetName(int) {
    if (std::is_same_v<T, VennetTable>) return "Vennet";
    if (std::is_same_v<T, LumoraTable>) return "Lumora";
    // Any other type ends up here, so a table added to AllTables needs its own branch to get its
    // own name.
    return "Tessik";
  }
};
