// Shared by the receiver tests: time words packed by hand, media packets built byte by byte,
// a Reed-Solomon parity encoder written from the encoder rule, and a harness that plays the
// player's part (pool, events, buffers handed back) around a CStreamReceiver.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "components/BufferPool.h"
#include "components/MediaComponent.h"
#include "lumora/MediaDataRecord.h"
#include "platform/os.h"
#include "receiver/StreamReceiver.h"

namespace rxtest {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kAudio = 0x80000000u;

// minutes:seconds.millis as a time word, with optional extra fields ORed in.
constexpr uint32_t Tw(uint32_t minutes, uint32_t seconds, uint32_t millis, uint32_t extra = 0) {
  return minutes << 24 | seconds << 16 | millis | extra;
}

// A time word plus ms, within the hour.
inline uint32_t TwPlus(uint32_t tw, int32_t ms) {
  int32_t total =
      static_cast<int32_t>(((tw >> 24) & 0x3F) * 60000 + ((tw >> 16) & 0x3F) * 1000 + (tw & 0x3FF)) + ms;
  total = ((total % 3600000) + 3600000) % 3600000;
  const uint32_t t = static_cast<uint32_t>(total);
  return (tw & 0xC0C0FC00u) | Tw(t / 60000, (t % 60000) / 1000, t % 1000);
}

inline void Put16(Bytes& p, size_t at, uint32_t v) {
  p[at] = static_cast<uint8_t>(v);
  p[at + 1] = static_cast<uint8_t>(v >> 8);
}

inline void Put32(Bytes& p, size_t at, uint32_t v) {
  Put16(p, at, v & 0xFFFF);
  Put16(p, at + 2, v >> 16);
}

// The 12-byte header every packet starts with; the total length goes to offset 8.
inline Bytes Header(int type, uint32_t seq, uint32_t timeWord, uint32_t dateWord, size_t total) {
  Bytes p(total, 0);
  p[0] = static_cast<uint8_t>(dateWord >> 16);
  p[1] = static_cast<uint8_t>(type);
  Put16(p, 2, seq & 0xFFFF);
  Put32(p, 4, timeWord);
  Put16(p, 8, static_cast<uint32_t>(total));
  p[10] = static_cast<uint8_t>(dateWord >> 8);
  p[11] = static_cast<uint8_t>(dateWord);
  return p;
}

inline Bytes WholeFrame(uint32_t seq, uint32_t timeWord, const Bytes& payload, bool marker = false,
                        uint32_t dateWord = 0) {
  Bytes p = Header(2 | (marker ? 1 : 0), seq, timeWord, dateWord, 12 + payload.size());
  std::memcpy(p.data() + 12, payload.data(), payload.size());
  return p;
}

// flags: 1 first piece, 2 last piece, 0 middle.
inline Bytes Piece(uint32_t seq, uint32_t timeWord, int flags, const uint8_t* payload, size_t n,
                   bool marker = false, uint32_t dateWord = 0) {
  Bytes p = Header(56 | (marker ? 1 : 0), seq, timeWord, dateWord, 14 + n);
  p[13] = static_cast<uint8_t>(flags);
  if (n > 0) std::memcpy(p.data() + 14, payload, n);
  return p;
}

// XOR of all pieces, each padded with zeros to the longest; byte 11 the piece count.
inline Bytes XorParity(uint32_t seq, uint32_t timeWord, const std::vector<Bytes>& pieces) {
  size_t longest = 0;
  for (const Bytes& b : pieces) longest = std::max(longest, b.size());
  Bytes x(longest, 0);
  for (const Bytes& b : pieces)
    for (size_t i = 0; i < b.size(); ++i) x[i] ^= b[i];
  Bytes p = Header(60, seq, timeWord, 0, 14 + longest);
  p[11] = static_cast<uint8_t>(pieces.size());
  Put16(p, 12, static_cast<uint32_t>(longest - pieces.back().size()));
  std::memcpy(p.data() + 14, x.data(), longest);
  return p;
}

// Audio frames in one multi-unit packet (type 72): time word (bit 31 clear on the wire),
// length, payload for each.
struct AudioUnit {
  uint32_t timeWord;
  Bytes payload;
};
inline Bytes AudioPacket(uint32_t seq, const std::vector<AudioUnit>& units, uint32_t dateWord = 0) {
  size_t total = 13;
  for (const AudioUnit& u : units) total += 6 + u.payload.size();
  Bytes p = Header(72, seq, 0, dateWord, total);
  p[12] = static_cast<uint8_t>(units.size());
  size_t at = 13;
  for (const AudioUnit& u : units) {
    Put32(p, at, u.timeWord);
    Put16(p, at + 4, static_cast<uint32_t>(u.payload.size()));
    std::memcpy(p.data() + at + 6, u.payload.data(), u.payload.size());
    at += 6 + u.payload.size();
  }
  return p;
}

// --- GF(2^8) over 1 + x^2 + x^3 + x^4 + x^8, bit by bit: no engine table is used. ---
inline uint8_t GfMul(uint8_t a, uint8_t b) {
  unsigned x = a, y = b, r = 0;
  while (y) {
    if (y & 1) r ^= x;
    y >>= 1;
    x <<= 1;
    if (x & 0x100) x ^= 0x11D;
  }
  return static_cast<uint8_t>(r);
}

inline uint8_t GfPow2(int e) {
  uint8_t r = 1;
  for (int i = 0; i < e % 255; ++i) r = GfMul(r, 2);
  return r;
}

constexpr size_t kSymbol = 1056;

// Type 62: parity q of the ten packets of a group, padded with 0xFF to the symbol size.
inline Bytes RsParity(uint32_t groupFirstSeq, int q, const std::vector<Bytes>& group) {
  Bytes parity(kSymbol, 0);
  for (size_t i = 0; i < group.size(); ++i) {
    const uint8_t c = GfPow2(static_cast<int>(i) * q);
    for (size_t b = 0; b < kSymbol; ++b) parity[b] ^= GfMul(c, b < group[i].size() ? group[i][b] : 0xFF);
  }
  Bytes p(12 + kSymbol, 0);
  p[1] = 62;
  Put16(p, 2, groupFirstSeq & 0xFFFF);
  p[11] = static_cast<uint8_t>(q);
  std::memcpy(p.data() + 12, parity.data(), kSymbol);
  return p;
}

// --- Process-wide tick source for tests. ---
inline std::atomic<uint32_t>& FakeTick() {
  static std::atomic<uint32_t> tick{0};
  return tick;
}
inline uint32_t ReadFakeTick() {
  return FakeTick().load();
}

class FakeTickScope {
 public:
  explicit FakeTickScope(uint32_t start) {
    FakeTick() = start;
    plat::SetTickSourceForTest(&ReadFakeTick);
  }
  ~FakeTickScope() { plat::SetTickSourceForTest(nullptr); }
  void Set(uint32_t t) { FakeTick() = t; }
  void Advance(uint32_t ms) { FakeTick() += ms; }
};

struct Released {
  uint32_t kind;
  Bytes data;
  uint32_t extra;
  uint32_t timeWord;
  uint32_t dateWord;
  uint32_t sequence;
};

// The player's side of one receiver: its pool, the events and the buffers handed back.
class Harness {
 public:
  explicit Harness(bool threaded = false) {
    callbacks_.event = &Harness::OnEvent;
    callbacks_.bufferDone = &Harness::OnBufferDone;
    rx.SetCallbacks(&callbacks_, this);
    rx.SetPool(&pool);
    uint8_t t = threaded ? 1 : 0;
    rx.SetParameter(kParamThreaded, &t);
    rx.SetLocalTimeSource([this] { return local.load(); });
    rx.SendCommand(kCmdLoad, 0);
  }

