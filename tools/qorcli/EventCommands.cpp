// events [--seconds N]; send CAMERA LINE... [--seconds N]
#include <atomic>
#include <memory>

#include "CliArgs.h"
#include "Commands.h"
#include "EventFormat.h"
#include "ProtocolText.h"
#include "ResultText.h"
#include "protocol/VennetProto.h"

namespace qorcli {

namespace {

constexpr int64_t kDefaultReplySeconds = 3;

// Waits until the deadline, a stop request or *done; false when stopped by a signal.
bool WaitSeconds(int64_t seconds, const std::atomic<bool>* done) {
  // Counts steps of 100 ms, so 3 seconds are 30 steps, and looks at *done before each one. The
  // default in MakeEvents is INT64_MAX / 20, so the multiplication by 10 does not overflow.
  for (int64_t waited = 0; waited < seconds * 10; ++waited) {
    if (done != nullptr && done->load()) return true;
    if (!SleepUnlessStopped(100)) return false;
  }
  return true;
}

}  // namespace

bool MakeEvents(const std::vector<std::string>& args, Runner* out, std::string* error) {
  CommandOptions opts;
  if (!ParseCommandOptions(args, true, false, &opts, error)) return false;
  if (!opts.positional.empty()) {
    *error = "events takes no arguments besides --seconds N";
    return false;
  }
  // Without --seconds: until Ctrl-C (or the server is lost).
  const int64_t seconds = opts.seconds.value_or(INT64_MAX / 20);
  *out = [seconds](Session& session, Printer& printer, std::string* err) {
    // Shared with the handler, so the flag lives as long as either side holds it. It is atomic so
    // that the handler can set it from another thread while this one waits.
    auto lost = std::make_shared<std::atomic<bool>>(false);
    session.SetEventHandler([&printer, lost](int32_t id, NET_ENG_EVENT event, void* data) {
      Record r;
      r.Add("event", EventName(event)).Add("id", int64_t{id}).Add("data", EventDataText(event, data));
      printer.Print(r);
      // Set after the record is printed, so the loss shows up in the output before the wait can
      // end.
      if (event == NET_EVENT_SERVERLOST) lost->store(true);
    });
    WaitSeconds(seconds, lost.get());
    // The handler refers to the caller's printer, so it is removed before the runner returns.
    session.SetEventHandler(nullptr);
    // Only a lost server is a failure. Reaching the deadline or a stop by signal both count as a
    // normal end, so the wait's result is not used.
    if (lost->load()) {
      *err = "connection to the server lost";
      return kExitFailure;
    }
    return kExitOk;
  };
  return true;
}

bool MakeSend(const std::vector<std::string>& args, Runner* out, std::string* error) {
  CommandOptions opts;
  if (!ParseCommandOptions(args, true, false, &opts, error)) return false;
  int64_t camera = 0;
  if (opts.positional.size() < 2 || !ParseInt(opts.positional[0], 1, 65535, &camera)) {
    *error = "send needs a camera id (1..65535) and a command line";
    return false;
  }
  const std::vector<std::string> words(opts.positional.begin() + 1, opts.positional.end());
  std::string line;
  // Built in the factory, so a bad command line fails before any log-in. The sequence number is
  // taken here too and becomes part of the line the runner sends.
  if (!BuildCameraCommandLine(static_cast<int>(camera), words, VennetProto::NextSeqNum(), &line, error)) {
    return false;
  }
  const int64_t seconds = opts.seconds.value_or(kDefaultReplySeconds);
  *out = [camera, line, seconds](Session& session, Printer& printer, std::string* err) {
    if (!session.FindCamera(static_cast<int32_t>(camera), err)) return kExitFailure;
    auto replies = std::make_shared<std::atomic<int>>(0);
    // Installed before the command is sent, so a reply that arrives at once is not missed.
    session.SetAckHandler([&printer, replies](int32_t id, const std::string& text) {
      Record r;
      r.Add("id", int64_t{id}).Add("reply", text);
      printer.Print(r);
      replies->fetch_add(1);
    });
    const int rc = session.Link()->QorSendCommand(static_cast<int32_t>(camera), line.c_str());
    if (rc != VN_SUCCESS) {
      session.SetAckHandler(nullptr);
      *err = "cannot send the command to camera " + std::to_string(camera) + ": " + VnCodeText(rc);
      return kExitFailure;
    }
    // No done flag is passed: the wait goes on after the first reply, so further replies within
    // the time are printed too.
    WaitSeconds(seconds, nullptr);
    session.SetAckHandler(nullptr);
    // Success needs at least one reply; a command that was sent but not answered is a failure.
    if (replies->load() == 0) {
      *err = "no reply from camera " + std::to_string(camera) + " within " + std::to_string(seconds) + " s";
      return kExitFailure;
    }
    return kExitOk;
  };
  return true;
}

}  // namespace qorcli
