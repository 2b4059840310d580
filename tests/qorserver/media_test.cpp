// Media delivery: UDP streams with keep-alives, the TCP media link, and the packets' headers
// (parsed here field by field from the packet format).
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>

#include "../../qorserver/src/Packetiser.h"
#include "packet_reader.h"
#include "qorserver/Simulator.h"
#include "sim_test_support.h"
#include "synthetic_camera.h"

namespace {

using simtest::Conn;
using simtest::Le16;
using simtest::Le32;
using simtest::Received;
using simtest::Udp;
using Clock = std::chrono::steady_clock;

// Runs each test against a simulator started in the test process. StartSim must come first: it
// starts the simulator, opens the control connection and logs in. A test then assigns a channel to
// a UDP port and reads it with Capture, or to port 0 and reads records from a separate TCP
// connection tied to the session by linkId_. The packets go to CheckPacket or to field checks in
// the test, with the hour and date helpers turning header words and the local clock into
// comparable numbers.
class MediaTest : public ::testing::Test {
 protected:
  void StartSim(int keepAliveMs, const std::function<void(qorsim::SimConfig&)>& adjust = {}) {
    qorsim::SimConfig cfg = simtest::SmallConfig();
    cfg.keepAliveTimeoutMs = keepAliveMs;
    // Most tests read one whole-frame packet per frame; pieces and parity have their own tests.
    for (auto& cam : cfg.cameras) {
      for (auto& ch : cam.channels) ch.onePacketFrames = true;
    }
    // Runs after the one-packet default has been set, so a test can switch pieces and parity back
    // on for its channel. The default argument is an empty function, which tests false and is
    // skipped.
    if (adjust) adjust(cfg);
    sim_ = std::make_unique<qorsim::Simulator>(cfg);
    std::string error;
    ASSERT_TRUE(sim_->Start(&error)) << error;
    ASSERT_TRUE(ctl_.Open(sim_->ControlPort()));
    linkId_ = simtest::Login(ctl_, "admin", "secret");
    ASSERT_GT(linkId_, 0);
  }
  int Assign(uint32_t word, uint16_t port) { return simtest::AssignStream(ctl_, word, port); }
  std::vector<Received> Capture(const Udp& udp, int ms, int keepAliveEveryMs, int streamId, uint32_t word) {
    return simtest::CaptureUdp(udp, sim_->UdpMediaPort(), ms, keepAliveEveryMs, streamId, word,
                               &keepAlivesSent_);
  }

  // Declared before the control connection, so it is destroyed after it: the connection closes
  // while the simulator still exists.
  std::unique_ptr<qorsim::Simulator> sim_;
  Conn ctl_;
  int linkId_ = 0;
  // Filled in by Capture through the pointer it passes on, and compared with the simulator's own
  // count of keep-alives received.
  int keepAlivesSent_ = 0;
};

// The time word sits at header offset 4, low byte first.
uint32_t TimeWordOf(const std::string& p) {
  return Le32(p, 4);
}
// The 24 date bits are split over the header: the top byte at offset 0, the middle at 10 and the
// low at 11. For 4 March 2026, 05h the word is 0x7E2105, so those bytes are 7E, 21 and 05. The
// casts stop a byte of 0x80 or more from being sign-extended over the higher bits.
uint32_t DateWordOf(const std::string& p) {
  return static_cast<uint8_t>(p[0]) << 16 | static_cast<uint8_t>(p[10]) << 8 | static_cast<uint8_t>(p[11]);
}

// Milliseconds within the hour of a time word and of the local clock.
int64_t HourMs(uint32_t tw) {
  // Minutes are bits 24-29, seconds bits 16-21 and milliseconds bits 0-9; the fields between them
  // are masked out. 06:07.089 gives 360000 + 7000 + 89 = 367089. The value restarts at every hour,
  // so callers add 3600000 to a difference that went negative across the wrap.
  return ((tw >> 24) & 0x3F) * 60000 + ((tw >> 16) & 0x3F) * 1000 + (tw & 0x3FF);
}
int64_t LocalHourMs() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  const time_t secs = static_cast<time_t>(ms / 1000);
  tm t{};
  // Local time is needed even for minutes, because some time zones are offset from UTC by a
  // fraction of an hour.
  localtime_r(&secs, &t);
  return t.tm_min * 60000 + t.tm_sec * 1000 + ms % 1000;
}
uint32_t LocalDateBits() {
  const time_t now = time(nullptr);
  tm t{};
  localtime_r(&now, &t);
  // Same layout as DateWordOf returns: hour from bit 0, day from bit 6, zero-based month from bit
  // 12, and years since 1900 from bit 16.
  return static_cast<uint32_t>(t.tm_hour | t.tm_mday << 6 | t.tm_mon << 12 | (t.tm_year & 0xFF) << 16);
}

