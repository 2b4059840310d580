// What a test or script does to a running simulator: notices to the sessions, faults on the
// links, and camera channels changed at run time.
#include <algorithm>

#include "ProtoLines.h"
#include "SimulatorImpl.h"
#include "Wire.h"
#include "camera/ChannelFormats.h"
#include "faults/FaultSettings.h"
#include "media/VideoEncoder.h"
#include "qorserver/Simulator.h"

namespace qorsim {

namespace P = VennetProto;

namespace {

// A notice "<KEYWORD> <seq>, <params>" to the logged-in sessions of user ("" = all).
int Notice(Simulator::Impl& d, P::PROTO_CMD cmd, const std::string& params, const std::string& user) {
  // The line is built once per call, so every session this broadcast reaches sees the same
  // sequence number.
  return d.control.Broadcast(CommandLine(cmd, d.control.NextNoticeSeq(), params), user);
}

std::string Params(int a, int b) {
  return std::to_string(a) + " " + std::to_string(b);
}

}  // namespace

// The store is changed before the notice goes out, so a client that reacts by asking again finds
// the new state there. The user argument narrows the notice alone; the stored state changes
// whoever is logged in.
int Simulator::RaiseTermRefresh(int cameraId, int state, const std::string& user) {
  impl_->store.SetCameraState(cameraId, state);
  return Notice(*impl_, P::TERMREFRESH, Params(cameraId, state), user);
}

int Simulator::RaiseAlarm(int id, int value, const std::string& user) {
  return Notice(*impl_, P::ALARM, Params(id, value), user);
}

int Simulator::RaiseMotion(int id, const std::string& user) {
  return Notice(*impl_, P::MOTIONDETECTION, std::to_string(id), user);
}

int Simulator::RaiseMotion(int id, int value, const std::string& user) {
  return Notice(*impl_, P::MOTIONDETECTION, Params(id, value), user);
}

int Simulator::RaiseDiskFull(int state, const std::string& user) {
  return Notice(*impl_, P::DISKFULL, std::to_string(state), user);
}

// Sends one notice per escaped piece, in the order of the bytes, each carrying the camera id in
// front. The result is the largest value a single notice returned, not the sum: three pieces
// returning 2 each give 2. Empty bytes make no piece, so nothing is sent and the result is 0.
int Simulator::RaiseUartData(int cameraId, const std::string& bytes, const std::string& user) {
  int reached = 0;
  for (const std::string& piece : wire::EscapePieces(bytes, 63)) {
    reached = std::max(reached, Notice(*impl_, P::TUARTDAT, std::to_string(cameraId) + " " + piece, user));
  }
  return reached;
}

int Simulator::RaiseStartVids(int id, int value, const std::string& user) {
  return Notice(*impl_, P::TSTARTVIDS, Params(id, value), user);
}

int Simulator::RaiseRawNotice(const std::string& line, const std::string& user) {
  std::string text = line;
  // The length is tested first because size() - 2 would wrap around for a shorter text. A line
  // that already ends in CR LF isn't given a second one.
  if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) text += "\r\n";
  return impl_->control.Broadcast(text, user);
}

// The second argument is true just when user is empty, which tells Drop about that case separately
// from the name.
int Simulator::DropControlLinks(const std::string& user) {
  return impl_->control.Drop(user, user.empty());
}

void Simulator::SetHeartbeatSilent(bool silent) {
  impl_->control.SetHeartbeatSilent(silent);
}

// One switch for the whole simulator: the flag sits in the MediaOutlets object that the stream
// table was built with, not in a channel.
void Simulator::SetTcpMediaPaused(bool paused) {
  impl_->outlets.tcpPaused = paused;
}

void Simulator::SetUdpMediaPaused(bool paused) {
  impl_->outlets.udpPaused = paused;
}

// ---------------------------------------------------------------------------------------------
// Camera channels at run time

