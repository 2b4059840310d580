// Decode throughput of a group of ten 1056-byte symbols with 1..5 lost data symbols, rebuilt
// from parity symbols 10.. : the product-table reference, our vector kernel, and ISA-L used as
// a decoder on the same matrix. Each iteration inverts the matrix and rebuilds every lost
// symbol. Bytes counted per iteration: (10 + erasures) x 1056, as ISA-L's own perf tools do.
#include <benchmark/benchmark.h>
#include <isa-l/erasure_code.h>

#include <cstring>
#include <random>
#include <vector>

#include "receiver/GaloisField.h"
#include "receiver/RsErasure.h"
#include "receiver/RsFecStage.h"

namespace {

// Times the rebuilding of lost symbols on a seeded, repeatable loss pattern and then checks the
// result. MakeGroup builds the originals, the parities and a ten-row received set in which a
// parity stands in for each lost row. The decode and rebuild-only benchmarks derive an inverse
// matrix from rowCodes, combine rows into out, and end in Finish, which compares out with the
// originals. BM_FecStageGroup feeds the same pattern to a stage packet by packet and counts what
// its sink receives. The rows pointers lead into data and parity, so they hold only while those
// buffers live.
struct Group {
  std::vector<std::vector<uint8_t>> data;    // the ten originals
  std::vector<std::vector<uint8_t>> parity;  // q = 10..14
  int rowCodes[kRsDataCount];                // what each received row holds
  const uint8_t* rows[kRsDataCount];
  std::vector<int> lost;
};

// Lost data indices spread over the group; parity 10, 11, ... take their rows.
Group MakeGroup(int erasures) {
  // The fixed seed gives every benchmark the same bytes for the same erasure count, so their
  // results can be compared.
  std::mt19937 rng(42);
  Group g;
  g.data.assign(kRsDataCount, std::vector<uint8_t>(kRsSymbolSize));
  for (auto& d : g.data)
    for (auto& b : d) b = static_cast<uint8_t>(rng());
  for (int q = kRsFirstParity; q <= kRsLastParity; ++q) {
    // p must start at zero because MulAddRegion accumulates: parity q ends up as the GF(256) sum
    // over i of Pow(i * q) times data symbol i.
    std::vector<uint8_t> p(kRsSymbolSize, 0);
    for (int i = 0; i < kRsDataCount; ++i)
      gf256::MulAddRegion(gf256::Kernel::kTable, gf256::Pow(i * q), g.data[static_cast<size_t>(i)].data(),
                          p.data(), kRsSymbolSize);
    g.parity.push_back(p);
  }
  // The order here is the order of lost and so of the output buffers, while parities are handed
  // out by ascending row. With 4 erasures lost is {1, 4, 7, 2}, yet rows 1, 2, 4 and 7 take
  // parities 10, 11, 12 and 13.
  static const int kSpread[] = {1, 4, 7, 2, 9};
  g.lost.assign(kSpread, kSpread + erasures);
  int nextParity = 0;
  for (int r = 0; r < kRsDataCount; ++r) {
    bool isLost = false;
    for (int m : g.lost) isLost |= m == r;
    if (isLost) {
      // A parity row's code is its q plus 10, so parity 10 is stored as 20 and parity 11 as 21;
      // codes below kRsDataCount name a data symbol. BM_DecodeIsaL subtracts the same 10 again.
      g.rowCodes[r] = kRsFirstParity + nextParity + 10;
      g.rows[r] = g.parity[static_cast<size_t>(nextParity++)].data();
    } else {
      g.rowCodes[r] = r;
      g.rows[r] = g.data[static_cast<size_t>(r)].data();
    }
  }
  // Returning by value keeps rows valid, since moving a vector hands over its heap buffer; a
  // copied Group would still point into the source's buffers.
  return g;
}

// Runs after the timed loop, so the comparison costs no measured time; it sees the output of the
// last iteration. out[i] must belong to lost[i]. With 2 erasures each iteration counts 12 x 1056 =
// 12672 bytes.
void Finish(benchmark::State& state, const Group& g, const std::vector<std::vector<uint8_t>>& out) {
  for (size_t i = 0; i < g.lost.size(); ++i) {
    if (out[i] != g.data[static_cast<size_t>(g.lost[i])]) {
      state.SkipWithError("rebuilt symbol differs from the original");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (kRsDataCount + state.range(0)) *
                          kRsSymbolSize);
}

// Shared body of the three decode benchmarks that use our code. The CPU check comes first, so an
// unavailable kernel is reported and not run.
void DecodeOurs(benchmark::State& state, gf256::Kernel kernel) {
  if (!gf256::KernelAvailable(kernel)) {
    state.SkipWithError("kernel not available on this CPU");
    return;
  }
  const Group g = MakeGroup(static_cast<int>(state.range(0)));
  std::vector<std::vector<uint8_t>> out(g.lost.size(), std::vector<uint8_t>(kRsSymbolSize));
  std::vector<uint8_t*> outs;
  for (auto& o : out) outs.push_back(o.data());
  for (auto _ : state) {
    // Declared inside the loop because the inversion is part of the measured work.
    uint8_t inverse[kRsDataCount][kRsDataCount];
    if (!RsInvertRows(g.rowCodes, inverse)) state.SkipWithError("singular");
    RsCombineMany(kernel, inverse, g.lost.data(), static_cast<int>(g.lost.size()), g.rows, outs.data(),
                  kRsSymbolSize);
    // These two calls make the compiler treat the output as used and memory as read, so the
    // rebuild can't be dropped as dead code.
    benchmark::DoNotOptimize(out[0].data());
    benchmark::ClobberMemory();
  }
  Finish(state, g, out);
}

void BM_DecodeReference(benchmark::State& state) {
  DecodeOurs(state, gf256::Kernel::kTable);
}
void BM_DecodeSsse3(benchmark::State& state) {
  DecodeOurs(state, gf256::Kernel::kSsse3);
}
void BM_DecodeFast(benchmark::State& state) {
  DecodeOurs(state, gf256::BestKernel());
}

void BM_DecodeIsaL(benchmark::State& state) {
  const Group g = MakeGroup(static_cast<int>(state.range(0)));
  const int e = static_cast<int>(g.lost.size());
  // The same received-row matrix as ours, inverted by ISA-L.
  uint8_t matrix[kRsDataCount * kRsDataCount];
  // Received data rows set a single 1 below, so the rest of the matrix has to be zero beforehand.
  std::memset(matrix, 0, sizeof matrix);
  for (int r = 0; r < kRsDataCount; ++r) {
    const int code = g.rowCodes[r];
    if (code < kRsDataCount) {
      matrix[r * kRsDataCount + code] = 1;
    } else {
      // The coefficients MakeGroup used for this parity: code 21 means q = 11, so column j holds
      // Pow(j * 11).
      for (int j = 0; j < kRsDataCount; ++j) matrix[r * kRsDataCount + j] = gf256::Pow(j * (code - 10));
    }
  }
  std::vector<std::vector<uint8_t>> out(g.lost.size(), std::vector<uint8_t>(kRsSymbolSize));
  uint8_t* srcs[kRsDataCount];
  // ec_encode_data takes pointers to non-const sources but only reads them.
  for (int r = 0; r < kRsDataCount; ++r) srcs[r] = const_cast<uint8_t*>(g.rows[r]);
  // Five slots, as many as the largest erasure count registered below; decode and tables are sized
  // by the same 5.
  uint8_t* outs[5];
  for (int i = 0; i < e; ++i) outs[i] = out[static_cast<size_t>(i)].data();
  for (auto _ : state) {
    uint8_t work[kRsDataCount * kRsDataCount];
    uint8_t inverse[kRsDataCount * kRsDataCount];
    uint8_t decode[5 * kRsDataCount];
    // ISA-L expands each coefficient to 32 bytes of lookup tables, so 5 outputs by 10 sources need
    // 1600 bytes.
    uint8_t tables[32 * 5 * kRsDataCount];
    // gf_invert_matrix destroys its input, so each iteration inverts a fresh copy.
    std::memcpy(work, matrix, sizeof work);
    if (gf_invert_matrix(work, inverse, kRsDataCount) != 0) state.SkipWithError("singular");
    // Row d of the inverse gives data symbol d as a combination of the ten received rows, so just
    // the rows of lost symbols are needed, in the order of lost.
    for (int i = 0; i < e; ++i)
      std::memcpy(decode + i * kRsDataCount, inverse + g.lost[static_cast<size_t>(i)] * kRsDataCount,
                  kRsDataCount);
    ec_init_tables(kRsDataCount, e, decode, tables);
    ec_encode_data(kRsSymbolSize, kRsDataCount, e, tables, srcs, outs);
    benchmark::DoNotOptimize(outs[0]);
    benchmark::ClobberMemory();
  }
  Finish(state, g, out);
}

// Region arithmetic alone: the matrix is inverted (and ISA-L's tables built) before timing.
void BM_RebuildOnlyFast(benchmark::State& state) {
  const Group g = MakeGroup(static_cast<int>(state.range(0)));
  uint8_t inverse[kRsDataCount][kRsDataCount];
  if (!RsInvertRows(g.rowCodes, inverse)) state.SkipWithError("singular");
  std::vector<std::vector<uint8_t>> out(g.lost.size(), std::vector<uint8_t>(kRsSymbolSize));
  std::vector<uint8_t*> outs;
  for (auto& o : out) outs.push_back(o.data());
  const gf256::Kernel kernel = gf256::BestKernel();
  for (auto _ : state) {
    RsCombineMany(kernel, inverse, g.lost.data(), static_cast<int>(g.lost.size()), g.rows, outs.data(),
                  kRsSymbolSize);
    benchmark::DoNotOptimize(out[0].data());
    benchmark::ClobberMemory();
  }
  Finish(state, g, out);
}

void BM_RebuildOnlyIsaL(benchmark::State& state) {
  const Group g = MakeGroup(static_cast<int>(state.range(0)));
  const int e = static_cast<int>(g.lost.size());
  // Uses our inversion for ISA-L too, as it lies outside the timed loop; the timed part is
  // ec_encode_data alone.
  uint8_t inverse[kRsDataCount][kRsDataCount];
  if (!RsInvertRows(g.rowCodes, inverse)) state.SkipWithError("singular");
  uint8_t decode[5 * kRsDataCount];
  for (int i = 0; i < e; ++i)
    std::memcpy(decode + i * kRsDataCount, inverse[g.lost[static_cast<size_t>(i)]], kRsDataCount);
  uint8_t tables[32 * 5 * kRsDataCount];
  ec_init_tables(kRsDataCount, e, decode, tables);
  std::vector<std::vector<uint8_t>> out(g.lost.size(), std::vector<uint8_t>(kRsSymbolSize));
  uint8_t* srcs[kRsDataCount];
  for (int r = 0; r < kRsDataCount; ++r) srcs[r] = const_cast<uint8_t*>(g.rows[r]);
  uint8_t* outs[5];
  for (int i = 0; i < e; ++i) outs[i] = out[static_cast<size_t>(i)].data();
  for (auto _ : state) {
    ec_encode_data(kRsSymbolSize, kRsDataCount, e, tables, srcs, outs);
    benchmark::DoNotOptimize(outs[0]);
    benchmark::ClobberMemory();
  }
  Finish(state, g, out);
}

// The whole stage: ten packets copied in (with padding) and the lost ones rebuilt and handed on.
class CountingSink : public FecSink {
 public:
  bool FeedRecovered(const uint8_t* packet, int length) override {
    benchmark::DoNotOptimize(packet);
    // Adds 1 for a packet with a positive length and 0 otherwise, so an empty rebuild shows up as
    // a shortfall in the final count.
    fed += length > 0;
    return true;
  }
  int64_t fed = 0;
};

void BM_FecStageGroup(benchmark::State& state) {
  Group g = MakeGroup(static_cast<int>(state.range(0)));
  // Valid rebuilt lengths: offset 8 of every data symbol says 1056.
  for (auto& d : g.data) {
    // Little-endian length: 1056 is 0x420, so byte 8 gets 0x20 and byte 9 gets 0x04.
    d[8] = kRsSymbolSize & 0xFF;
    d[9] = kRsSymbolSize >> 8;
  }
  // The length bytes changed the data, so the parities from MakeGroup no longer match and are
  // computed again. The loop below reads data and parity directly, not rows.
  g = [&] {
    Group fixed = g;
    fixed.parity.clear();
    for (int q = kRsFirstParity; q <= kRsLastParity; ++q) {
      std::vector<uint8_t> p(kRsSymbolSize, 0);
      for (int i = 0; i < kRsDataCount; ++i)
        gf256::MulAddRegion(gf256::Kernel::kTable, gf256::Pow(i * q),
                            fixed.data[static_cast<size_t>(i)].data(), p.data(), kRsSymbolSize);
      fixed.parity.push_back(p);
    }
    return fixed;
  }();
  CountingSink sink;
  RsFecStage stage(&sink);
  int group = 0;
  for (auto _ : state) {
    int nextParity = 0;
    // Feeds exactly ten packets per group, each lost index replaced by the next parity, starting
    // at 10.
    for (int r = 0; r < kRsDataCount; ++r) {
      bool isLost = false;
      for (int m : g.lost) isLost |= m == r;
      if (isLost) {
        stage.Feed(group, kRsFirstParity + nextParity, g.parity[static_cast<size_t>(nextParity)].data(),
                   kRsSymbolSize);
        ++nextParity;
      } else {
        stage.Feed(group, r, g.data[static_cast<size_t>(r)].data(), kRsSymbolSize);
      }
    }
    // Moves each iteration on to another group number, running from 0 to 6552 and then starting
    // over.
    group = (group + 1) % 6553;
  }
  // Each iteration must hand on one packet per erasure: 1000 iterations with 3 erasures need fed
  // to be 3000.
  if (sink.fed != static_cast<int64_t>(state.iterations()) * state.range(0))
    state.SkipWithError("lost a rebuild");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (kRsDataCount + state.range(0)) *
                          kRsSymbolSize);
}

}  // namespace

// DenseRange(1, 5) runs each erasure count from 1 to 5 and arrives as state.range(0). Going above
// 5 would overrun kSpread and the ISA-L arrays.
BENCHMARK(BM_DecodeReference)->DenseRange(1, 5);
BENCHMARK(BM_DecodeSsse3)->DenseRange(1, 5);
BENCHMARK(BM_DecodeFast)->DenseRange(1, 5);
BENCHMARK(BM_DecodeIsaL)->DenseRange(1, 5);
BENCHMARK(BM_RebuildOnlyFast)->DenseRange(1, 5);
BENCHMARK(BM_RebuildOnlyIsaL)->DenseRange(1, 5);
BENCHMARK(BM_FecStageGroup)->DenseRange(1, 5);

BENCHMARK_MAIN();
