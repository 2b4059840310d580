/*
 * Keeps the list of camera streams and the live settings of their channels. A start looks up the
 * channel, closes the session's earlier stream of it, and builds a sender and a camera that feeds
 * it. Stopping takes three steps: StopLocked closes gates under mu_, Settle waits outside the lock
 * for sends in progress, and JoinStopped later destroys the cameras, which joins their threads.
 * Keep-alive datagrams refresh a stream's timestamp, and ExpireSilent stops the UDP streams whose
 * timestamp is too old. Calls into running cameras work on shared pointers collected under mu_ and
 * used after it is released.
 */
#include "delivery/StreamTable.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "Net.h"
#include "ProtoLines.h"

namespace qorsim {

namespace P = VennetProto;

namespace {

constexpr size_t kMaxKeptStreams = 1024;
// Keep-alives are counted per channel word they name, known or not; this bounds the words a
// stray sender can make the table remember.
constexpr size_t kMaxCountedWords = 4096;

// A channel word carries the camera id in its low 16 bits and the channel id in the 8 bits above.
// Word 0x00020005 with stream 3 and dir "ref" gives "ref/cam5-ch2-s3".
std::string ReferenceBase(const std::string& dir, uint32_t word, int streamId) {
  return dir + "/cam" + std::to_string(word & 0xFFFF) + "-ch" + std::to_string((word >> 16) & 0xFF) + "-s" +
         std::to_string(streamId);
}

}  // namespace

StreamTable::StreamTable(const SimConfig& cfg, MediaOutlets& outlets)
    : marker_(cfg.markerMode), keepAliveTimeoutMs_(cfg.keepAliveTimeoutMs), outlets_(outlets) {
  for (const CameraConfig& cam : cfg.cameras) {
    for (const ChannelConfig& ch : cam.channels) liveChannels_[ChannelWord(cam.id, ch.id)] = ch;
  }
}

StreamTable::~StreamTable() {
  // StopAll has to come first: JoinStopped joins just the sources that StopLocked has already
  // moved into stopped_.
  StopAll();
  JoinStopped();
}

bool StreamTable::HasChannel(uint32_t word) const {
  std::lock_guard<std::mutex> lock(mu_);
  return liveChannels_.count(word) != 0;
}

// The caller holds mu_. Streams of one channel share the returned object with the table, so its
// totals carry on when a stream is replaced. Null comes back when the word is new and create is
// false.
std::shared_ptr<ChannelCounters> StreamTable::CountersLocked(uint32_t word, bool create) {
  auto it = counters_.find(word);
  if (it != counters_.end()) return it->second;
  if (!create) return nullptr;
  auto counters = std::make_shared<ChannelCounters>();
  counters_[word] = counters;
  return counters;
}

// The caller holds mu_. The sender is built before the camera, which keeps a plain pointer to it,
// and referenceBase is filled in first because the camera's constructor receives it.
void StreamTable::StartSourceLocked(const std::shared_ptr<Stream>& st, const ChannelConfig& ch) {
  const int cameraId = static_cast<int>(st->word & 0xFFFF);
  const int channelId = static_cast<int>((st->word >> 16) & 0xFF);
  auto source = std::make_shared<StreamSource>();
  source->sender = std::make_unique<StreamSender>(st, outlets_);
  if (!ch.referenceDir.empty()) st->referenceBase = ReferenceBase(ch.referenceDir, st->word, st->streamId);
  source->camera = std::make_unique<CameraStream>(
      ch, marker_, &loops_, source->sender.get(),
      "camera " + std::to_string(cameraId) + " channel " + std::to_string(channelId), st->referenceBase);
  source->camera->Start();
  st->source = std::move(source);
}

bool StreamTable::Start(const StartRequest& r) {
  Streams replaced;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto live = liveChannels_.find(r.word);
    if (live == liveChannels_.end()) return false;
    // A session has at most one stream per channel, so session and word together identify the one
    // to replace.
    auto sameChannel = [&](const Stream& st) { return st.sessionId == r.sessionId && st.word == r.word; };
    replaced = StopLocked(sameChannel);
    // Also removes an entry that had already ended, which StopLocked skips. The streams just
    // closed stay alive through replaced until Settle is done with them.
    std::erase_if(streams_, [&](const std::shared_ptr<Stream>& st) { return sameChannel(*st); });
    auto st = std::make_shared<Stream>(r.sessionId, r.word, r.streamId, r.overTcp, r.dest,
                                       CountersLocked(r.word, true));
    // Counts as a first keep-alive, so a new UDP stream has the full timeout before ExpireSilent
    // may stop it.
    st->lastKeepAliveMs = NowMs();
    streams_.push_back(st);
    StartSourceLocked(st, live->second);
  }
  // Waiting after mu_ is released lets other calls go on while an old send finishes. The new
  // stream is already running by then.
  Settle(replaced);
  return true;
}

