// One relay-mode receiver fed a 1080p-like camera stream: 30 frames/s at about 4 Mbit/s, each
// frame cut into 1042-byte pieces (1056-byte packets) plus an XOR parity piece. Measures
// packets per second from EmptyThisBuffer to release on one core (no worker: the benchmark
// thread parses, assembles and ticks), and the heap the receiver holds at steady state.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstring>
#include <vector>

#include "components/BufferPool.h"
#include "lumora/MediaDataRecord.h"
#include "log/PlayerLog.h"
#include "receiver/StreamReceiver.h"
#include "receiver/TimeWord.h"

namespace {

constexpr int kFps = 30;
constexpr size_t kFrameBytes = 4000000 / 8 / kFps;  // ~16.7 KB
constexpr size_t kPiece = 1042;
constexpr int kLatency = 1001;
constexpr int32_t kClockLeadMs = 5000;

using Packet = std::vector<uint8_t>;

void Put16(Packet& p, size_t at, uint32_t v) {
  p[at] = static_cast<uint8_t>(v);
  p[at + 1] = static_cast<uint8_t>(v >> 8);
}

Packet Header(int type, size_t total) {
  Packet p(total, 0);
  p[1] = static_cast<uint8_t>(type);
  Put16(p, 8, static_cast<uint32_t>(total));
  return p;
}

// The packets of one frame; sequence and time word are written when a packet is sent.
std::vector<Packet> FramePackets(uint8_t seed) {
  std::vector<Packet> out;
  Packet parity(kPiece, 0);
  size_t last = 0;
  for (size_t at = 0; at < kFrameBytes; at += kPiece) {
    const size_t n = std::min(kPiece, kFrameBytes - at);
    Packet p = Header(56, 14 + n);
    p[13] = at == 0 ? 1 : (at + n == kFrameBytes ? 2 : 0);
    for (size_t i = 0; i < n; ++i) {
      p[14 + i] = static_cast<uint8_t>(seed + at + i * 13);
      parity[i] ^= p[14 + i];
    }
    out.push_back(std::move(p));
    last = n;
  }
  Packet x = Header(60, 14 + kPiece);
  x[11] = static_cast<uint8_t>(out.size());
  Put16(x, 12, static_cast<uint32_t>(kPiece - last));
  std::memcpy(x.data() + 14, parity.data(), kPiece);
  out.push_back(std::move(x));
  return out;
}

struct Player {
  static int OnEvent(int internalEvent, void*, void* player) {
    if (internalEvent == kInternalData) ++static_cast<Player*>(player)->released;
    return 0;
  }
  static void OnBufferDone(MediaBuffer* buffer, void* player) {
    static_cast<Player*>(player)->pool.GiveBack(buffer);
  }

  BufferPool pool;
  ComponentCallbacks callbacks{&Player::OnEvent, &Player::OnBufferDone};
  int64_t released = 0;
};

class Camera {
 public:
  Camera() {
    for (int f = 0; f < kFps; ++f) frames_.push_back(FramePackets(static_cast<uint8_t>(f)));
  }

  // One frame's packets into the receiver, then one tick with the clock moved on 40 ms
  // (a 10 ms tick would mostly find nothing due).
  int64_t SendFrame(CStreamReceiver& rx, BufferPool& pool, uint32_t* local) {
    const std::vector<Packet>& packets = frames_[static_cast<size_t>(frame_ % kFps)];
    const uint32_t timeWord =
        timeword::AddOffset(timeword::Pack(0, 0, 0), static_cast<int32_t>(frame_ * 1000 / kFps));
    for (const Packet& p : packets) {
      MediaBuffer* b = pool.Take();
      std::memcpy(b->data, p.data(), p.size());
      b->data[2] = static_cast<uint8_t>(seq_);
      b->data[3] = static_cast<uint8_t>(seq_ >> 8);
      std::memcpy(b->data + 4, &timeWord, 4);  // little-endian host, as the wire
      b->length = static_cast<uint32_t>(p.size());
      ++seq_;
      if (rx.EmptyThisBuffer(b) != kMediaOk) {
        pool.GiveBack(b);
        continue;
      }
      rx.Process();
    }
    *local = timeword::AddOffset(timeWord, -kClockLeadMs);
    rx.Tick();
    ++frame_;
    return static_cast<int64_t>(packets.size());
  }

 private:
  std::vector<std::vector<Packet>> frames_;
  int64_t frame_ = 0;
  uint32_t seq_ = 0;
};

void Configure(CStreamReceiver& rx, Player& player, uint32_t* local) {
  rx.SetCallbacks(&player.callbacks, &player);
  rx.SetPool(&player.pool);
  uint8_t threaded = 0;
  rx.SetParameter(kParamThreaded, &threaded);
  int latency = kLatency;
  rx.SetParameter(kParamLatency, &latency);
  rx.SetLocalTimeSource([local] { return *local; });
  rx.SendCommand(kCmdLoad, 0);
}

void BM_RelayReceiverPackets(benchmark::State& state) {
  PlayerLogEnabled(0);  // the process-wide log is made outside the measurement
  // A player's own share: its pool of 256 packet buffers (the player object is small).
  const size_t heapEmpty = mallinfo2().uordblks;
  auto* stand = new Player;
  const size_t poolHeap = mallinfo2().uordblks - heapEmpty;
  delete stand;
  Player player;
  Camera camera;
  uint32_t local = 0;
  const size_t heapBefore = mallinfo2().uordblks;
  auto* rx = new CStreamReceiver;
  Configure(*rx, player, &local);
  // Three seconds of stream: the render list holds its steady ~1 s of frames.
  for (int f = 0; f < 3 * kFps; ++f) camera.SendFrame(*rx, player.pool, &local);
  const size_t heapSteady = mallinfo2().uordblks;

  int64_t packets = 0;
  const int64_t releasedBefore = player.released;
  for (auto _ : state) packets += camera.SendFrame(*rx, player.pool, &local);
  state.counters["packets/s"] = benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate);
  state.counters["frames_released"] = static_cast<double>(player.released - releasedBefore);
  state.counters["queued_frames"] = rx->QueuedFrames();
  state.counters["receiver_heap_bytes"] = static_cast<double>(heapSteady - heapBefore);
  state.counters["receiver_object_bytes"] = sizeof(CStreamReceiver);
  state.counters["player_pool_heap_bytes"] = static_cast<double>(poolHeap);
  state.counters["relay_player_bytes"] = static_cast<double>(heapSteady - heapBefore + poolHeap);
  delete rx;
}
BENCHMARK(BM_RelayReceiverPackets);

}  // namespace

BENCHMARK_MAIN();
