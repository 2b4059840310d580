// Reading back what a simulated camera sent: frames reassembled from captured packets (with the
// test's own Reed-Solomon and XOR repair), the camera's reference record, and outside tools
// (ffprobe/ffmpeg) run on files.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "packet_reader.h"
#include "qorserver/Simulator.h"
#include "sim_test_support.h"

namespace camtest {

using pktread::Bytes;

struct RefFrame {
  uint32_t number = 0;
  bool key = false;
  unsigned firstSeq = 0;
  uint32_t timeWord = 0;
  size_t length = 0;
  uint32_t crc = 0;
};

// The video lines of a reference frame list.
inline std::vector<RefFrame> ReadFrameList(const std::string& path) {
  std::vector<RefFrame> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] != 'V') continue;
    std::istringstream f(line.substr(1));
    RefFrame r;
    uint64_t index = 0;
    int key = 0;
    f >> index >> r.number >> key >> r.firstSeq >> std::hex >> r.timeWord >> std::dec >> r.length >>
        std::hex >> r.crc;
    r.key = key != 0;
    out.push_back(r);
  }
  return out;
}

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs a shell command and returns its standard output.
inline std::string Run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

struct Repair {
  int groups = 0;        // RS groups seen
  int rebuilt = 0;       // data packets rebuilt from RS parity
  int unrepairable = 0;  // groups with more losses than parity packets received
  int xorRebuilt = 0;    // pieces rebuilt from XOR parity
};

// Video packets by sequence (duplicates collapse), RS parity by (group start, q).
struct Capture {
  std::map<unsigned, Bytes> video;
  std::map<std::pair<unsigned, unsigned>, Bytes> parity;
  std::vector<Bytes> audio;
  int duplicates = 0;
};

inline Capture Sort(const std::vector<Bytes>& packets) {
  Capture c;
  for (const Bytes& p : packets) {
    if (p.size() < 12) continue;
    const int type = p[1] & 0xFE;
    if (type == 62) {
      c.parity[{pktread::Le16(p, 2), p[11]}] = p;
    } else if (type == 72 || type == 74) {
      c.audio.push_back(p);
    } else if (!c.video.emplace(pktread::Le16(p, 2), p).second) {
      ++c.duplicates;
    }
  }
  return c;
}

// Rebuilds lost data packets of every group from its RS parity (sequences below 65530 only).
inline Repair RepairWithRs(Capture* c) {
  Repair r;
  if (c->video.empty()) return r;
  const unsigned lastSeq = c->video.rbegin()->first;
  for (unsigned g = 0; g + 9 <= lastSeq; g += 10) {
    ++r.groups;
    std::vector<unsigned> missing;
    for (unsigned i = 0; i < 10; ++i) {
      if (!c->video.count(g + i)) missing.push_back(i);
    }
    if (missing.empty()) continue;
    std::vector<std::vector<uint8_t>> rows;
    std::vector<Bytes> rhs;
    for (unsigned i = 0; i < 10; ++i) {
      if (!c->video.count(g + i)) continue;
      std::vector<uint8_t> row(10, 0);
      row[i] = 1;
      rows.push_back(row);
      rhs.push_back(pktread::Padded(c->video[g + i]));
    }
    for (unsigned q = 10; q < 15 && rows.size() < 10; ++q) {
      auto it = c->parity.find({g, q});
      if (it == c->parity.end()) continue;
      std::vector<uint8_t> row(10);
      for (unsigned i = 0; i < 10; ++i) row[i] = pktread::GPow(2, static_cast<int>((i * q) % 255));
      rows.push_back(row);
      rhs.push_back(Bytes(it->second.begin() + 12, it->second.end()));
    }
    auto solved = pktread::Solve(rows, rhs);
    if (!solved) {
      ++r.unrepairable;
      continue;
    }
    for (unsigned i : missing) {
      Bytes p = (*solved)[i];
      const unsigned length = pktread::Le16(p, 8);
      if (length < 12 || length > 1056) {
        ADD_FAILURE() << "rebuilt packet " << g + i << " has length " << length;
        continue;
      }
      p.resize(length);
      c->video[g + i] = p;
      ++r.rebuilt;
    }
  }
  return r;
}

