// Server hooks for the RTSP server's tests: a fixed SDP and SSRCs, and a record of the clients
// that played and left.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "orbelle/gateway/RtspServer.h"

namespace orbelle {

// Stands in for the server's hooks with fixed answers and records what the server asks of it. A
// test sets the SDP or the PLAY answer first, lets a client connect, then reads the counters and
// connections back. One mutex guards this changeable state, and getters return copies, so hooks
// and test may run on different threads.
inline constexpr uint32_t kVideoSsrc = 0x89ABCDEF;  // negative as a signed number
inline constexpr uint32_t kAudioSsrc = 0x00C0FFEE;
inline constexpr uint16_t kRtpPort = 6970;
inline const char* const kSdp =
    "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=video 0 RTP/AVP 97\r\n"
    "a=rtpmap:97 H264/90000\r\na=control:track0\r\n";

class FakeHooks : public RtspServerHooks {
 public:
  // Copied out of the request at the time of the call, so later changes to the connection's
  // request don't alter it.
  struct Added {
    std::string url;
    int ports[2];
    bool interleaved;
  };

  std::string DescribeSdp() override {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_sdp;
  }
  // Needs no lock as it returns constants; any track other than 0 gets the audio value.
  uint32_t Ssrc(int n) override { return n == 0 ? kVideoSsrc : kAudioSsrc; }
  uint16_t RtpPort() override { return kRtpPort; }
  PlayAnswer AddClient(const std::shared_ptr<RtspConnection>& connection) override {
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_adds;
    RtspRequestState& request = connection->Request();
    m_added = {request.url, {request.ports[0], request.ports[1]}, request.interleaved};
    // A refused client is still counted and recorded in m_added, but its connection is not kept.
    if (m_answer == PlayAnswer::kPlaying) {
      m_playing = connection;
      m_allPlaying.push_back(connection);
    }
    return m_answer;
  }
  void RemoveClient(const std::shared_ptr<RtspConnection>& connection) override {
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_removes;
    // Resetting m_playing makes a repeated removal count in m_removes only. The same goes for a
    // client whose place was taken by a later one.
    if (connection == m_playing) {
      ++m_removesOfPlaying;
      m_playing.reset();
    }
  }

  void SetSdp(std::string sdp) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_sdp = std::move(sdp);
  }
  void AnswerPlay(PlayAnswer answer) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_answer = answer;
  }
  int Adds() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_adds;
  }
  int Removes() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_removes;
  }
  int RemovesOfPlaying() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_removesOfPlaying;
  }
  Added LastAdded() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_added;
  }
  // Null before the first accepted client and after the current one is removed.
  std::shared_ptr<RtspConnection> Playing() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_playing;
  }
  // Every connection that was added, in order (kept alive here).
  std::vector<std::shared_ptr<RtspConnection>> AllPlaying() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_allPlaying;
  }

 private:
  std::mutex m_lock;
  std::string m_sdp = kSdp;
  PlayAnswer m_answer = PlayAnswer::kPlaying;
  int m_adds = 0;
  int m_removes = 0;
  int m_removesOfPlaying = 0;
  // Value-initialized, so LastAdded gives an empty URL and zero ports before any client was added.
  Added m_added{};
  std::shared_ptr<RtspConnection> m_playing;
  std::vector<std::shared_ptr<RtspConnection>> m_allPlaying;
};

}  // namespace orbelle
