/*
 * Multiplies byte regions by GF(2^8) constants and XORs the products together, with a table, an
 * SSSE3 and an AVX2 kernel. The public functions at the end choose the kernel and use the table
 * when the CPU lacks the requested one. Vector kernels work on whole blocks and hand the remainder
 * down, from AVX2 to SSSE3 to the table, so every length works without touching bytes past n. The
 * multiply-add functions accumulate into the destination, while the dot products overwrite it.
 */
#include "GfRegion.h"

#include <immintrin.h>

#include <cstring>

#include "GaloisField.h"

namespace gf256 {
namespace {

void MulAddTable(uint8_t c, const uint8_t* src, uint8_t* dst, size_t n) {
  // All products of c lie in one 256-byte row, so each source byte is its own index and no zero
  // test is needed.
  const uint8_t* row = Field().mul[c];
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    dst[i] ^= row[src[i]];
    dst[i + 1] ^= row[src[i + 1]];
    dst[i + 2] ^= row[src[i + 2]];
    dst[i + 3] ^= row[src[i + 3]];
    dst[i + 4] ^= row[src[i + 4]];
    dst[i + 5] ^= row[src[i + 5]];
    dst[i + 6] ^= row[src[i + 6]];
    dst[i + 7] ^= row[src[i + 7]];
  }
  for (; i < n; ++i) dst[i] ^= row[src[i]];
}

// Multiplication distributes over XOR, so a byte is handled as two halves: 0xA7 gives c * 0x07
// from entry 7 of lo, XORed with c * 0xA0 from entry 10 of hi.
__attribute__((target("ssse3"))) inline __m128i Mul16(__m128i s, __m128i lo, __m128i hi, __m128i mask) {
  const __m128i l = _mm_and_si128(s, mask);
  // The shift works on 64-bit units and drags bits in from the neighbouring byte, which the mask
  // removes. It also keeps bit 7 of each index clear, as pshufb returns zero for an index with
  // that bit set.
  const __m128i h = _mm_and_si128(_mm_srli_epi64(s, 4), mask);
  return _mm_xor_si128(_mm_shuffle_epi8(lo, l), _mm_shuffle_epi8(hi, h));
}

__attribute__((target("ssse3"))) void MulAddSsse3(uint8_t c, const uint8_t* src, uint8_t* dst, size_t n) {
  const uint8_t* tab = Field().nibble[c];
  // The aligned loads depend on the 32-byte alignment of the nibble table, whose rows are 32 bytes
  // each. Source and destination may start anywhere and use unaligned loads.
  const __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i*>(tab));
  const __m128i hi = _mm_load_si128(reinterpret_cast<const __m128i*>(tab + 16));
  const __m128i mask = _mm_set1_epi8(0x0F);
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_xor_si128(d, Mul16(s, lo, hi, mask)));
  }
  // Fewer than 16 bytes are left, too few for a vector load that stays inside the region.
  if (i < n) MulAddTable(c, src + i, dst + i, n - i);
}

__attribute__((target("avx2"))) inline __m256i Mul32(__m256i s, __m256i lo, __m256i hi, __m256i mask) {
  const __m256i l = _mm256_and_si256(s, mask);
  const __m256i h = _mm256_and_si256(_mm256_srli_epi64(s, 4), mask);
  return _mm256_xor_si256(_mm256_shuffle_epi8(lo, l), _mm256_shuffle_epi8(hi, h));
}

// vpshufb looks up within each 128-bit half separately, so both halves need their own copy of the
// 16-entry table.
__attribute__((target("avx2"))) inline void LoadTables(uint8_t c, __m256i* lo, __m256i* hi) {
  const uint8_t* tab = Field().nibble[c];
  *lo = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(tab)));
  *hi = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(tab + 16)));
}

__attribute__((target("avx2"))) void MulAddAvx2(uint8_t c, const uint8_t* src, uint8_t* dst, size_t n) {
  __m256i lo, hi;
  LoadTables(c, &lo, &hi);
  const __m256i mask = _mm256_set1_epi8(0x0F);
  size_t i = 0;
  // For n = 100 this loop takes 64 bytes and the next one 32; the last 4 pass through MulAddSsse3
  // to the table kernel.
  for (; i + 64 <= n; i += 64) {
    const __m256i s0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    const __m256i s1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 32));
    const __m256i d0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
    const __m256i d1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i + 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_xor_si256(d0, Mul32(s0, lo, hi, mask)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i + 32),
                        _mm256_xor_si256(d1, Mul32(s1, lo, hi, mask)));
  }
  for (; i + 32 <= n; i += 32) {
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_xor_si256(d, Mul32(s, lo, hi, mask)));
  }
  if (i < n) MulAddSsse3(c, src + i, dst + i, n - i);
}