// Checks one whole-frame packet; returns its frame number.
void CheckPacket(const std::string& p, int codec, int resolution, uint32_t expectedSeq, int keyInterval,
                 size_t keyLength, size_t otherLength) {
  // Stops here on a short packet, since the checks below read fixed offsets up to byte 15.
  ASSERT_GE(p.size(), 17u);
  ASSERT_LE(p.size(), 1056u);
  EXPECT_EQ(p.size(), Le16(p, 8)) << "total length at offset 8";
  // The header keeps just the low 16 bits of the sequence, while the frame number at offset 12 has
  // all 32. The two agree because counting starts at 0 and a frame takes one packet.
  EXPECT_EQ(expectedSeq & 0xFFFF, Le16(p, 2)) << "video sequence numbers follow one another";
  const uint32_t frame = Le32(p, 12);
  EXPECT_EQ(expectedSeq, frame) << "one packet per frame";
  // Key frames fall on multiples of the interval: 0, 10, 20 for an interval of 10.
  const bool key = frame % static_cast<uint32_t>(keyInterval) == 0;
  EXPECT_EQ(2, p[1] & 0xFE) << "whole-frame type";
  EXPECT_EQ(key ? 1 : 0, p[1] & 1) << "marker bit on key frames, frame " << frame;
  EXPECT_EQ(key ? keyLength : otherLength, p.size()) << "frame " << frame;
  // Payload byte i holds the low byte of frame + i, so byte 101 of frame 3 is 104. The first four
  // bytes carry the frame number and are skipped; steps of 97 sample the rest, at 4, 101, 198 and
  // 295 in a 320-byte payload.
  for (size_t i = 4; i < p.size() - 12; i += 97) {
    EXPECT_EQ(static_cast<uint8_t>(frame + i), static_cast<uint8_t>(p[12 + i])) << "payload byte " << i;
  }
  const uint32_t tw = TimeWordOf(p);
  EXPECT_LE(tw & 0x3FF, 999u);
  EXPECT_EQ(0u, (tw >> 10) & 7) << "latency class";
  EXPECT_EQ(static_cast<uint32_t>(resolution), (tw >> 13) & 7);
  EXPECT_LE((tw >> 16) & 0x3F, 59u);
  EXPECT_EQ(static_cast<uint32_t>(codec), (tw >> 22) & 3);
  EXPECT_LE((tw >> 24) & 0x3F, 59u);
  // Bits 30 and 31 must both be clear; the audio test expects bit 31 set.
  EXPECT_EQ(0u, tw >> 30) << "video: audio flag clear";
}

