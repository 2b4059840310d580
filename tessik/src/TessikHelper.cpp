/*
 * Builds camera command lines and decodes the replies to them. The Generate members choose a
 * command code and its arguments, check ranges where they have any, and end in WriteLine, which
 * numbers, formats and copies the line. ParseReturnString goes the other way, walking a text line
 * by line and storing sequence number and reply code, so a caller can match a reply to the number
 * its command returned. The class has no fields of its own; the numbering comes from NextSeqNum.
 */
#include "tessik/TessikHelper.h"

#include <cstring>

#include "protocol/TessikProto.h"

using namespace TessikProto;

// ParseReturnString takes its buffer size in bytes, so callers depend on this record size: 64
// bytes hold 8 records.
static_assert(sizeof(_Return) == 8);

namespace {

constexpr int kMinSpeed = 0;
constexpr int kMaxSpeed = 100;

// Both ends are included.
bool InRange(int v, int lo, int hi) {
  return v >= lo && v <= hi;
}

// Formats the line into a scratch buffer first, so that out is written only
// with a complete line.
template <class... Args>
int WriteLine(char* out, PROTO_CMD cmd, const char* format, Args... args) {
  // Checked before NextSeqNum, so a null out uses up no sequence number.
  if (out == nullptr) return -1;
  char line[TESSIK_LINE_SIZE];
  const int seq = NextSeqNum();
  const int len = ProtoFormatCmdN(line, sizeof line, cmd, seq, format, args...);
  if (len < 0) return -1;
  // len does not count the terminating zero, hence the extra byte.
  std::memcpy(out, line, size_t(len) + 1);
  return seq;
}

}  // namespace

// The range is tested before WriteLine, so a refused speed takes no sequence number. Channel 3,
// "Up" and speed 50 give the arguments "3 Up 50"; the channel is passed on unchecked.
int TessikHelper::GenerateMovementCommand(int channel, const char* word, int speed, char* out) {
  if (!InRange(speed, kMinSpeed, kMaxSpeed)) return -1;
  return WriteLine(out, TCAMC, "%d %s %d", channel, word, speed);
}

// Same layout as a movement, with 1 or 0 in the place of the speed: "3 Cruise 1" switches on.
int TessikHelper::GenerateSwitchCommand(int channel, const char* word, bool on, char* out) {
  return WriteLine(out, TCAMC, "%d %s %d", channel, word, on ? 1 : 0);
}

int TessikHelper::GenerateGoUpCommand(int channel, int speed, char* out) {
  return GenerateMovementCommand(channel, "Up", speed, out);
}

int TessikHelper::GenerateGoDownCommand(int channel, int speed, char* out) {
  return GenerateMovementCommand(channel, "Down", speed, out);
}

int TessikHelper::GenerateGoLeftCommand(int channel, int speed, char* out) {
  return GenerateMovementCommand(channel, "Left", speed, out);
}

int TessikHelper::GenerateGoRightCommand(int channel, int speed, char* out) {
  return GenerateMovementCommand(channel, "Right", speed, out);
}

int TessikHelper::GenerateZoomWideCommand(int channel, int speed, char* out) {
  return GenerateMovementCommand(channel, "ZoomWide", speed, out);
}

int TessikHelper::GenerateZoomTeleCommand(int channel, int speed, char* out) {
  return GenerateMovementCommand(channel, "ZoomTele", speed, out);
}

int TessikHelper::GenerateFocusNearCommand(int channel, int speed, char* out) {
  return GenerateMovementCommand(channel, "FocusNear", speed, out);
}

int TessikHelper::GenerateFocusFarCommand(int channel, int speed, char* out) {
  return GenerateMovementCommand(channel, "FocusFar", speed, out);
}

int TessikHelper::GenerateIrisOpenCommand(int channel, int speed, char* out) {
  return GenerateMovementCommand(channel, "IrisOpen", speed, out);
}

int TessikHelper::GenerateIrisCloseCommand(int channel, int speed, char* out) {
  return GenerateMovementCommand(channel, "IrisClose", speed, out);
}

int TessikHelper::GenerateAutoScanCommand(int channel, bool on, char* out) {
  return GenerateSwitchCommand(channel, "AutoScan", on, out);
}

int TessikHelper::GenerateCruiseCommand(int channel, bool on, char* out) {
  return GenerateSwitchCommand(channel, "Cruise", on, out);
}

int TessikHelper::GenerateInfraredCommand(int channel, bool on, char* out) {
  return GenerateSwitchCommand(channel, "Infrared", on, out);
}

int TessikHelper::GenerateRainStripCommand(int channel, bool on, char* out) {
  return GenerateSwitchCommand(channel, "RainStrip", on, out);
}

int TessikHelper::GeneratePresetCommand(int channel, int preset, char* out) {
  // Presets have their own range, so they do not go through GenerateMovementCommand, which would
  // accept 0..100.
  if (!InRange(preset, 1, 8)) return -1;
  return WriteLine(out, TCAMC, "%d %s %d", channel, "Preset", preset);
}

int TessikHelper::GenerateWarningOutputCommand(int channel, int output, bool on, char* out) {
  if (!InRange(output, 1, 4)) return -1;
  // This command code carries the output number where TCAMC has a keyword: channel 3, output 2, on
  // gives "3 2 1".
  return WriteLine(out, TIOC, "%d %d %d", channel, output, on ? 1 : 0);
}

// Only a and b are checked; size goes out as its number. Channel 3, VIDEO_SIZE_CIF, a = 10 and b =
// 2 give "3 1 2 10 1".
int TessikHelper::GenerateSetVideoParamCommand(int channel, VideoSize size, int a, int b, char* out) {
  if (!InRange(a, 3, 15) || !InRange(b, 0, 7)) return -1;
  // The camera expects b before a, then a constant 1.
  return WriteLine(out, TSETTVIDPARAM, "%d %d %d %d %d", channel, int(size), b, a, 1);
}

int TessikHelper::GenerateRebootCommand(int channel, char* out) {
  return WriteLine(out, TREBOOT, "%d", channel);
}

int TessikHelper::ParseReturnString(const char* text, _Return* out, int size) {
  // The cast keeps the comparison signed, so a negative size is refused too; against a plain
  // sizeof it would turn into a huge unsigned number.
  if (text == nullptr || out == nullptr || size < int(sizeof(_Return))) return 0;
  // Rounds down, so a partial record at the end of out is never written: 20 bytes give 2 records.
  const int records = size / int(sizeof(_Return));
  const size_t total = std::strlen(text);
  size_t pos = 0;
  int stored = 0;
  // The loop counts lines tried, not records stored, so stored cannot pass records. With room for
  // 2, one other line followed by two replies yields only the first reply.
  for (int attempt = 0; attempt < records && pos < total; ++attempt) {
    const size_t left = total - pos;
    PROTO_BUF buf;
    // The parser takes an int length, so a longer remainder is capped at the largest int.
    const int used = ProtoParseLine(text + pos, left > 0x7FFFFFFF ? 0x7FFFFFFF : int(left), &buf);
    // Without progress the loop would read the same spot again; the records stored so far are
    // kept.
    if (used <= 0) break;
    if (buf.type == 1) {
      out[stored].seqNum = buf.seqNum;
      out[stored].retCode = buf.retCode;
      ++stored;
    }
    pos += size_t(used);
  }
  return stored;
}