// Keeps the 32-byte accumulator in a register across all sources, so each output byte is
// stored once instead of once per source.
__attribute__((target("avx2"))) void DotProductAvx2(const uint8_t* coeffs, const uint8_t* const* srcs,
                                                    int count, uint8_t* dst, size_t n) {
  constexpr int kMaxSources = 32;
  // The table arrays below hold 32 sources. Beyond that the sources are added one at a time, onto
  // a destination cleared first because MulAddAvx2 accumulates.
  if (count > kMaxSources) {
    std::memset(dst, 0, n);
    for (int j = 0; j < count; ++j) MulAddAvx2(coeffs[j], srcs[j], dst, n);
    return;
  }
  __m256i lo[kMaxSources], hi[kMaxSources];
  // Loaded once ahead of the data loop, so the per-block work does not go back to the
  // coefficients.
  for (int j = 0; j < count; ++j) LoadTables(coeffs[j], &lo[j], &hi[j]);
  const __m256i mask = _mm256_set1_epi8(0x0F);
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    __m256i a0 = _mm256_setzero_si256();
    __m256i a1 = _mm256_setzero_si256();
    for (int j = 0; j < count; ++j) {
      const __m256i s0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(srcs[j] + i));
      const __m256i s1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(srcs[j] + i + 32));
      a0 = _mm256_xor_si256(a0, Mul32(s0, lo[j], hi[j], mask));
      a1 = _mm256_xor_si256(a1, Mul32(s1, lo[j], hi[j], mask));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), a0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i + 32), a1);
  }
  if (i < n) {
    // The tail of up to 63 bytes is cleared before the sources are read, so dst must not overlap
    // any of them.
    std::memset(dst + i, 0, n - i);
    for (int j = 0; j < count; ++j) MulAddAvx2(coeffs[j], srcs[j] + i, dst + i, n - i);
  }
}

// Up to kMaxOutputs outputs share each source load and nibble split; the accumulators stay
// in registers (the output count is a template argument so the loops unroll).
constexpr int kMaxOutputs = 5;
// Bounds the tables kept on the stack: 16 sources by 5 outputs by 2 halves of 32 bytes make 5120
// bytes.
constexpr int kMaxMultiSources = 16;

template <int kOutputs>
__attribute__((target("avx2"))) void DotProductMultiAvx2(const uint8_t* coeffs, const uint8_t* const* srcs,
                                                         int count, uint8_t* const* dsts, size_t n) {
  // Two 32-byte chunks per step share each table load while the registers allow it.
  constexpr int kChunks = kOutputs <= 3 ? 2 : 1;
  constexpr size_t kStep = 32 * kChunks;
  // Indexed by source first, in the order the inner loop reads it, whereas coeffs is ordered by
  // output: with count 10, output 2 and source 3 use coeffs[23].
  __m256i tables[kMaxMultiSources][kOutputs][2];
  for (int j = 0; j < count; ++j)
    for (int o = 0; o < kOutputs; ++o) LoadTables(coeffs[o * count + j], &tables[j][o][0], &tables[j][o][1]);
  const __m256i mask = _mm256_set1_epi8(0x0F);
  size_t i = 0;
  for (; i + kStep <= n; i += kStep) {
    // Three outputs with two chunks keep six accumulators live and five outputs with one chunk
    // keep five, out of the sixteen AVX2 registers.
    __m256i acc[kChunks][kOutputs];
    for (int c = 0; c < kChunks; ++c)
      for (int o = 0; o < kOutputs; ++o) acc[c][o] = _mm256_setzero_si256();
    for (int j = 0; j < count; ++j) {
      __m256i l[kChunks], h[kChunks];
      for (int c = 0; c < kChunks; ++c) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(srcs[j] + i + 32 * c));
        // The split does not depend on the coefficient, so it is done once per source and all
        // outputs reuse it with their own tables.
        l[c] = _mm256_and_si256(s, mask);
        h[c] = _mm256_and_si256(_mm256_srli_epi64(s, 4), mask);
      }
#pragma GCC unroll 8
      for (int o = 0; o < kOutputs; ++o) {
        const __m256i lo = tables[j][o][0];
        const __m256i hi = tables[j][o][1];
        for (int c = 0; c < kChunks; ++c) {
          acc[c][o] = _mm256_xor_si256(
              acc[c][o], _mm256_xor_si256(_mm256_shuffle_epi8(lo, l[c]), _mm256_shuffle_epi8(hi, h[c])));
        }
      }
    }
    for (int c = 0; c < kChunks; ++c)
      for (int o = 0; o < kOutputs; ++o)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dsts[o] + i + 32 * c), acc[c][o]);
  }
  // Less than one step is left, at most 63 bytes for up to three outputs and 31 for more. Each
  // output is finished alone, cleared first since MulAddAvx2 adds to what is there.
  if (i < n) {
    for (int o = 0; o < kOutputs; ++o) {
      std::memset(dsts[o] + i, 0, n - i);
      for (int j = 0; j < count; ++j) MulAddAvx2(coeffs[o * count + j], srcs[j] + i, dsts[o] + i, n - i);
    }
  }
}