  void SetLatency(int ms) { rx.SetParameter(kParamLatency, &ms); }

  // Queues the packet in a pool buffer; without a worker it is processed at once.
  int Feed(const Bytes& packet) {
    MediaBuffer* b = pool.Take();
    std::memcpy(b->data, packet.data(), packet.size());
    b->length = static_cast<uint32_t>(packet.size());
    const int r = rx.EmptyThisBuffer(b);
    if (r != kMediaOk) {
      pool.GiveBack(b);
      return r;
    }
    if (!rx.IsThreaded()) {
      while (!rx.InputQueue().Empty()) rx.Process();
    }
    return r;
  }

  std::vector<Released> Frames() {
    std::lock_guard<std::mutex> g(lock_);
    return frames_;
  }
  int Events(int internalEvent) {
    std::lock_guard<std::mutex> g(lock_);
    int n = 0;
    for (int e : events_) n += e == internalEvent;
    return n;
  }
  std::vector<float> FrameRates() {
    std::lock_guard<std::mutex> g(lock_);
    return fps_;
  }
  void ClearEvents() {
    std::lock_guard<std::mutex> g(lock_);
    frames_.clear();
    events_.clear();
    fps_.clear();
  }

  BufferPool pool{32};
  std::atomic<int> buffersDone{0};
  std::atomic<uint32_t> local{Tw(10, 0, 0)};

 private:
  static int OnEvent(int internalEvent, void* data, void* player) {
    auto* h = static_cast<Harness*>(player);
    std::lock_guard<std::mutex> g(h->lock_);
    h->events_.push_back(internalEvent);
    if (internalEvent == kInternalData) {
      const auto* r = static_cast<const MediaDataRecord*>(data);
      const auto* bytes = static_cast<const uint8_t*>(r->data);
      h->frames_.push_back(
          {r->kind, Bytes(bytes, bytes + r->length), r->extra, r->timeWord, r->dateWord, r->sequence});
    } else if (internalEvent == kInternalFps) {
      h->fps_.push_back(*static_cast<const float*>(data));
    }
    return 0;
  }
  static void OnBufferDone(MediaBuffer* buffer, void* player) {
    auto* h = static_cast<Harness*>(player);
    h->pool.GiveBack(buffer);
    ++h->buffersDone;
  }

  ComponentCallbacks callbacks_;
  std::mutex lock_;
  std::vector<int> events_;
  std::vector<Released> frames_;
  std::vector<float> fps_;

 public:
  CStreamReceiver rx;  // last: destroyed first, while the pool and the recorders still exist
};

inline Bytes Payload(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

}  // namespace rxtest