TEST_F(MediaTest, UdpStreamHasValidHeadersAndRoughlyTheConfiguredRate) {
  StartSim(90000);
  Udp udp;
  const uint32_t word = qorsim::ChannelWord(10, 0);
  const int streamId = Assign(word, udp.port);
  // The date word includes the hour, so a capture that crosses an hour or midnight may hold
  // packets of two dates. Reading it before and after gives both acceptable values.
  const uint32_t dateBefore = LocalDateBits();
  const auto packets = Capture(udp, 2000, 300, streamId, word);
  const uint32_t dateAfter = LocalDateBits();

  // 25 fps for 2 s: about 50 frames; generous bounds for a loaded machine.
  EXPECT_GE(packets.size(), 30u);
  EXPECT_LE(packets.size(), 75u);
  for (size_t i = 0; i < packets.size(); ++i) {
    const std::string& p = packets[i].bytes;
    // The loop index serves as the expected sequence number, so a lost, repeated or reordered
    // packet fails here. Lengths include the 12-byte header, and a key frame's payload is twice an
    // ordinary one.
    CheckPacket(p, 2, 6, static_cast<uint32_t>(i), 10, 12 + 640, 12 + 320);
    const uint32_t date = DateWordOf(p);
    EXPECT_TRUE(date == dateBefore || date == dateAfter) << std::hex << date << " vs " << dateBefore;
  }
  ASSERT_FALSE(packets.empty());
  // The time word follows the local wall clock (within the hour, allowing for the wrap).
  int64_t diff = LocalHourMs() - HourMs(TimeWordOf(packets.back().bytes));
  // A packet stamped 59:59.900 and read at 00:00.100 gives 100 - 3599900 = -3599800, which becomes
  // 200 ms here.
  if (diff < -1800000) diff += 3600000;
  EXPECT_GE(diff, -100);
  EXPECT_LE(diff, 3000);
  // Frames are spaced in time by about 40 ms in their time words.
  int64_t span = HourMs(TimeWordOf(packets.back().bytes)) - HourMs(TimeWordOf(packets.front().bytes));
  if (span < 0) span += 3600000;
  // There is one interval fewer than packets: 51 packets should span about 2000 ms. The tolerance
  // equals ten frame intervals.
  EXPECT_NEAR(40.0 * static_cast<double>(packets.size() - 1), static_cast<double>(span), 400.0);

  // The sender counts a batch once it has gone out, so the newest packets may already be here.
  EXPECT_TRUE(sim_->WaitUntil([&] { return sim_->PacketsSent(word) >= packets.size(); }, 2000))
      << sim_->PacketsSent(word) << " counted, " << packets.size() << " received";
  // Keep-alives are counted on the simulator's side after they are sent, so the count gets time to
  // catch up. It must then match exactly.
  EXPECT_TRUE(sim_->WaitUntil(
      [&] { return sim_->KeepAliveCount(word) == static_cast<uint64_t>(keepAlivesSent_); }, 2000))
      << sim_->KeepAliveCount(word) << " of " << keepAlivesSent_;
  const auto streams = sim_->Streams();
  ASSERT_EQ(1u, streams.size());
  EXPECT_TRUE(streams[0].running);
  EXPECT_FALSE(streams[0].overTcp);
  EXPECT_EQ(udp.port, streams[0].destPort);
  EXPECT_EQ(static_cast<uint64_t>(keepAlivesSent_), streams[0].keepAlives);

  // QUIT stops the stream.
  ctl_.Send("QUIT 62, " + std::to_string(word) + "\r\n");
  EXPECT_EQ("200 62, Command OK", ctl_.ReadLine());
  Capture(udp, 150, 0, 0, 0);  // drain what was already in flight
  // The 90-second keep-alive timeout cannot have run out by now, so the silence comes from QUIT.
  EXPECT_TRUE(Capture(udp, 400, 0, 0, 0).empty());
}

TEST_F(MediaTest, StreamStopsWhenKeepAlivesStop) {
  StartSim(600);
  Udp udp;
  const uint32_t word = qorsim::ChannelWord(10, 0);
  const int streamId = Assign(word, udp.port);
  // Keep-alives for the first 600 ms, then none.
  auto packets = Capture(udp, 600, 150, streamId, word);
  const auto silent = Capture(udp, 2000, 0, 0, 0);
  ASSERT_FALSE(packets.empty());
  ASSERT_FALSE(silent.empty());
  // Streaming continued past the point where keep-alives stopped, and ended about 600 ms later.
  EXPECT_GT(silent.back().atMs, 300);
  EXPECT_LT(silent.back().atMs, 1400);
  EXPECT_TRUE(Capture(udp, 300, 0, 0, 0).empty());
  const auto streams = sim_->Streams();
  // A stream that has ended stays in the list, which is how its timedOut flag can still be read.
  ASSERT_EQ(1u, streams.size());
  EXPECT_FALSE(streams[0].running);
  EXPECT_TRUE(streams[0].timedOut);
}

// One row of the channel table. Both lengths are whole packets, header included, as CheckPacket
// expects them.
struct ChannelCase {
  int camera;
  int channel;
  int codec;
  int resolution;
  int keyInterval;
  size_t keyLength;
  size_t otherLength;
};

// GoogleTest finds this by argument type and uses it to show the parameter in failure messages
// instead of its raw bytes.
void PrintTo(const ChannelCase& c, std::ostream* os) {
  *os << "camera " << c.camera << " channel " << c.channel;
}

