// Camera faults and run-time changes as a client sees them on the wire: loss, reordering,
// duplication and whole-frame loss measured over thousands of packets; a clock jump, a
// resolution change and a codec switch mid-stream; a looped stream; audio codecs; an encoder
// that cannot start.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "camera_test_support.h"
#include "qorserver/Simulator.h"

namespace {

using camtest::Bytes;
using camtest::CameraTest;
using camtest::Channel;
using simtest::Udp;

// Synthetic 40-piece frames at 60 fps: about 2,400 packets a second.
qorsim::ChannelConfig Busy(int id) {
  // 20,000 kbit/s over 60 frames is about 41,700 bytes a frame, or a little over 1,000 bytes in
  // each of the 40 pieces.
  qorsim::ChannelConfig ch;
  ch.id = id;
  ch.name = "busy" + std::to_string(id);
  ch.source = qorsim::VideoSource::kSynthetic;
  ch.fps = 60;
  ch.bitrateKbps = 20000;
  ch.keyFrameInterval = 1000;
  return ch;
}

// One received packet, reduced to what the fault measurements need.
struct Arrival {
  unsigned seq;
  int64_t atMs;
  uint32_t timeWord;
  // The type byte with its marker bit cleared.
  int type;
};

// Keeps the arrival order and any duplicates, since the tests below measure both.
std::vector<Arrival> VideoArrivals(const std::vector<simtest::Received>& got) {
  std::vector<Arrival> out;
  for (const auto& r : got) {
    const Bytes p(r.bytes.begin(), r.bytes.end());
    const int type = p[1] & 0xFE;
    // Audio packets (72) count their own sequence, and Reed-Solomon parity (62) carries the number
    // of the first packet of its group. Either would fill a real gap or look like a duplicate if
    // it were counted with the video.
    if (type == 62 || type == 72) continue;
    out.push_back({pktread::Le16(p, 2), r.atMs, pktread::Le32(p, 4), type});
  }
  return out;
}

// Each channel has a single kind of fault, so the four measurements don't disturb each other even
// though the channels run at the same time.
TEST_F(CameraTest, PacketFaultsMeasuredOnTheWire) {
  auto loss = Busy(0);
  loss.faults.lossPercent = 10;
  auto reorder = Busy(1);
  reorder.faults.reorderPercent = 30;
  reorder.faults.reorderWindowMs = 50;
  auto dup = Busy(2);
  dup.faults.duplicatePercent = 5;
  auto frames = Busy(3);
  frames.faults.frameLossPercent = 20;
  Start({loss, reorder, dup, frames});
  Udp udp[4];
  int ids[4];
  for (int i = 0; i < 4; ++i) {
    // A packet dropped by a full socket buffer would be counted as one the camera lost.
    camtest::EnlargeReceiveBuffer(udp[i]);
    ids[i] = Assign(i, udp[i]);
  }
  std::vector<simtest::Received> got[4];
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    // The index is captured by value because the loop changes it while the threads run. Each
    // thread writes only its own element of got, so no lock is needed.
    threads.emplace_back([&, i] {
      got[i] =
          simtest::CaptureUdp(udp[i], sim_->UdpMediaPort(), 5000, 1000, ids[i], qorsim::ChannelWord(10, i));
    });
  }
  for (auto& t : threads) t.join();

