// stream CHANNEL [--seconds N] [--out FILE]
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "CliArgs.h"
#include "Commands.h"
#include "PacketFile.h"
#include "ResultText.h"

namespace qorcli {

namespace {

// The player index the channel is assigned to; the packet handler drops packets for other indices.
constexpr int kPlayer = 0;
constexpr int64_t kDefaultSeconds = 5;

// Written on the link's thread and read by the reporting loop, hence atomic.
struct StreamCounters {
  std::atomic<uint64_t> packets{0};
  std::atomic<uint64_t> bytes{0};
};

}  // namespace

// Only parses and checks the arguments; the server is first contacted when the returned runner is
// called. The runner captures its values by copy because opts and ref are gone by then.
bool MakeStream(const std::vector<std::string>& args, Runner* out, std::string* error) {
  CommandOptions opts;
  if (!ParseCommandOptions(args, true, true, &opts, error)) return false;
  if (opts.positional.size() != 1) {
    *error = "stream needs one channel (CAMERA, CAMERA:CHANNEL or 0xWORD)";
    return false;
  }
  ChannelRef ref;
  if (!ParseChannel(opts.positional[0], &ref, error)) return false;
  const int64_t seconds = opts.seconds.value_or(kDefaultSeconds);
  const std::string outPath = opts.out.value_or("");

  *out = [ref, seconds, outPath](Session& session, Printer& printer, std::string* err) {
    // Only the camera's existence matters here, so the record itself is dropped.
    if (!session.FindCamera(ref.camera, err)) return kExitFailure;
    std::vector<tagCamChannelInfo> channels;
    if (!session.Channels(ref.camera, &channels, err)) return kExitFailure;
    bool known = false;
    for (const auto& ch : channels) known = known || ch.channelId == ref.channel;
    if (!known) {
      *err = "camera " + std::to_string(ref.camera) + " has no channel " + std::to_string(ref.channel);
      return kExitFailure;
    }

    // Shared with the packet handler, so the file and the counters live as long as either side
    // still holds them.
    auto file = std::make_shared<PacketFile>();
    if (!outPath.empty() && !file->Open(outPath, err)) return kExitFailure;
    auto counters = std::make_shared<StreamCounters>();
    // Runs on the server link's task thread, one call at a time.
    session.SetRtpHandler([counters, file](int32_t player, const uint8_t* packet, int32_t length) {
      if (player != kPlayer) return;
      counters->packets.fetch_add(1, std::memory_order_relaxed);
      counters->bytes.fetch_add(static_cast<uint64_t>(length), std::memory_order_relaxed);
      file->Write(packet, static_cast<uint32_t>(length));
    });

    Vennet* vn = session.Link();
    const int32_t word = static_cast<int32_t>(ref.Word());
    // The handler is already in place at this point, so the first packets after the assignment are
    // counted and written.
    const int rc = vn->QorAssignPlayer(word, kPlayer);
    if (rc != VN_SUCCESS) {
      session.SetRtpHandler(nullptr);
      *err = "cannot start channel " + std::to_string(ref.camera) + ":" + std::to_string(ref.channel) + ": " +
             VnCodeText(rc);
      return kExitFailure;
    }

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    uint64_t lastPackets = 0, lastBytes = 0;
    int64_t elapsed = 0;
    while (elapsed < seconds) {
      // Each deadline is counted from the start, not from the last wake-up, so delays do not add
      // up: with elapsed at 2 the next report is due at start + 3 s. A late round skips the sleep
      // and catches up.
      const auto due = start + std::chrono::seconds(elapsed + 1);
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
      // A stop request leaves before elapsed is raised. The unfinished second gets no record, but
      // its packets still count in the totals.
      if (wait > 0 && !SleepUnlessStopped(static_cast<int>(wait))) break;
      ++elapsed;
      const uint64_t packets = counters->packets.load();
      const uint64_t bytes = counters->bytes.load();
      Record r;
      // The counters only grow, so a second's share is the difference from the last report: 120
      // packets, then 250, prints 130 for the second one.
      r.Add("second", elapsed)
          .Add("packets", static_cast<int64_t>(packets - lastPackets))
          .Add("bytes", static_cast<int64_t>(bytes - lastBytes));
      printer.Print(r);
      lastPackets = packets;
      lastBytes = bytes;
    }

    // The order matters: release the channel, then remove the handler, then close the file.
    // Closing earlier could let a running handler write to a closed file.
    vn->QorAssignPlayer(word, -1);   // release the channel
    session.SetRtpHandler(nullptr);  // waits for a sink call in progress
    std::string fileError;
    const bool fileOk = file->Close(&fileError);

    // Read again after the handler is gone, so the totals are final and include packets that came
    // after the last report.
    const uint64_t packets = counters->packets.load();
    const uint64_t bytes = counters->bytes.load();
    if (printer.Json()) {
      Record r;
      r.Add("summary", true)
          .Add("packets", static_cast<int64_t>(packets))
          .Add("bytes", static_cast<int64_t>(bytes));
      printer.Print(r);
    } else {
      printer.Line("packets=" + std::to_string(packets) + " bytes=" + std::to_string(bytes));
    }
    // Checked after the totals are printed, so they appear even when the file failed. A file error
    // is reported ahead of missing media.
    if (!fileOk) {
      *err = fileError;
      return kExitFailure;
    }
    if (packets == 0) {
      *err = "no media arrived from channel " + std::to_string(ref.camera) + ":" +
             std::to_string(ref.channel) + " within " + std::to_string(elapsed) + " s";
      return kExitFailure;
    }
    return kExitOk;
  };
  return true;
}

}  // namespace qorcli