class ChannelStreams : public MediaTest, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(ChannelStreams, CarryTheChannelsCodecResolutionAndSizes) {
  const ChannelCase& cc = GetParam();
  StartSim(90000);
  Udp udp;
  const uint32_t word = qorsim::ChannelWord(cc.camera, cc.channel);
  const int streamId = Assign(word, udp.port);
  const auto packets = Capture(udp, 700, 200, streamId, word);
  ASSERT_GE(packets.size(), 2u);
  for (size_t i = 0; i < packets.size(); ++i) {
    CheckPacket(packets[i].bytes, cc.codec, cc.resolution, static_cast<uint32_t>(i), cc.keyInterval,
                cc.keyLength, cc.otherLength);
  }
}

// Frame sizes follow from bitrate / 8 / fps: 64000 / 8 / 10 = 800 bytes, and 4000000 / 8 / 25 =
// 20000 bytes, far over the packet limit.
INSTANTIATE_TEST_SUITE_P(
    Table, ChannelStreams,
    ::testing::Values(
        // 64 kbit/s at 10 fps: 800-byte frames, 1600-byte key frames capped at one packet.
        ChannelCase{10, 2, 3, 2, 10, 1056, 12 + 800},
        // 4000 kbit/s at 25 fps: every frame capped at 1056 bytes.
        ChannelCase{300, 0, 2, 6, 10, 1056, 1056}));

TEST_F(MediaTest, UdpStreamCarriesPiecesAndParity) {
  StartSim(90000, [](qorsim::SimConfig& cfg) {
    qorsim::ChannelConfig& ch = cfg.cameras[0].channels[0];
    ch.onePacketFrames = false;
    ch.bitrateKbps = 500;  // 2500-byte frames: three pieces each
    ch.xorParity = true;
    ch.rsParity = 3;
  });
  Udp udp;
  const uint32_t word = qorsim::ChannelWord(10, 0);
  const int streamId = Assign(word, udp.port);
  const auto got = Capture(udp, 700, 200, streamId, word);
  int pieces = 0, xor60 = 0, rs62 = 0;
  int lastVideoSeq = -1;
  for (const Received& r : got) {
    ASSERT_GE(r.bytes.size(), 12u);
    const int type = static_cast<uint8_t>(r.bytes[1]) & 0xFE;
    const int seq = static_cast<uint8_t>(r.bytes[2]) | static_cast<uint8_t>(r.bytes[3]) << 8;
    // Reed-Solomon parity is handled before the other types: it is longer than the 1056-byte limit
    // below, has no length field, and carries a group's first sequence number instead of taking
    // one of its own.
    if (type == 62) {
      ++rs62;
      ASSERT_EQ(1068u, r.bytes.size());
      EXPECT_EQ(0, seq % 10) << "parity names its group's first packet";
      // It goes out with the frame that completed its group (frames here are four packets).
      EXPECT_GE(lastVideoSeq, seq + 9) << "parity follows its group's tenth packet";
      // For the group 10 to 19, the last video packet seen must be 19, 20, 21 or 22: the tenth
      // packet may be any of the four in its frame, and the rest of that frame goes out before the
      // parity.
      EXPECT_LT(lastVideoSeq, seq + 9 + 4) << "parity leaves with the frame that completed the group";
      continue;
    }
    EXPECT_LE(r.bytes.size(), 1056u);
    const size_t length = static_cast<uint8_t>(r.bytes[8]) | static_cast<uint8_t>(r.bytes[9]) << 8;
    EXPECT_EQ(r.bytes.size(), length);
    if (lastVideoSeq >= 0) {
      // XOR packets take numbers from the same sequence as the pieces, so they must be counted
      // here too.
      EXPECT_EQ(lastVideoSeq + 1, seq);
    }
    lastVideoSeq = seq;
    pieces += type == 56;
    xor60 += type == 60;
  }
  EXPECT_GT(pieces, 6);
  EXPECT_GT(xor60, 2);
  EXPECT_GT(rs62, 2);
}