  {  // Loss: missing sequence numbers over at least 10,000 packets.
    const auto a = VideoArrivals(got[0]);
    std::set<unsigned> seqs;
    for (const auto& x : a) seqs.insert(x.seq);
    // Numbering starts at 0, so the highest number seen plus one is the count sent. This holds as
    // long as the 16-bit sequence does not wrap, which at 2,400 packets a second takes about 27
    // seconds.
    const unsigned sent = *seqs.rbegin() + 1;
    ASSERT_GE(sent, 10000u);
    // With 12,000 sent and 10,800 different numbers received, the loss comes out as 10 %. Using a
    // set keeps a repeated packet from hiding a lost one.
    EXPECT_NEAR(10.0, 100.0 * (sent - seqs.size()) / sent, 1.0) << sent << " packets sent";
  }
  {  // Reordering: nothing lost, some overtaken, none later than the window after an overtaker.
    const auto a = VideoArrivals(got[1]);
    std::map<unsigned, int64_t> firstHigherAt;  // per sequence: when a higher one arrived first
    unsigned highest = 0;
    int64_t highestAt = 0;
    int overtaken = 0;
    int64_t worstLag = 0;
    std::set<unsigned> seqs;
    for (const auto& x : a) {
      seqs.insert(x.seq);
      // A packet counts as overtaken when a higher number has already arrived. Its lag runs from
      // the arrival of the highest number so far.
      if (!seqs.empty() && x.seq < highest) {
        ++overtaken;
        worstLag = std::max(worstLag, x.atMs - highestAt);
      } else {
        highest = x.seq;
        highestAt = x.atMs;
      }
    }
    // The slack of 200 in the next check covers the window: 50 ms at 2,400 packets a second is
    // about 120 packets still held.
    const unsigned sent = *seqs.rbegin() + 1;
    // The tail may still be held when the capture ends.
    EXPECT_GE(seqs.size() + 200, sent) << "reordering loses nothing";
    // The bar is well under the 30 % configured, because a delayed packet is only seen as
    // overtaken if a later one gets out before it.
    EXPECT_GT(overtaken, static_cast<int>(sent) / 10);
    // The window bounds how long a packet is held; allow for scheduling on a busy machine.
    EXPECT_LE(worstLag, 50 + 60);
  }
  {  // Duplication.
    const auto a = VideoArrivals(got[2]);
    std::set<unsigned> seqs;
    for (const auto& x : a) seqs.insert(x.seq);
    // Arrivals minus different numbers gives the extra copies: 12,600 arrivals of 12,000 numbers
    // is 5 %.
    EXPECT_NEAR(5.0, 100.0 * static_cast<double>(a.size() - seqs.size()) / static_cast<double>(seqs.size()),
                1.0);
  }
  {  // Whole frames: every frame that arrives is complete; about a fifth never arrive.
    const auto a = VideoArrivals(got[3]);
    // All packets of a frame carry the same time word, so it serves as the frame's key.
    std::map<uint32_t, std::set<unsigned>> byFrame;
    for (const auto& x : a) byFrame[x.timeWord].insert(x.seq);
    unsigned lastSeq = 0;
    for (const auto& [tw, seqs] : byFrame) {
      // Numbers 80 to 119 span 40 and must be 40 packets; a missing one in between makes the set
      // smaller than the span.
      EXPECT_EQ(*seqs.rbegin() - *seqs.begin() + 1, seqs.size()) << "a frame arrived with a hole";
      lastSeq = std::max(lastSeq, *seqs.rbegin());
    }
    // Dropped frames still use up their sequence numbers, so a last number of 11,999 means 300
    // frames of 40 pieces were sent; 240 arriving gives 20 %. The tolerance is wider than for
    // packets because chance alone moves a share of a few hundred frames by a couple of points.
    const double framesSent = (lastSeq + 1) / 40.0;
    EXPECT_NEAR(20.0, 100.0 * (1.0 - static_cast<double>(byFrame.size()) / framesSent), 5.0);
  }
}

// Frames of a capture in order, with the time word of their first packet.
std::vector<std::pair<uint32_t, Bytes>> FramesWithTime(const std::vector<Bytes>& got) {
  camtest::Capture c = camtest::Sort(got);
  std::vector<std::pair<uint32_t, Bytes>> out;
  // Reassembled frames are keyed by the sequence of their first packet, so they come out in
  // sending order and the key also finds the packet whose time word is read.
  for (auto& [seq, f] : camtest::Reassemble(c, nullptr)) out.emplace_back(pktread::Le32(c.video[seq], 4), f);
  return out;
}

// Milliseconds since the start of the hour, as the time word has no hour: 0x25AD77E7 gives 37
// minutes, 45 seconds and 999 ms, or 2,265,999. Callers must handle the return to zero at the full
// hour.
int64_t HourMs(uint32_t tw) {
  return (tw & 0x3FF) + ((tw >> 16) & 0x3F) * 1000 + ((tw >> 24) & 0x3F) * 60000;
}

// The first NAL unit type of an Annex B frame (H.264 when h265 is false).
int FirstNalType(const Bytes& f, bool h265) {
  // A start code is 00 00 01 or 00 00 00 01, so a 1 in the third byte tells the short form from
  // the long one.
  size_t at = f.size() > 3 && f[2] == 1 ? 3 : 4;
  if (at >= f.size()) return -1;
  // H.264 keeps the type in the low 5 bits of the first byte (0x67 gives 7), H.265 in the 6 bits
  // above the lowest (0x40 gives 32).
  return h265 ? (f[at] >> 1) & 0x3F : f[at] & 0x1F;
}

