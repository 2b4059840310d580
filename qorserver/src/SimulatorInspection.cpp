// What a test reads back from a running simulator.
#include "SimulatorImpl.h"
#include "control/WavFile.h"
#include "qorserver/Simulator.h"

namespace qorsim {

// The getters below each ask one part, and each part guards its state with its own lock. Two calls
// therefore don't form one snapshot: a stream or session may change in between.
std::vector<SessionInfo> Simulator::Sessions() const {
  return impl_->control.Infos();
}

std::vector<std::string> Simulator::ReceivedLines(int sessionId) const {
  return impl_->control.Lines(sessionId);
}

std::vector<std::string> Simulator::AllReceivedLines() const {
  return impl_->control.AllLines();
}

std::vector<std::string> Simulator::StartVidsAnswers() const {
  return impl_->control.StartVidsAnswers();
}

// Received talkback is held by the control sessions, not by the stream table, although it is
// looked up by channel word.
std::string Simulator::TalkbackBytes(uint32_t channelWord) const {
  return impl_->control.ReceivedTalkback().Bytes(channelWord);
}

std::vector<std::string> Simulator::TalkbackFrames(uint32_t channelWord) const {
  return impl_->control.ReceivedTalkback().Frames(channelWord);
}

std::vector<int16_t> Simulator::TalkbackPcm(uint32_t channelWord) const {
  return impl_->control.ReceivedTalkback().Pcm(channelWord);
}

size_t Simulator::TalkbackUndecoded(uint32_t channelWord) const {
  return impl_->control.ReceivedTalkback().UndecodedFrames(channelWord);
}

// Writes the samples TalkbackPcm returns at the time of the call; talkback arriving later needs
// another call. The rate comes from Talkback::kSampleRate, so it must match what Pcm yields.
bool Simulator::WriteTalkbackWav(uint32_t channelWord, const std::string& path, std::string* error) const {
  return WriteMonoWav(path, TalkbackPcm(channelWord), Talkback::kSampleRate, error);
}

// Comes from the information port's part, whereas the received lines above come from the control
// sessions.
std::vector<std::string> Simulator::ReceivedData() const {
  return impl_->info.ReceivedData();
}

std::vector<StreamInfo> Simulator::Streams() const {
  return impl_->streams.Infos();
}

uint64_t Simulator::PacketsSent(uint32_t channelWord) const {
  return impl_->streams.PacketsSent(channelWord);
}

uint64_t Simulator::KeepAliveCount(uint32_t channelWord) const {
  return impl_->streams.KeepAlives(channelWord);
}

// One count for the media links as a whole, unlike KeepAliveCount, which is asked per channel
// word.
int Simulator::MediaLinkHeartbeats() const {
  return impl_->links.Heartbeats();
}

}  // namespace qorsim