// Frames in sequence order, each keyed by its first sequence; frames with a hole (after XOR
// repair of one piece) are left out.
inline std::map<unsigned, Bytes> Reassemble(const Capture& c, Repair* repair) {
  std::map<unsigned, Bytes> frames;
  auto it = c.video.begin();
  while (it != c.video.end()) {
    const pktread::Parsed first = pktread::Parse(it->second);
    if (first.type != 56 && first.type != 60) {
      frames[first.seq] = first.payload;
      ++it;
      continue;
    }
    // The packets of one frame share its time word; walk while it holds.
    std::vector<pktread::Parsed> pieces;
    std::optional<pktread::Parsed> parity;
    unsigned expected = it->first;
    bool gap = false;
    unsigned missingAt = 0;
    int missing = 0;
    while (it != c.video.end()) {
      pktread::Parsed p = pktread::Parse(it->second);
      if (p.timeWord != first.timeWord || (p.type != 56 && p.type != 60)) break;
      while (expected < p.seq) {  // a hole inside the frame
        ++missing;
        missingAt = static_cast<unsigned>(pieces.size());
        gap = true;
        ++expected;
      }
      if (p.type == 60) {
        parity = p;
      } else {
        pieces.push_back(p);
      }
      ++expected;
      ++it;
    }
    const bool complete = !pieces.empty() && pieces.front().first && pieces.back().last && !gap;
    if (complete) {
      Bytes f;
      for (const auto& p : pieces) f.insert(f.end(), p.payload.begin(), p.payload.end());
      frames[pieces.front().seq] = f;
    } else if (missing == 1 && parity && parity->count == pieces.size() + 1 && !pieces.empty() &&
               pieces.front().first && pieces.back().last) {
      // One middle piece lost: XOR of the parity and every other piece.
      Bytes lost = parity->payload;
      for (const auto& p : pieces) {
        for (size_t b = 0; b < p.payload.size() && b < lost.size(); ++b) lost[b] ^= p.payload[b];
      }
      pktread::Parsed rebuilt;
      rebuilt.payload = lost;
      pieces.insert(pieces.begin() + missingAt, rebuilt);
      Bytes f;
      for (const auto& p : pieces) f.insert(f.end(), p.payload.begin(), p.payload.end());
      frames[pieces.front().seq] = f;
      if (repair) ++repair->xorRebuilt;
    }
  }
  return frames;
}

inline std::string TempDir(const std::string& name) {
  std::string dir = ::testing::TempDir() + "qorsim_" + name + "_" + std::to_string(getpid());
  mkdir(dir.c_str(), 0755);
  return dir;
}

inline std::vector<Bytes> AsBytes(const std::vector<simtest::Received>& got) {
  std::vector<Bytes> out;
  for (const auto& r : got) out.emplace_back(r.bytes.begin(), r.bytes.end());
  return out;
}

// User admin (password secret), group 1 and one camera, id 10, with the given channels.
inline qorsim::SimConfig OneCameraConfig(const std::vector<qorsim::ChannelConfig>& channels) {
  qorsim::SimConfig cfg;
  cfg.users = {{"admin", "secret"}};
  cfg.groups = {{1, "G", "", 0}};
  qorsim::CameraConfig cam;
  cam.id = 10;
  cam.groupId = 1;
  cam.name = "Cam";
  cam.channels = channels;
  cfg.cameras = {cam};
  return cfg;
}

// A simulator with one camera (id 10) whose channels are given, and a logged-in session.
class CameraTest : public ::testing::Test {
 protected:
  void Start(const std::vector<qorsim::ChannelConfig>& channels) {
    sim_ = std::make_unique<qorsim::Simulator>(OneCameraConfig(channels));
    std::string error;
    ASSERT_TRUE(sim_->Start(&error)) << error;
    ASSERT_TRUE(ctl_.Open(sim_->ControlPort()));
    ASSERT_GT(simtest::Login(ctl_, "admin", "secret"), 0);
  }
  // Assigns channel ch to udp; returns the stream id.
  int Assign(int ch, simtest::Udp& udp) {
    return simtest::AssignStream(ctl_, qorsim::ChannelWord(10, ch), udp.port);
  }
  // Captures what an assigned stream sends for ms, keeping it alive.
  std::vector<Bytes> Capture(int ch, int streamId, simtest::Udp& udp, int ms) {
    return AsBytes(
        simtest::CaptureUdp(udp, sim_->UdpMediaPort(), ms, 1000, streamId, qorsim::ChannelWord(10, ch)));
  }
  qorsim::StreamInfo Info(int ch) {
    for (const auto& s : sim_->Streams()) {
      if (s.channelWord == qorsim::ChannelWord(10, ch)) return s;
    }
    return {};
  }

  std::unique_ptr<qorsim::Simulator> sim_;
  simtest::Conn ctl_;
};

inline qorsim::ChannelConfig Channel(int id, qorsim::VideoCodec codec, int resolutionClass, int kbps) {
  qorsim::ChannelConfig ch;
  ch.id = id;
  ch.name = "ch" + std::to_string(id);
  ch.codec = codec;
  qorsim::SetResolutionClass(&ch, resolutionClass);
  ch.fps = 25;
  ch.bitrateKbps = kbps;
  ch.keyFrameInterval = 25;
  return ch;
}

inline void EnlargeReceiveBuffer(const simtest::Udp& udp) {
  const int size = 8 << 20;
  setsockopt(udp.fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
}

// Everything still queued on the socket (the camera has stopped).
inline void Drain(const simtest::Udp& udp, std::vector<Bytes>* out) {
  for (;;) {
    const std::string d = udp.Recv(200);
    if (d.empty()) return;
    out->emplace_back(d.begin(), d.end());
  }
}

}  // namespace camtest