TEST(Packetiser, MarkerModes) {
  qorsim::ChannelConfig ch;
  ch.keyFrameInterval = 3;
  // A bitrate this low keeps a frame within one packet, so the marker can be read from packets[0].
  ch.bitrateKbps = 8;
  struct Case {
    qorsim::MarkerMode mode;
    std::vector<int> markers;  // for frames 0..6
  };
  const Case cases[] = {{qorsim::MarkerMode::kKeyFrames, {1, 0, 0, 1, 0, 0, 1}},
                        {qorsim::MarkerMode::kFirstOnly, {1, 0, 0, 0, 0, 0, 0}},
                        {qorsim::MarkerMode::kEveryFrame, {1, 1, 1, 1, 1, 1, 1}}};
  for (const Case& c : cases) {
    // A new camera for each mode restarts at frame 0, which the expected lists depend on, above
    // all for kFirstOnly.
    simtest::SyntheticCamera p(ch, c.mode);
    for (int f = 0; f < 7; ++f) {
      const auto packets = p.NextFrame();
      ASSERT_EQ(1u, packets.size());
      EXPECT_EQ(c.markers[static_cast<size_t>(f)], packets[0][1] & 1)
          << "mode " << static_cast<int>(c.mode) << " frame " << f;
    }
  }
}

TEST(Packetiser, TimeAndDateWordsFromAKnownInstant) {
  // 2026-03-04 05:06:07.089 local time.
  tm t{};
  // Years count from 1900 and months from 0, so 126 and 2 mean March 2026; the date word carries
  // the same raw values.
  t.tm_year = 126;
  t.tm_mon = 2;
  t.tm_mday = 4;
  t.tm_hour = 5;
  t.tm_min = 6;
  t.tm_sec = 7;
  // Lets mktime decide whether daylight saving applies, so the fields come back unchanged from
  // local time in the machine's own zone.
  t.tm_isdst = -1;
  const auto when = std::chrono::system_clock::from_time_t(mktime(&t)) + std::chrono::milliseconds(89);
  uint32_t tw = 0, dw = 0;
  qorsim::WallClockWords(when, 1, 7, false, &tw, &dw);
  // From the low bits up: 89 ms, resolution 7, second 7, codec 1, minute 6.
  EXPECT_EQ(89u | 7u << 13 | 7u << 16 | 1u << 22 | 6u << 24, tw);
  EXPECT_EQ(5u | 4u << 6 | 2u << 12 | 126u << 16, dw);
  qorsim::WallClockWords(when, 0, 0, true, &tw, &dw);
  EXPECT_EQ(0x80000000u, tw & 0x80000000u);
}

// Independent deframer: records end with three channel bytes and 00 00 00 FF.
std::vector<std::pair<std::string, uint32_t>> Deframe(std::string& buf) {
  // Takes complete records off the front of the buffer. An unfinished one stays there, to be
  // completed by the next read.
  std::vector<std::pair<std::string, uint32_t>> out;
  // The explicit length is required: without it the string would end at the first zero byte and be
  // empty.
  static const std::string kMarker("\0\0\0\xff", 4);
  for (;;) {
    // Starting at 20 skips the header and the frame number, which can imitate the marker. Frame
    // 251 has the payload start FB 00 00 00 FF, a false match at offset 13. It also keeps m - 3
    // inside the buffer.
    const size_t m = buf.find(kMarker, 20);
    if (m == std::string::npos) break;
    // The channel bytes arrive as high, low, middle: word 0x010203 is sent as 01 03 02.
    const uint32_t word = static_cast<uint8_t>(buf[m - 3]) << 16 | static_cast<uint8_t>(buf[m - 2]) |
                          static_cast<uint8_t>(buf[m - 1]) << 8;
    out.emplace_back(buf.substr(0, m - 3), word);
    buf.erase(0, m + 4);
  }
  return out;
}

