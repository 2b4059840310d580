// The stream receiver under arbitrary packet streams, ticks, local clock readings, latencies
// and flushes: every released frame is readable, every packet buffer comes back, and a flush
// leaves no assembled frame behind.
// Input: operations, each one byte followed by its arguments:
//   op & 3 = 0, 1: a packet (16-bit length, bytes);
//   op & 3 = 2:    a tick (one byte: ms to advance the tick, four bytes: local time word);
//   op & 3 = 3:    control (one byte: 0 latency from two more bytes, 1 flush, 2 a full report
//                  period of ticks, 3 speaker toggle).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "components/BufferPool.h"
#include "lumora/MediaDataRecord.h"
#include "platform/os.h"
#include "receiver/StreamReceiver.h"

namespace {

constexpr int kMaxStepsPerPacket = 4096;  // rebuilt packets may feed further decodes

uint32_t g_tick = 0;
uint32_t g_local = 0;
uint32_t ReadTick() {
  return g_tick;
}

struct Player {
  static int OnEvent(int internalEvent, void* data, void*) {
    if (internalEvent == kInternalData) {
      const auto* r = static_cast<const MediaDataRecord*>(data);
      if (r->kind != kDataVideoFrame && r->kind != kDataAudioFrame) __builtin_trap();
      const auto* bytes = static_cast<const uint8_t*>(r->data);
      uint32_t sum = 0;
      for (uint32_t i = 0; i < r->length; ++i) sum += bytes[i];
      sink = sink + sum;
    }
    return 0;
  }
  static void OnBufferDone(MediaBuffer* buffer, void* player) {
    static_cast<Player*>(player)->pool.GiveBack(buffer);
  }

  static inline volatile uint32_t sink = 0;
  BufferPool pool{8};
  ComponentCallbacks callbacks{&Player::OnEvent, &Player::OnBufferDone};
};

uint32_t Le(const uint8_t* p, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 18) return 0;
  static const bool tickInstalled = [] {
    plat::SetTickSourceForTest(&ReadTick);
    return true;
  }();
  (void)tickInstalled;
  g_tick = 1000;
  g_local = 0;

  Player player;
  {
    CStreamReceiver rx;
    rx.SetCallbacks(&player.callbacks, &player);
    rx.SetPool(&player.pool);
    uint8_t threaded = 0;
    rx.SetParameter(kParamThreaded, &threaded);
    rx.SetLocalTimeSource([] { return g_local; });
    rx.SendCommand(kCmdLoad, 0);
    bool speaker = true;

    size_t at = 0;
    while (at < size) {
      const uint8_t op = data[at++];
      switch (op & 3) {
        case 0:
        case 1: {
          if (at + 2 > size) {
            at = size;
            break;
          }
          const size_t length = std::min<size_t>({Le(data + at, 2), size - at - 2, player.pool.BufferSize()});
          at += 2;
          MediaBuffer* b = player.pool.Take();
          std::memcpy(b->data, data + at, length);
          b->length = static_cast<uint32_t>(length);
          at += length;
          if (rx.EmptyThisBuffer(b) != kMediaOk) {
            player.pool.GiveBack(b);
            break;
          }
          for (int i = 0; i < kMaxStepsPerPacket && !rx.InputQueue().Empty(); ++i) rx.Process();
          break;
        }
        case 2:
          if (at + 5 > size) {
            at = size;
            break;
          }
          g_tick += data[at];
          g_local = Le(data + at + 1, 4);
          at += 5;
          rx.Tick();
          break;
        default: {
          if (at + 1 > size) {
            at = size;
            break;
          }
          const uint8_t what = data[at++];
          if (what % 4 == 0) {
            if (at + 2 > size) {
              at = size;
              break;
            }
            int latency = static_cast<int16_t>(Le(data + at, 2));
            at += 2;
            rx.SetParameter(kParamLatency, &latency);
          } else if (what % 4 == 1) {
            rx.SendCommand(kCmdReset, 0);
            if (rx.QueuedFrames() != 0 || rx.AssembledFramesOut() != 0) __builtin_trap();
          } else if (what % 4 == 2) {
            for (int i = 0; i < CStreamReceiver::kTicksPerReport; ++i) {
              g_tick += 10;
              rx.Tick();
            }
          } else {
            speaker = !speaker;
            rx.SetSpeaker(speaker);
          }
          break;
        }
      }
    }
    rx.SendCommand(kCmdReset, 0);
    if (rx.AssembledFramesOut() != 0) __builtin_trap();
  }
  // The receiver gave back every packet buffer: those queued, those held by frames under
  // assembly and those it rebuilt.
  if (player.pool.FreeCount() != player.pool.MadeCount()) __builtin_trap();
  return 0;
}