StreamTable::Streams StreamTable::StopLocked(const std::function<bool(const Stream&)>& match) {
  Streams stopped;
  for (auto& st : streams_) {
    // A closed gate means the stream was stopped before, so stopping twice is harmless and
    // finalStats is not overwritten.
    if (!match(*st) || !st->gate.IsOpen()) continue;
    st->gate.Close();
    if (st->source) {
      // Copied while the source is still attached, because Infos falls back to finalStats once
      // source is null.
      st->finalStats = st->source->camera->Stats();
      st->source->camera->RequestStop();
      // Parks the source instead of destroying it here: its destruction joins the camera thread,
      // which would hold up everyone waiting for mu_.
      stopped_.push_back(std::move(st->source));
      st->source = nullptr;
    }
    stopped.push_back(st);
  }
  return stopped;
}

void StreamTable::Settle(const Streams& stopped) {
  for (const auto& st : stopped) st->gate.WaitIdle();
}

void StreamTable::Stop(int sessionId, uint32_t word) {
  Streams stopped;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopped = StopLocked([&](const Stream& st) { return st.sessionId == sessionId && st.word == word; });
  }
  Settle(stopped);
}

void StreamTable::StopSession(int sessionId) {
  Streams stopped;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopped = StopLocked([&](const Stream& st) { return st.sessionId == sessionId; });
  }
  Settle(stopped);
}

void StreamTable::StopAll() {
  Streams stopped;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopped = StopLocked([](const Stream&) { return true; });
  }
  Settle(stopped);
}

// Swapping the list out keeps mu_ free during the joins. A source that ForChannel or
// SetReferenceDir is still using lives on until that call drops its pointer.
void StreamTable::JoinStopped() {
  std::vector<std::shared_ptr<StreamSource>> done;
  {
    std::lock_guard<std::mutex> lock(mu_);
    done.swap(stopped_);
  }
  done.clear();  // joins each camera thread, then drops its sender
}

// Drains the socket without blocking and returns when nothing more can be read. Datagrams that
// don't parse, or are another command, are skipped. The lock is taken per datagram, so other calls
// can get in between.
void StreamTable::ReadKeepAlives(int udpFd) {
  char buf[2048];
  for (;;) {
    sockaddr_in from{};
    socklen_t len = sizeof(from);
    const ssize_t n = recvfrom(udpFd, buf, sizeof(buf) - 1, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0) return;
    P::PROTO_BUF req{};
    if (P::ProtoParseLine(buf, static_cast<int>(n), &req) < 0) continue;
    if (req.type != 0 || req.cmd != P::RECVPORT) continue;
    // "sessionID <s> channelID <c>"
    int sessionId = -1;
    int channel = -1;
    // Parameters are name and value pairs; stopping one short of the end ensures a name has a
    // value after it.
    for (int i = 0; i + 1 < req.paraNum; ++i) {
      if (std::strcmp(req.paras[i], "sessionID") == 0) sessionId = ToInt(req.paras[i + 1]);
      if (std::strcmp(req.paras[i], "channelID") == 0) channel = ToInt(req.paras[i + 1]);
    }
    // The channel is required, but a missing session is accepted, since the sender's address alone
    // can identify the stream.
    if (channel < 0) continue;
    const uint32_t word = static_cast<uint32_t>(channel);
    const int64_t now = NowMs();
    std::lock_guard<std::mutex> lock(mu_);
    // At the limit, words already in the map still count and new ones are ignored. Start creates
    // its entry regardless of the limit, as its words are known channels.
    if (auto counters = CountersLocked(word, counters_.size() < kMaxCountedWords)) ++counters->keepAlives;
    // The stream of that channel sending to the keep-alive's source, else the one it names.
    std::shared_ptr<Stream> match;
    for (auto& st : streams_) {
      // TCP streams are left out, because ExpireSilent does not time them out.
      if (st->overTcp || st->word != word || !st->gate.IsOpen()) continue;
      // Both sides are in network byte order, so they compare without conversion.
      if (st->dest.sin_addr.s_addr == from.sin_addr.s_addr && st->dest.sin_port == from.sin_port) {
        match = st;
        break;
      }
      // The number sent as "sessionID" is compared with streamId, not with the stream's own
      // sessionId. The first such stream is remembered, but the search goes on because an exact
      // address match takes precedence.
      if (st->streamId == sessionId && !match) match = st;
    }
    if (match) {
      match->lastKeepAliveMs = now;
      ++match->keepAlives;
    }
  }
}

