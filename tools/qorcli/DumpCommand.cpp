// dump FILE: the packets of a `stream --out` file, one record each. Works offline: no session.
#include <cerrno>
#include <cstring>
#include <vector>

#include "CliArgs.h"
#include "Commands.h"
#include "PacketInfo.h"

namespace qorcli {

namespace {

// Checked before the buffer is resized, so a damaged length prefix, which can claim up to 4 GB,
// does not lead to a huge allocation.
constexpr uint32_t kMaxRecordLength = 65535;

// Text rows keep every column ("-" where a parity packet has no date); JSON leaves those keys out.
void AddDate(Record& r, const PacketInfo& info, bool json) {
  // Names and values are paired by index, so both arrays must keep the same order and the loop
  // bound must match their length.
  static const char* const kNames[] = {"year", "month", "day", "hour"};
  const int values[] = {info.date.year, info.date.month, info.date.day, info.date.hour};
  for (int i = 0; i < 4; ++i) {
    if (info.hasDate) {
      r.Add(kNames[i], int64_t{values[i]});
    } else if (!json) {
      r.Add(kNames[i], "-");
    }
  }
}

}  // namespace

// A text record has 16 fields in every case. A JSON record has 16 with a date and 12 without one,
// going straight from audio to length.
Record PacketRecord(const PacketInfo& info, bool json) {
  Record r;
  r.Add("seq", int64_t{info.sequence})
      .Add("type", int64_t{info.type})
      .Add("marker", info.marker)
      .Add("flags", FlagsText(info))
      .Add("minutes", int64_t{info.time.minutes})
      .Add("seconds", int64_t{info.time.seconds})
      .Add("ms", int64_t{info.time.milliseconds})
      .Add("codec", int64_t{info.time.codec})
      .Add("resolution", int64_t{info.time.resolutionClass})
      .Add("latency", int64_t{info.time.latencyClass})
      .Add("audio", info.time.audio);
  AddDate(r, info, json);
  r.Add("length", int64_t{info.length});
  return r;
}

// Reads a sequence of records, each a 4-byte length followed by that many packet bytes. The caller
// opens and closes the file. One buffer serves all records, so its content lasts only until the
// next one is read.
int DumpPackets(std::FILE* in, const std::string& name, Printer& printer, std::string* error) {
  std::vector<uint8_t> packet;
  uint64_t offset = 0;
  for (;;) {
    uint8_t prefix[4];
    const size_t got = std::fread(prefix, 1, sizeof(prefix), in);
    // The only successful end: no byte read and no stream error, which means the file stops
    // exactly between two records. One to three bytes is a cut-off prefix and fails below.
    if (got == 0 && !std::ferror(in)) return kExitOk;
    const std::string where = name + ": record at offset " + std::to_string(offset) + ": ";
    if (got != sizeof(prefix)) {
      *error = std::ferror(in) ? "reading " + name + " failed: " + std::strerror(errno)
                               : where + "truncated length (" + std::to_string(got) + " of 4 bytes)";
      return kExitFailure;
    }
    // The length is little-endian: bytes 2C 01 00 00 give 300. The casts come before the shifts
    // because a byte promotes to signed int, where shifting a large top byte by 24 would reach the
    // sign bit.
    const uint32_t length = static_cast<uint32_t>(prefix[0]) | (static_cast<uint32_t>(prefix[1]) << 8) |
                            (static_cast<uint32_t>(prefix[2]) << 16) |
                            (static_cast<uint32_t>(prefix[3]) << 24);
    if (length > kMaxRecordLength) {
      *error = where + "packet length " + std::to_string(length) + " is over 65535";
      return kExitFailure;
    }
    // DescribePacket needs a complete header, so shorter records are turned away before their body
    // is read.
    if (length < kPacketHeaderSize) {
      *error = where + "packet of " + std::to_string(length) + " bytes is shorter than 12";
      return kExitFailure;
    }
    packet.resize(length);
    const size_t body = std::fread(packet.data(), 1, length, in);
    // A short read has two causes with different messages: ferror means the read itself failed,
    // otherwise the file ends inside the packet.
    if (body != length) {
      *error = std::ferror(in) ? "reading " + name + " failed: " + std::strerror(errno)
                               : where + "truncated packet (" + std::to_string(body) + " of " +
                                     std::to_string(length) + " bytes)";
      return kExitFailure;
    }
    PacketInfo info;
    if (!DescribePacket(packet.data(), packet.size(), &info)) {  // cannot happen after the checks above
      *error = where + "undescribable packet";
      return kExitFailure;
    }
    printer.Print(PacketRecord(info, printer.Json()));
    // Counts the prefix as well as the packet, so offset is where the next prefix starts. After a
    // first packet of 300 bytes, an error in the second record names offset 304.
    offset += sizeof(prefix) + length;
  }
}

int RunDump(const std::vector<std::string>& args, Printer& printer, std::string* error) {
  CommandOptions opts;
  // The two false arguments make --seconds and --out errors for this command.
  if (!ParseCommandOptions(args, false, false, &opts, error)) return kExitUsage;
  if (opts.positional.size() != 1 || opts.positional[0].empty()) {
    *error = "dump needs one file (written by stream --out)";
    return kExitUsage;
  }
  const std::string& path = opts.positional[0];
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return kExitFailure;
  }
  const int code = DumpPackets(in, path, printer, error);
  // DumpPackets returns here on success and on failure, so this one close covers both. Its error
  // text is already built, so fclose cannot disturb the errno it used.
  std::fclose(in);
  return code;
}

}  // namespace qorcli