TEST_F(MediaTest, TcpMediaLinkCarriesRecordsOfPortZeroChannels) {
  StartSim(90000);
  Conn link(sim_->MediaLinkPort());
  link.Send("SEVERNAME 5, " + std::to_string(linkId_) + "\r\n");
  const std::string user = ctl_.ReadLine();
  EXPECT_EQ(0u, user.rfind("USER ", 0)) << user;
  EXPECT_EQ(std::string::npos, user.find(',')) << "USER notice has no parameters";
  // The USER notice and the attached flag are separate signals; channels are assigned to port 0
  // once the session reports its media link.
  ASSERT_TRUE(sim_->WaitUntil(
      [&] {
        const auto s = sim_->Sessions();
        return !s.empty() && s[0].mediaLinkAttached;
      },
      2000));

  const uint32_t a = qorsim::ChannelWord(10, 2);
  const uint32_t b = qorsim::ChannelWord(300, 0);
  Assign(a, 0);
  Assign(b, 0);
  link.Send("CHB 6\r\n");  // heartbeats are taken, never answered on this link

  std::map<uint32_t, std::vector<std::string>> byChannel;
  const auto until = Clock::now() + std::chrono::milliseconds(1200);
  while (Clock::now() < until) {
    link.Fill(20);
    for (auto& [packet, word] : Deframe(link.Buffered())) byChannel[word].push_back(packet);
  }
  // Checked before the lookups below, since operator[] would add a missing channel. A record with
  // a foreign channel word fails either this count or the minimum sizes.
  ASSERT_EQ(2u, byChannel.size());
  // 10 fps and 25 fps for 1.2 s.
  EXPECT_GE(byChannel[a].size(), 5u);
  EXPECT_LE(byChannel[a].size(), 20u);
  EXPECT_GE(byChannel[b].size(), 15u);
  EXPECT_LE(byChannel[b].size(), 45u);
  // Both channels share one connection, yet each keeps its own sequence from 0, so the index
  // within its own list is the expected number.
  for (size_t i = 0; i < byChannel[a].size(); ++i) CheckPacket(byChannel[a][i], 3, 2, i, 10, 1056, 12 + 800);
  for (size_t i = 0; i < byChannel[b].size(); ++i) CheckPacket(byChannel[b][i], 2, 6, i, 10, 1056, 1056);
  EXPECT_EQ(1, sim_->MediaLinkHeartbeats());
  EXPECT_TRUE(sim_->Streams()[0].overTcp);

  // Paused: the link carries nothing.
  sim_->SetTcpMediaPaused(true);
  usleep(100000);
  // Reads and discards what was sent before the pause took hold; otherwise it would be mistaken
  // for new traffic.
  link.Fill(50);
  link.Buffered().clear();
  const auto quietUntil = Clock::now() + std::chrono::milliseconds(300);
  while (Clock::now() < quietUntil) link.Fill(20);
  EXPECT_EQ("", link.Buffered());
}

// A record read by its packet's own length field (offset 8); the channel bytes and the marker
// must follow exactly there. RS parity packets carry no length (offsets 4-10 are zero): those are
// found by the marker search. False while the record is incomplete.
bool TakeRecordByLength(std::string& buf, std::string* packet, uint32_t* word) {
  static const std::string kMarker("\0\0\0\xff", 4);
  // The length field and the type byte both lie within the 12-byte header.
  if (buf.size() < 12) return false;
  size_t length = Le16(buf, 8);
  if (length == 0 && (buf[1] & 0xFE) == 62) {
    const size_t m = buf.find(kMarker, 20);
    if (m == std::string::npos) return false;
    length = m - 3;
  }
  // Three channel bytes and the four-byte marker follow the packet. Nothing is removed until all
  // of them are here, so the caller can read more and try again.
  if (buf.size() < length + 7) return false;
  EXPECT_GE(length, 12u) << "a packet holds at least its header";
  EXPECT_EQ(kMarker, buf.substr(length + 3, 4)) << "marker after a " << length << "-byte packet";
  *word = static_cast<uint8_t>(buf[length]) << 16 | static_cast<uint8_t>(buf[length + 1]) |
          static_cast<uint8_t>(buf[length + 2]) << 8;
  *packet = buf.substr(0, length);
  buf.erase(0, length + 7);
  return true;
}

struct ShortPieceCase {
  bool pad;
  size_t frameBytes;       // every frame after the first key frame
  size_t lastPieceBytes;   // its last piece packet
};

class ShortPieceTest : public MediaTest, public ::testing::WithParamInterface<ShortPieceCase> {};