struct CpuFeatures {
  bool ssse3;
  bool avx2;
};

const CpuFeatures& Cpu() {
  static const CpuFeatures features = [] {
    // Makes the feature queries valid even if the first call comes from an early static
    // initializer.
    __builtin_cpu_init();
    return CpuFeatures{__builtin_cpu_supports("ssse3") != 0, __builtin_cpu_supports("avx2") != 0};
  }();
  return features;
}

}  // namespace

const char* KernelName(Kernel kernel) {
  switch (kernel) {
    case Kernel::kTable:
      return "table";
    case Kernel::kSsse3:
      return "ssse3";
    case Kernel::kAvx2:
      return "avx2";
  }
  return "?";
}

bool KernelAvailable(Kernel kernel) {
  switch (kernel) {
    case Kernel::kTable:
      return true;
    case Kernel::kSsse3:
      return Cpu().ssse3;
    case Kernel::kAvx2:
      // SSSE3 is required as well, because MulAddAvx2 passes its tail to MulAddSsse3.
      return Cpu().avx2 && Cpu().ssse3;
  }
  return false;
}

Kernel BestKernel() {
  static const Kernel best = KernelAvailable(Kernel::kAvx2)    ? Kernel::kAvx2
                             : KernelAvailable(Kernel::kSsse3) ? Kernel::kSsse3
                                                               : Kernel::kTable;
  return best;
}

void MulAddRegion(Kernel kernel, uint8_t c, const uint8_t* src, uint8_t* dst, size_t n) {
  // A zero coefficient adds nothing, so dst stays as it is.
  if (c == 0 || n == 0) return;
  // Running a kernel the CPU does not have would raise an illegal instruction; the table gives the
  // same bytes.
  if (!KernelAvailable(kernel)) kernel = Kernel::kTable;
  switch (kernel) {
    case Kernel::kTable:
      MulAddTable(c, src, dst, n);
      return;
    case Kernel::kSsse3:
      MulAddSsse3(c, src, dst, n);
      return;
    case Kernel::kAvx2:
      MulAddAvx2(c, src, dst, n);
      return;
  }
}

void DotProduct(Kernel kernel, const uint8_t* coeffs, const uint8_t* const* srcs, int count, uint8_t* dst,
                size_t n) {
  if (n == 0) return;
  if (kernel == Kernel::kAvx2 && KernelAvailable(kernel) && count > 0) {
    DotProductAvx2(coeffs, srcs, count, dst, n);
    return;
  }
  // MulAddRegion accumulates, so the sum has to start from zero. With no sources the result is all
  // zeros.
  std::memset(dst, 0, n);
  for (int j = 0; j < count; ++j) MulAddRegion(kernel, coeffs[j], srcs[j], dst, n);
}

void DotProductMulti(Kernel kernel, const uint8_t* coeffs, int outputs, const uint8_t* const* srcs, int count,
                     uint8_t* const* dsts, size_t n) {
  if (n == 0 || outputs <= 0) return;
  // The joint kernel has fixed table sizes, so 17 sources or 6 outputs, for example, go through
  // the loop at the end, one output at a time.
  if (kernel == Kernel::kAvx2 && KernelAvailable(kernel) && count > 0 && count <= kMaxMultiSources &&
      outputs <= kMaxOutputs) {
    // Turns the run-time output count into the template argument the kernel needs.
    switch (outputs) {
      case 1:
        return DotProductMultiAvx2<1>(coeffs, srcs, count, dsts, n);
      case 2:
        return DotProductMultiAvx2<2>(coeffs, srcs, count, dsts, n);
      case 3:
        return DotProductMultiAvx2<3>(coeffs, srcs, count, dsts, n);
      case 4:
        return DotProductMultiAvx2<4>(coeffs, srcs, count, dsts, n);
      case 5:
        return DotProductMultiAvx2<5>(coeffs, srcs, count, dsts, n);
    }
  }
  // Row o of the coefficient matrix starts at o * count.
  for (int o = 0; o < outputs; ++o) DotProduct(kernel, coeffs + o * count, srcs, count, dsts[o], n);
}

}  // namespace gf256
