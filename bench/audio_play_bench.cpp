// What one player's sound costs: each codec's frame decoding on one core (how many times faster
// than real time), and the decoder with the renderer playing a stream in real time into SDL's
// dummy driver (process CPU per second of sound). Frames come from the simulator's encoders:
// A-law and AMR-NB at 8 kHz, AAC at 16 kHz mono and 48 kHz stereo.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/AudioCodec.h"
#include "audio/AudioDecoder.h"
#include "audio/AudioRenderer.h"
#include "media/AudioEncoder.h"

namespace {

struct Stream {
  const char* name;
  int codecId;
  qorsim::AudioFormat format;
};

const Stream kStreams[] = {
    {"alaw", kAudioAlaw, {qorsim::AudioCodec::kG711A, 8000, 1, 0, qorsim::AudioSignal::kSpeech}},
    {"amr", kAudioAmr, {qorsim::AudioCodec::kAmr, 8000, 1, 0, qorsim::AudioSignal::kSpeech}},
    {"aac16k", kAudioAac, {qorsim::AudioCodec::kAac, 16000, 1, 32, qorsim::AudioSignal::kSpeech}},
    {"aac48k_stereo", kAudioAac, {qorsim::AudioCodec::kAac, 48000, 2, 128, qorsim::AudioSignal::kSpeech}},
};

struct EncodedStream {
  std::vector<std::vector<uint8_t>> frames;
  double seconds = 0;
};

EncodedStream Encode(const Stream& s, double seconds) {
  EncodedStream out;
  std::string error;
  auto encoder = qorsim::OpenAudioEncoder(s.format, &error);
  if (!encoder) {
    std::fprintf(stderr, "%s: %s\n", s.name, error.c_str());
    std::exit(1);
  }
  while (out.seconds < seconds) {
    qorsim::EncodedFrame f;
    if (!encoder->Next(&f, &error)) {
      std::fprintf(stderr, "%s: %s\n", s.name, error.c_str());
      std::exit(1);
    }
    out.frames.emplace_back(f.bytes.begin(), f.bytes.end());
    out.seconds += encoder->FrameDurationUs() / 1e6;
  }
  return out;
}

std::unique_ptr<AudioCodec> MakeCodec(int id) {
  switch (id) {
    case kAudioAmr:
      return MakeAmrCodec();
    case kAudioAac:
      return MakeAacCodec();
    default:
      return MakeAlawCodec();
  }
}

double ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Frame decoding alone, as fast as one core goes.
void BM_Decode(benchmark::State& state) {
  const Stream& s = kStreams[state.range(0)];
  state.SetLabel(s.name);
  const EncodedStream stream = Encode(s, 10);
  auto codec = MakeCodec(s.codecId);
  codec->Open();
  std::vector<int16_t> pcm(AudioCodec::kMaxFrameSamples);
  PcmFormat format;
  for (auto _ : state) {
    for (const auto& f : stream.frames)
      benchmark::DoNotOptimize(codec->Decode(f.data(), static_cast<uint32_t>(f.size()), pcm.data(), &format));
  }
  codec->Close();
  const double audio = stream.seconds * static_cast<double>(state.iterations());
  // Seconds of sound decoded per second: how many times faster than real time.
  state.counters["x_realtime"] = benchmark::Counter(audio, benchmark::Counter::kIsRate);
}

// Gives the frames back; the decoder frees nothing it did not make.
class FrameReturn : public CMediaComponent {
 public:
  int ReturnBuffer(MediaBuffer*) override { return kMediaOk; }
};

// One stream through the decoder and the renderer in real time, frames fed at their own pace.
void BM_PlayRealTime(benchmark::State& state) {
  const Stream& s = kStreams[state.range(0)];
  state.SetLabel(s.name);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  const double seconds = 10;
  const EncodedStream stream = Encode(s, seconds);
  std::vector<MediaBuffer> buffers(stream.frames.size());
  for (size_t i = 0; i < buffers.size(); ++i) {
    buffers[i].data = const_cast<uint8_t*>(stream.frames[i].data());
    buffers[i].capacity = buffers[i].length = static_cast<uint32_t>(stream.frames[i].size());
    buffers[i].timeWord = 0x80000000u | static_cast<uint32_t>(s.codecId) << 22;
  }
  const double frameSeconds = stream.seconds / static_cast<double>(stream.frames.size());
  double cpuPerSecond = 0;
  for (auto _ : state) {
    FrameReturn source;
    CAudioDecoder decoder;
    CAudioRenderer renderer;
    decoder.SetReceiver(&source);
    CMediaComponent::Link(&decoder, &renderer);
    decoder.SendCommand(kCmdLoad, 0);
    renderer.SendCommand(kCmdLoad, 0);
    decoder.SendCommand(kCmdStart, 0);
    const double cpuBefore = ProcessCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < buffers.size(); ++i) {
      std::this_thread::sleep_until(start + std::chrono::duration<double>(frameSeconds * static_cast<double>(i)));
      decoder.EmptyThisBuffer(&buffers[i]);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the last blocks play
    cpuPerSecond = (ProcessCpuSeconds() - cpuBefore) / seconds;
    decoder.SendCommand(kCmdStop, 0);
    renderer.SendCommand(kCmdStop, 0);
  }
  state.counters["cpu_percent_of_a_core"] = cpuPerSecond * 100;
}

}  // namespace

BENCHMARK(BM_Decode)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlayRealTime)->DenseRange(0, 3)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