// 26 fps at 434 kbit/s makes 2,086-byte frames: two pieces of 1,042 bytes and a last one of 2
// (a 16-byte packet), followed by XOR and Reed-Solomon parity records on the link.
TEST_P(ShortPieceTest, FramesKeepTheirLengthAndEveryRecordEndsWhereItsLengthFieldSays) {
  const ShortPieceCase c = GetParam();
  const uint32_t word = qorsim::ChannelWord(10, 0);
  StartSim(90000, [&](qorsim::SimConfig& cfg) {
    qorsim::ChannelConfig& ch = cfg.cameras[0].channels[0];
    ch.onePacketFrames = false;
    ch.fps = 26;
    ch.bitrateKbps = 434;
    // Leaves frame 0 as the one key frame in the run, so all later frames have the same size.
    ch.keyFrameInterval = 1000;
    ch.xorParity = true;
    ch.rsParity = 2;
    ch.padShortPackets = c.pad;
  });
  Conn link(sim_->MediaLinkPort());
  // Ties this connection to the logged-in session; the USER notice on the control link confirms it
  // before the channel is assigned to port 0.
  link.Send("SEVERNAME 5, " + std::to_string(linkId_) + "\r\n");
  ASSERT_EQ(0u, ctl_.ReadLine().rfind("USER ", 0));
  Assign(word, 0);

  std::map<uint32_t, pktread::Bytes> frames;  // by frame number
  pktread::Bytes building;
  int shortPackets = 0;
  const auto until = Clock::now() + std::chrono::seconds(5);
  while (frames.size() < 12 && Clock::now() < until) {
    link.Fill(50);
    std::string packet;
    uint32_t got = 0;
    while (TakeRecordByLength(link.Buffered(), &packet, &got)) {
      ASSERT_EQ(word, got);
      const pktread::Parsed p = pktread::Parse(pktread::Bytes(packet.begin(), packet.end()));
      if (packet.size() <= 16) ++shortPackets;
      if (p.type != 56) continue;  // parity
      // A first piece starts the frame afresh, dropping anything left from an unfinished one.
      if (p.first) building.clear();
      building.insert(building.end(), p.payload.begin(), p.payload.end());
      if (!p.last) continue;
      // The frame number is the first four bytes of the joined payload, so it is read after the
      // last piece has arrived.
      const uint32_t number = pktread::Le32(building, 0);
      if (number > 0) {
        EXPECT_EQ(c.lastPieceBytes, packet.size()) << "last piece of frame " << number;
      }
      frames[number] = building;
    }
  }
  ASSERT_GE(frames.size(), 12u) << "frames read whole from the link";
  for (const auto& [number, f] : frames) {
    if (number == 0) continue;  // the key frame is twice the size
    SCOPED_TRACE("frame " + std::to_string(number));
    ASSERT_EQ(c.frameBytes, f.size());
    for (size_t i = 4; i < 2086; ++i) ASSERT_EQ(static_cast<uint8_t>(number + i), f[i]) << "byte " << i;
    for (size_t i = 2086; i < f.size(); ++i) EXPECT_EQ(0, f[i]) << "padding byte " << i;
  }
  // Works both ways: with padding no record may be 16 bytes or less, and without it at least one
  // must be, which proves the chosen bitrate really produces the short piece.
  EXPECT_EQ(c.pad, shortPackets == 0) << shortPackets << " packets of 16 bytes or less";
}

// The last piece has 2 data bytes behind a 14-byte header, 16 in all. Padding adds one zero byte,
// making the packet 17 bytes and the frame 2087.
INSTANTIATE_TEST_SUITE_P(Padding, ShortPieceTest,
                         ::testing::Values(ShortPieceCase{true, 2087, 17}, ShortPieceCase{false, 2086, 16}),
                         [](const ::testing::TestParamInfo<ShortPieceCase>& info) {
                           return std::string(info.param.pad ? "PaddedTo17Bytes" : "Unpadded");
                         });

TEST_F(MediaTest, MediaLinkWithUnknownLinkIdIsClosed) {
  StartSim(90000);
  Conn link(sim_->MediaLinkPort());
  link.Send("SEVERNAME 5, " + std::to_string(linkId_ + 100) + "\r\n");
  EXPECT_TRUE(link.ClosedByPeer());
  EXPECT_EQ("", ctl_.ReadLine(200));  // no USER notice
}