TEST_F(CameraTest, ClockJumpResolutionChangeAndCodecSwitchMidStream) {
  auto ch = Channel(0, qorsim::VideoCodec::kH264, 1, 256);
  // With regular key frames 50 frames apart, one at a switch point comes from the change itself,
  // save by coincidence.
  ch.keyFrameInterval = 50;
  Start({ch});
  Udp udp;
  const int id = Assign(0, udp);
  const uint32_t word = qorsim::ChannelWord(10, 0);
  std::string error;
  auto before = Capture(0, id, udp, 600);
  ASSERT_TRUE(sim_->JumpClock(word, 120000, &error)) << error;
  ASSERT_TRUE(sim_->ChangeResolution(word, 352, 288, &error)) << error;
  auto middle = Capture(0, id, udp, 600);
  ASSERT_TRUE(sim_->SwitchCodec(word, qorsim::VideoCodec::kH265, &error)) << error;
  auto after = Capture(0, id, udp, 600);

  // A change applies from the next frame the camera makes; one already being made may still
  // arrive in the next capture, so the checks look for the switch points in the whole run.
  std::vector<std::pair<uint32_t, Bytes>> frames;
  // The three captures are joined into one run so that the last frame of one is also compared with
  // the first of the next, where a switch may fall.
  for (const auto* part : {&before, &middle, &after}) {
    const auto f = FramesWithTime(*part);
    ASSERT_GT(f.size(), 5u);
    frames.insert(frames.end(), f.begin(), f.end());
  }
  int jumps = 0, classSwitches = 0, codecSwitches = 0;
  for (size_t i = 1; i < frames.size(); ++i) {
    const uint32_t tw = frames[i].first, prev = frames[i - 1].first;
    int64_t step = HourMs(tw) - HourMs(prev);
    // Crossing the full hour makes the step negative: from 59:59.900 to 00:00.100 it is
    // -3,599,800, and adding an hour gives the true 200 ms.
    if (step < 0) step += 3600000;
    // Ordinary steps, even across the gap between two captures, are expected to stay under a
    // second, so anything longer is taken for the jump.
    if (step > 1000) {
      ++jumps;
      EXPECT_GT(step, 120000) << "the clock moved two minutes ahead";
      EXPECT_LT(step, 121500);
    }
    // Bits 13-15 are the resolution class; bits 22-23, compared further down, are the codec.
    if (((tw >> 13) & 7) != ((prev >> 13) & 7)) {
      ++classSwitches;
      // Resolution class 1 (176x144) became 3 (352x288) with a key frame that starts with its SPS.
      EXPECT_EQ(1u, (prev >> 13) & 7);
      EXPECT_EQ(3u, (tw >> 13) & 7);
      EXPECT_EQ(2u, (tw >> 22) & 3) << "still H.264";
      EXPECT_EQ(7, FirstNalType(frames[i].second, false)) << "SPS first";
    }
    if (((tw >> 22) & 3) != ((prev >> 22) & 3)) {
      ++codecSwitches;
      // The codec bits say H.265 and the first frame opens with its VPS.
      EXPECT_EQ(2u, (prev >> 22) & 3);
      EXPECT_EQ(1u, (tw >> 22) & 3);
      EXPECT_EQ(32, FirstNalType(frames[i].second, true)) << "VPS first";
    }
  }
  // Exactly one of each: a change must take hold once and stay, and must not undo or repeat
  // another.
  EXPECT_EQ(1, jumps);
  EXPECT_EQ(1, classSwitches);
  EXPECT_EQ(1, codecSwitches);
  // Bad changes are refused with a reason and leave the stream alone.
  EXPECT_FALSE(sim_->ChangeResolution(word, 8192, 8192, &error));
  EXPECT_FALSE(error.empty());
  // Only channel 0 was started, so channel 3 is a valid word for a camera that doesn't exist.
  EXPECT_FALSE(sim_->JumpClock(qorsim::ChannelWord(10, 3), 1000, &error));
  EXPECT_NE(std::string::npos, error.find("no camera channel 10/3")) << error;
}