void StreamTable::ExpireSilent(int64_t nowMs) {
  Streams stopped;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopped = StopLocked([&](const Stream& st) {
      // The limit itself is still allowed: with a timeout of 10000 and a last keep-alive at 5000,
      // the stream survives at 15000 and stops at 15001.
      return !st.overTcp && nowMs - st.lastKeepAliveMs > keepAliveTimeoutMs_;
    });
    for (auto& st : stopped) st->timedOut = true;
    // Ended streams stay for inspection; keep the list bounded.
    while (streams_.size() > kMaxKeptStreams) {
      // New streams are appended, so the first ended one found is the oldest. If none has ended,
      // the list is left above the limit rather than dropping a running stream.
      auto ended = std::find_if(streams_.begin(), streams_.end(), [](const std::shared_ptr<Stream>& st) {
        return !st->gate.IsOpen() && !st->source;
      });
      if (ended == streams_.end()) break;
      streams_.erase(ended);
    }
  }
  Settle(stopped);
}

// Works in two phases: the stored settings change under mu_, then the cameras running at that
// moment are called without it. Either callback may be empty.
bool StreamTable::ForChannel(uint32_t word, std::string* error,
                             const std::function<bool(ChannelConfig&)>& onConfig,
                             const std::function<void(CameraStream&)>& onCamera) {
  // Shared ownership keeps a camera valid for onCamera even if its stream is stopped once the lock
  // is released.
  std::vector<std::shared_ptr<StreamSource>> running;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = liveChannels_.find(word);
    if (it == liveChannels_.end()) {
      *error = "no camera channel " + std::to_string(word & 0xFFFF) + "/" + std::to_string((word >> 16) & 0xFF);
      return false;
    }
    // onConfig edits the stored settings in place and nothing rolls them back, so a callback that
    // refuses has to do so before it writes.
    if (onConfig && !onConfig(it->second)) return false;
    for (auto& st : streams_) {
      if (st->word == word && st->gate.IsOpen() && st->source) running.push_back(st->source);
    }
  }
  if (onCamera) {
    for (auto& source : running) onCamera(*source->camera);
  }
  return true;
}

// Returns a copy, so the caller can read it without the lock while the live settings change.
std::optional<ChannelConfig> StreamTable::LiveChannel(uint32_t word) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = liveChannels_.find(word);
  if (it == liveChannels_.end()) return std::nullopt;
  return it->second;
}

// The directory is stored first, so streams started later use it even if a running camera fails to
// open its record.
bool StreamTable::SetReferenceDir(uint32_t word, const std::string& dir, std::string* error) {
  std::vector<std::pair<std::shared_ptr<StreamSource>, std::string>> running;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = liveChannels_.find(word);
    if (it == liveChannels_.end()) {
      *error = "no camera channel " + std::to_string(word & 0xFFFF) + "/" + std::to_string((word >> 16) & 0xFF);
      return false;
    }
    it->second.referenceDir = dir;
    for (auto& st : streams_) {
      if (st->word != word || !st->gate.IsOpen() || !st->source) continue;
      // Clearing the directory leaves the old base in place, so Infos still shows where the last
      // record was written.
      if (!dir.empty()) st->referenceBase = ReferenceBase(dir, word, st->streamId);
      // The base is copied because the stream's own string may change once mu_ is released.
      running.emplace_back(st->source, st->referenceBase);
    }
  }
  bool ok = true;
  for (auto& [source, base] : running) {
    if (dir.empty()) {
      source->camera->StopReference();
    } else {
      // The call stands before "&& ok" so that one camera's failure does not keep the rest from
      // being started.
      ok = source->camera->StartReference(base, error) && ok;
    }
  }
  return ok;
}

std::vector<StreamInfo> StreamTable::Infos() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<StreamInfo> out;
  for (auto& st : streams_) {
    StreamInfo info;
    info.sessionId = st->sessionId;
    info.channelWord = st->word;
    info.streamId = st->streamId;
    info.overTcp = st->overTcp;
    if (!st->overTcp) {
      info.destAddress = net::AddressText(st->dest);
      info.destPort = ntohs(st->dest.sin_port);
    }
    info.running = st->gate.IsOpen();
    info.timedOut = st->timedOut;
    info.packetsSent = st->packetsSent;
    info.keepAlives = st->keepAlives;
    // A running stream is asked for its current figures; an ended one has given up its camera and
    // reports those saved by StopLocked.
    const CameraStreamStats stats = st->source ? st->source->camera->Stats() : st->finalStats;
    info.videoFrames = stats.videoFrames;
    info.audioFrames = stats.audioFrames;
    info.lateFrames = stats.lateFrames;
    info.error = stats.error;
    info.referenceBase = st->referenceBase;
    out.push_back(info);
  }
  return out;
}

// Totals cover the channel's streams past and present, as entries are not removed from counters_.
// A word without an entry gives 0.
uint64_t StreamTable::PacketsSent(uint32_t word) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = counters_.find(word);
  return it == counters_.end() ? 0 : it->second->packets.load();
}

uint64_t StreamTable::KeepAlives(uint32_t word) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = counters_.find(word);
  return it == counters_.end() ? 0 : it->second->keepAlives.load();
}

}  // namespace qorsim