bool Simulator::SetChannelFaults(uint32_t word, const FaultSettings& faults, std::string* error) {
  // Checked before anything is touched, so a rejected set leaves the channel and its streams with
  // the faults they had.
  if (!ValidateFaultSettings(faults, "faults", error)) return false;
  return impl_->streams.ForChannel(
      word, error,
      [&](ChannelConfig& ch) {
        // The same faults go to two places: here into the channel's configuration, and through the
        // second callback into a CameraStream. Changing one without the other would let them
        // disagree.
        ch.faults = faults;
        return true;
      },
      [&](CameraStream& cam) { cam.SetFaults(faults); });
}

// Starts from the channel's present faults, so settings the assignments don't name keep their
// values. Parsing works on a local copy; if it fails, the channel isn't changed. SetChannelFaults
// then validates the combined result.
bool Simulator::ChangeChannelFaults(uint32_t word, const std::string& assignments, std::string* error) {
  const std::optional<ChannelConfig> live = impl_->streams.LiveChannel(word);
  // Without a live channel the assignments are applied to default settings, and the ForChannel
  // call inside SetChannelFaults decides what becomes of the word.
  FaultSettings faults = live ? live->faults : FaultSettings();
  if (!ApplyFaultAssignments(assignments, &faults, error)) return false;
  return SetChannelFaults(word, faults, error);
}

bool Simulator::DropPackets(uint32_t word, int count, std::string* error) {
  if (count < 0) {
    *error = "count must not be negative";
    return false;
  }
  // The null callback means the channel's configuration isn't edited: the drop is a request to the
  // stream, not a setting. A count of 0 is accepted and passed on.
  return impl_->streams.ForChannel(word, error, nullptr, [&](CameraStream& cam) { cam.DropPackets(count); });
}

bool Simulator::DropFrames(uint32_t word, int count, std::string* error) {
  if (count < 0) {
    *error = "count must not be negative";
    return false;
  }
  return impl_->streams.ForChannel(word, error, nullptr, [&](CameraStream& cam) { cam.DropFrames(count); });
}

// Takes negative values too, as ms is signed and passed on unchecked. As with the drops, the
// configuration isn't edited.
bool Simulator::JumpClock(uint32_t word, int64_t ms, std::string* error) {
  return impl_->streams.ForChannel(word, error, nullptr, [&](CameraStream& cam) { cam.JumpClock(ms); });
}

namespace {

// A new picture size or codec for the channel: checked against the encoder's limits, then the
// running streams restart their encoder with a key frame.
bool ChangeVideoFormat(StreamTable& streams, uint32_t word, std::string* error,
                       const std::function<void(ChannelConfig&)>& change) {
  // Shared by both callbacks: the first fills it, the second reads the codec and size from it.
  // This relies on ForChannel running the first callback before the second.
  ChannelConfig next;
  return streams.ForChannel(
      word, error,
      [&](ChannelConfig& ch) {
        // The change is made on a copy, so a format that fails the check returns false with the
        // channel's configuration untouched.
        next = ch;
        change(next);
        // Derived again from the size, so the resolution class can't lag behind a new width and
        // height.
        next.resolution = ResolutionClassOf(next.width, next.height);
        // Synthetic channels skip the encoder's limits, so sizes that CheckVideoFormat would
        // refuse are accepted for them.
        if (next.source != VideoSource::kSynthetic && !CheckVideoFormat(VideoFormatOf(next), error)) return false;
        ch = next;
        return true;
      },
      [&](CameraStream& cam) { cam.ChangeVideo(next.codec, next.width, next.height); });
}

}  // namespace

// Sets the size alone; the codec stays, and the new size is checked together with it.
bool Simulator::ChangeResolution(uint32_t word, int width, int height, std::string* error) {
  return ChangeVideoFormat(impl_->streams, word, error, [&](ChannelConfig& ch) {
    ch.width = width;
    ch.height = height;
  });
}

// Width and height stay as they are, but the pair of old size and new codec goes through the same
// check, so a switch can be refused because of the current size.
bool Simulator::SwitchCodec(uint32_t word, VideoCodec codec, std::string* error) {
  return ChangeVideoFormat(impl_->streams, word, error, [&](ChannelConfig& ch) { ch.codec = codec; });
}

bool Simulator::SetReferenceDir(uint32_t word, const std::string& dir, std::string* error) {
  return impl_->streams.SetReferenceDir(word, dir, error);
}

}  // namespace qorsim