TEST_F(CameraTest, LoopedStreamRepeatsItsFramesWithFreshTimeWords) {
  const std::string dir = camtest::TempDir("loop");
  auto ch = Channel(0, qorsim::VideoCodec::kH264, 1, 128);
  ch.source = qorsim::VideoSource::kLoop;
  // One second at 10 fps makes a loop of 10 frames, which is where the 10s below come from.
  ch.loopSeconds = 1;
  ch.fps = 10;
  ch.keyFrameInterval = 5;
  ch.referenceDir = dir;
  Start({ch});
  Udp udp;
  const int id = Assign(0, udp);
  auto got = Capture(0, id, udp, 2600);
  const std::string base = Info(0).referenceBase;
  // The cameras are stopped before the files are read, so the list is no longer growing.
  sim_->Stop();
  const auto list = camtest::ReadFrameList(base + ".frames.txt");
  ASSERT_GE(list.size(), 20u);
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(i % 10, list[i].number) << "ten frames, looped";
    if (i > 0) {
      int64_t step = HourMs(list[i].timeWord) - HourMs(list[i - 1].timeWord);
      if (step < 0) step += 3600000;
      // At 10 fps the frames are 100 ms apart; the 30 ms allow for uneven scheduling.
      EXPECT_NEAR(100, step, 30) << "fresh time words every frame";
    }
    if (i >= 10) {
      EXPECT_EQ(list[i - 10].crc, list[i].crc) << "the same encoded frame again";
    }
  }
  const auto frames = FramesWithTime(got);
  ASSERT_GE(frames.size(), 20u);
  // The same check on the wire: frames ten apart are one loop apart wherever in the loop the
  // capture began.
  EXPECT_EQ(frames[0].second, frames[10].second);
}

TEST_F(CameraTest, AudioCodecsTravelInMultiUnitPacketsMatchingTheReference) {
  const std::string dir = camtest::TempDir("audio");
  struct Case {
    qorsim::AudioCodec codec;
    int rate;
    const char* ext;
  };
  const Case cases[] = {{qorsim::AudioCodec::kAac, 16000, ".aac"},
                        {qorsim::AudioCodec::kAmr, 8000, ".amr"},
                        {qorsim::AudioCodec::kG711A, 8000, ".alaw"}};
  std::vector<qorsim::ChannelConfig> channels;
  for (int i = 0; i < 3; ++i) {
    auto ch = Busy(i);
    ch.fps = 5;
    // 16 kbit/s at 5 fps leaves about 400 bytes a frame, so video takes little of the traffic.
    ch.bitrateKbps = 16;
    ch.audioCodec = cases[i].codec;
    ch.audioSampleRate = cases[i].rate;
    ch.audioUnitsPerPacket = 3;
    ch.referenceDir = dir;
    channels.push_back(ch);
  }
  Start(channels);
  Udp udp[3];
  int ids[3];
  for (int i = 0; i < 3; ++i) ids[i] = Assign(i, udp[i]);
  std::vector<Bytes> got[3];
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) threads.emplace_back([&, i] { got[i] = Capture(i, ids[i], udp[i], 1500); });
  for (auto& t : threads) t.join();
  std::string bases[3];
  for (int i = 0; i < 3; ++i) bases[i] = Info(i).referenceBase;
  sim_->Stop();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(cases[i].ext);
    Bytes units;
    // Starts again for each channel and goes up only for audio packets, so a lost or reordered one
    // fails the check below.
    unsigned expectSeq = 0;
    for (const Bytes& p : got[i]) {
      if ((p[1] & 0xFE) != 72) continue;
      EXPECT_EQ(expectSeq++, pktread::Le16(p, 2)) << "audio numbers its own packets";
      ASSERT_GE(p.size(), 13u);
      // Byte 12 is the unit count and the units start at 13. Each is a 4-byte time word, a 2-byte
      // length and the data, so three units of 32 bytes end at 13 + 3 * 38 = 127.
      size_t at = 13;
      for (int u = 0; u < p[12]; ++u) {
        ASSERT_LE(at + 6, p.size());
        const uint32_t tw = pktread::Le32(p, at);
        EXPECT_EQ(0x80000000u, tw & 0x80000000u);
        // These are the bits that hold the video codec in a video packet; with the audio bit set
        // they hold the audio codec.
        EXPECT_EQ(static_cast<unsigned>(cases[i].codec), (tw >> 22) & 3);
        const size_t n = pktread::Le16(p, at + 4);
        ASSERT_LE(at + 6 + n, p.size());
        units.insert(units.end(), p.begin() + static_cast<long>(at + 6),
                     p.begin() + static_cast<long>(at + 6 + n));
        at += 6 + n;
      }
      EXPECT_EQ(p.size(), at) << "units fill the packet";
    }
    ASSERT_GT(units.size(), 100u);
    Bytes ref = camtest::ReadFile(bases[i] + cases[i].ext);
    if (cases[i].codec == qorsim::AudioCodec::kAmr) {
      ASSERT_GT(ref.size(), 6u);
      // The file signature belongs to the recording only and is never sent, so it is removed
      // before comparing.
      ref.erase(ref.begin(), ref.begin() + 6);  // "#!AMR\n"
      EXPECT_EQ(0x3C, units[0]) << "12.2 kbit/s frame header";
    }
    if (cases[i].codec == qorsim::AudioCodec::kAac) {
      EXPECT_EQ(0xFF, units[0]);
      // The mask skips the MPEG version bit and the bit that says there is no checksum, so F0, F1,
      // F8 and F9 all pass.
      EXPECT_EQ(0xF0, units[1] & 0xF6) << "ADTS sync word";
    }
    // The recording may run past the end of the capture, so the received units need only match its
    // beginning. The size check must come first, because std::equal takes its length from units
    // and would read past a shorter ref.
    ASSERT_LE(units.size(), ref.size());
    EXPECT_TRUE(std::equal(units.begin(), units.end(), ref.begin())) << "units are the recorded frames";
  }
}