TEST_F(MediaTest, EndingTheControlLinkStopsItsStreams) {
  StartSim(90000);
  Udp udp;
  const uint32_t word = qorsim::ChannelWord(11, 0);
  const int streamId = Assign(word, udp.port);
  EXPECT_FALSE(Capture(udp, 300, 100, streamId, word).empty());
  ctl_.Close();
  // No QUIT is sent and the keep-alive timeout is far off, so closing the control connection is
  // what ends the stream.
  ASSERT_TRUE(sim_->WaitUntil([&] { return !sim_->Streams()[0].running; }, 2000));
  Capture(udp, 100, 0, 0, 0);
  EXPECT_TRUE(Capture(udp, 300, 0, 0, 0).empty());
}

}  // namespace

namespace {

// G.711 A-law expansion, from the standard's segment table.
int ALawToLinear(uint8_t code) {
  // A-law inverts every other bit for transmission; this restores them before the fields are read.
  code ^= 0x55;
  int t = (code & 0x0F) << 4;
  const int seg = (code & 0x70) >> 4;
  if (seg == 0) {
    t += 8;
  } else {
    // Above segment 0 the value has an implied leading bit, 0x100, plus half a step, 8, to land
    // mid-interval. Code 0xAA becomes 0xFF: 240 + 264 = 504, shifted left by 6 is 32256, the
    // loudest value.
    t += 0x108;
    if (seg > 1) t <<= seg - 1;
  }
  return (code & 0x80) ? t : -t;
}

TEST_F(MediaTest, AudioTravelsInMultiUnitPacketsWithItsOwnSequence) {
  StartSim(90000);
  Udp udp;
  const uint32_t word = qorsim::ChannelWord(11, 0);
  const int streamId = Assign(word, udp.port);
  const auto packets = Capture(udp, 1000, 200, streamId, word);
  std::vector<std::string> video, audio;
  for (const auto& r : packets) ((r.bytes[1] & 0xFE) == 72 ? audio : video).push_back(r.bytes);
  // 25 video frames and 25 audio packets (40 ms each) per second.
  EXPECT_GE(video.size(), 12u);
  ASSERT_GE(audio.size(), 12u);
  EXPECT_LE(audio.size(), 40u);
  // Audio packets must not use up video sequence numbers: the video packets still count without
  // gaps after the audio is filtered out.
  for (size_t i = 0; i < video.size(); ++i) CheckPacket(video[i], 2, 6, i, 10, 12 + 640, 12 + 320);

  std::vector<int> samples;
  for (size_t i = 0; i < audio.size(); ++i) {
    const std::string& p = audio[i];
    EXPECT_EQ(72, static_cast<uint8_t>(p[1])) << "no marker on audio";
    EXPECT_EQ(i, Le16(p, 2)) << "audio sequence starts at 0 and counts on its own";
    EXPECT_EQ(p.size(), Le16(p, 8));
    ASSERT_EQ(2, p[12]) << "unit count";
    // The 12-byte header and the count byte come first, then two units of a 4-byte time word, a
    // 2-byte length and 160 samples: 345 bytes. At 8 kHz, 160 samples last 20 ms.
    ASSERT_EQ(13u + 2 * (6 + 160), p.size());
    uint32_t previous = 0;
    for (size_t u = 0, at = 13; u < 2; ++u) {
      const uint32_t tw = Le32(p, at);
      EXPECT_EQ(0x80000000u, tw & 0x80000000u) << "audio flag";
      EXPECT_EQ(3u, (tw >> 22) & 3) << "G.711 A-law";
      if (u == 1) {
        int64_t step = HourMs(tw) - HourMs(previous);
        if (step < 0) step += 3600000;
        EXPECT_EQ(20, step) << "units 20 ms apart";
      }
      previous = tw;
      ASSERT_EQ(160u, Le16(p, at + 4));
      for (size_t k = 0; k < 160; ++k) samples.push_back(ALawToLinear(static_cast<uint8_t>(p[at + 6 + k])));
      at += 6 + 160;
    }
  }
  // A 1 kHz tone at 8 kHz: period of 8 samples, loud and not clipped.
  int peak = 0;
  for (size_t k = 0; k + 8 < samples.size(); ++k) {
    // Samples are joined across units and packets, so a jump in the tone's phase at a boundary
    // shows up here as well as a wrong frequency.
    EXPECT_NEAR(samples[k], samples[k + 8], 300) << "sample " << k;
    peak = std::max(peak, std::abs(samples[k]));
  }
  EXPECT_GT(peak, 7000);
  EXPECT_LT(peak, 32000);
}

}  // namespace