TEST_F(CameraTest, AChannelWhoseEncoderCannotStartSaysWhyAndTheOthersStream) {
  auto broken = Busy(0);
  broken.audioCodec = qorsim::AudioCodec::kG7231;
  auto fine = Busy(1);
  Start({broken, fine});
  Udp a, b;
  const int ida = Assign(0, a), idb = Assign(1, b);
  const auto gotB = Capture(1, idb, b, 500);
  // Channel 0 must send nothing at all: the audio encoder that can't start holds back its video
  // too.
  const auto gotA = Capture(0, ida, a, 300);
  EXPECT_TRUE(gotA.empty());
  EXPECT_GT(gotB.size(), 100u);
  EXPECT_NE(std::string::npos, Info(0).error.find("G.723.1")) << Info(0).error;
  EXPECT_TRUE(Info(1).error.empty());
}

TEST(CameraControlPort, CommandsReachTheChannelOrSayWhyNot) {
  qorsim::SimConfig cfg = simtest::SmallConfig();
  qorsim::Simulator sim(cfg);
  std::string error;
  ASSERT_TRUE(sim.Start(&error)) << error;
  qorsim::ControlPort port(&sim);
  // All commands run in this order on one simulator, so each one meets the state left by those
  // before it. Answers are compared as prefixes, and a bare "ERR " accepts any reason.
  const std::pair<const char*, const char*> cases[] = {
      {"camera 10 0 faults lossPercent=5 reorderWindowMs=50", "OK"},
      {"camera 10 0 faults off", "OK"},
      {"camera 10 0 faults loss=5", "ERR "},
      {"camera 10 0 faults lossPercent=101", "ERR lossPercent: must be 0..100"},
      {"camera 10 9 faults lossPercent=1", "ERR no camera channel 10/9"},
      {"camera 10 0 lose packets 5", "OK"},
      {"camera 10 0 lose frames 2", "OK"},
      {"camera 10 0 lose bytes 2", "ERR usage"},
      {"camera 10 0 clock -5000", "OK"},
      {"camera 10 0 codec vp9", "ERR unknown codec \"vp9\""},
      {"camera 10 0 codec h265", "OK"},
      {"camera 10 0 resolution 704x576", "OK"},
      {"camera 10 0 resolution big", "ERR usage"},
      {"camera 10 0 reference off", "OK"},
      {"camera 10", "ERR usage"},
  };
  for (const auto& [command, answer] : cases) {
    // The failure text runs the command a second time, but it is only evaluated when the check has
    // failed.
    EXPECT_EQ(0u, port.Execute(command).rfind(answer, 0)) << command << " -> " << port.Execute(command);
  }
}

}  // namespace
