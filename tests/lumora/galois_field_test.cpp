/*
 * Checks the GF(256) arithmetic against SlowMul, a bitwise multiplication that shares nothing with
 * the tables under test. The lookup tables, powers and matrix inversion are tested first, then the
 * region kernels, which run the same parameterized tests once per kernel and are skipped where the
 * CPU cannot execute them. The region tests compute each expected byte with SlowMul and compare
 * whole buffers, including a spare byte past the end, so an overrun shows up as a mismatch. Random
 * data comes from fixed seeds, so a failure can be repeated.
 */
#include "receiver/GaloisField.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "receiver/GfRegion.h"

namespace {

// Carry-less multiply reduced by 1 + x^2 + x^3 + x^4 + x^8, independent of the engine's tables.
uint8_t SlowMul(uint8_t a, uint8_t b) {
  // Held in unsigned so that bit 8 survives the shift and can trigger the reduction. For 0x80 * 2,
  // x becomes 0x100, is reduced by 0x11D to 0x1D, and that is the result.
  unsigned x = a, y = b, r = 0;
  while (y) {
    if (y & 1) r ^= x;
    y >>= 1;
    x <<= 1;
    if (x & 0x100) x ^= 0x11D;
  }
  return static_cast<uint8_t>(r);
}

TEST(GaloisFieldTest, PolynomialTableByWidth) {
  // Coefficients are listed from the lowest power up, width + 1 of them: 1, 0, 1, 1, 1, 0, 0, 0, 1
  // is 1 + x^2 + x^3 + x^4 + x^8. Reading the string the other way round would give a different
  // field.
  EXPECT_STREQ(gf256::PrimitivePolynomial(8), "101110001");
  EXPECT_STREQ(gf256::PrimitivePolynomial(2), "111");
  EXPECT_STREQ(gf256::PrimitivePolynomial(16), "11010000000010001");
  EXPECT_EQ(gf256::PrimitivePolynomial(1), nullptr);
  EXPECT_EQ(gf256::PrimitivePolynomial(17), nullptr);
}

TEST(GaloisFieldTest, TablesAgreeWithCarryLessMultiplication) {
  const gf256::Tables& t = gf256::Field();
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b)
      ASSERT_EQ(t.mul[a][b], SlowMul(static_cast<uint8_t>(a), static_cast<uint8_t>(b))) << a << " * " << b;

  // Zero has no logarithm. 255 can mark it because the real logarithms run from 0 to 254.
  EXPECT_EQ(t.log[0], 255);
  uint8_t power = 1;
  for (int i = 0; i < 255; ++i) {
    ASSERT_EQ(t.exp[i], power) << i;
    ASSERT_EQ(t.log[power], i);
    power = SlowMul(power, 2);
  }
  EXPECT_EQ(power, 1);  // alpha has order 255
  EXPECT_EQ(t.inv[0], 0);
  for (int a = 1; a < 256; ++a) ASSERT_EQ(SlowMul(static_cast<uint8_t>(a), t.inv[a]), 1) << a;

  EXPECT_EQ(gf256::Pow(255), 1);
  // Exponents are taken modulo 255: 9 * 14 = 126 is used as it is, 300 becomes 45, and -1 must
  // give the inverse of 2.
  EXPECT_EQ(gf256::Pow(9 * 14), t.exp[126]);
  EXPECT_EQ(gf256::Pow(300), t.exp[45]);
  EXPECT_EQ(SlowMul(gf256::Pow(-1), 2), 1);
}

TEST(GaloisFieldTest, InvertMatrixGivesTheInverseAndRejectsSingularOnes) {
  std::mt19937 rng(5);
  // Addition in this field is XOR, so the row-by-column sums are accumulated with ^=.
  auto product = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int n) {
    std::vector<uint8_t> p(static_cast<size_t>(n * n), 0);
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < n; ++c)
        for (int k = 0; k < n; ++k) p[r * n + c] ^= SlowMul(a[r * n + k], b[k * n + c]);
    return p;
  };
  for (int n : {1, 3, 10}) {
    int inverted = 0;
    for (int trial = 0; trial < 20; ++trial) {
      std::vector<uint8_t> m(static_cast<size_t>(n * n));
      for (auto& v : m) v = static_cast<uint8_t>(rng() % 4 == 0 ? 0 : rng());
      m[0] = n == 1 ? static_cast<uint8_t>(1 + trial) : 0;  // 0 forces a row exchange at the first pivot
      // The inversion works in place, so m is kept for the product check.
      std::vector<uint8_t> inv = m;
      if (!gf256::InvertMatrix(inv.data(), n)) continue;  // random singular matrices happen
      ++inverted;
      std::vector<uint8_t> id = product(m, inv, n);
      for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) ASSERT_EQ(id[r * n + c], r == c ? 1 : 0) << "n=" << n;
    }
    // Singular matrices are skipped above, so without this floor an InvertMatrix that refused
    // everything would still pass.
    EXPECT_GE(inverted, 10) << "n=" << n;
  }
  // Two equal rows; a zero column.
  std::vector<uint8_t> same = {1, 2, 3, 4, 5, 6, 1, 2, 3};
  EXPECT_FALSE(gf256::InvertMatrix(same.data(), 3));
  std::vector<uint8_t> zeroColumn = {0, 7, 0, 9};
  EXPECT_FALSE(gf256::InvertMatrix(zeroColumn.data(), 2));
}

class GfKernelTest : public ::testing::TestWithParam<gf256::Kernel> {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so a kernel's instructions are never
    // executed on a CPU that lacks them.
    if (!gf256::KernelAvailable(GetParam())) GTEST_SKIP() << "CPU lacks " << gf256::KernelName(GetParam());
  }
};

TEST_P(GfKernelTest, MulAddMatchesTheReferenceForEveryConstant) {
  std::mt19937 rng(11);
  // A symbol, and a region with an odd length at odd addresses (vector body plus byte tail).
  struct Shape {
    size_t offset;
    size_t length;
  };
  // 1056 is a multiple of both 16 and 32 and leaves no tail, 1101 leaves 13 bytes for either
  // vector width, and 7 is shorter than one vector.
  for (Shape shape : {Shape{0, 1056}, Shape{3, 1056 + 45}, Shape{1, 7}}) {
    std::vector<uint8_t> src(shape.offset + shape.length), dst(shape.offset + shape.length + 1);
    for (int c = 0; c < 256; ++c) {
      for (auto& b : src) b = static_cast<uint8_t>(rng());
      // The destination starts out random because this call adds to what is there; a kernel that
      // overwrote it would fail.
      for (auto& b : dst) b = static_cast<uint8_t>(rng());
      std::vector<uint8_t> expected = dst;
      for (size_t i = 0; i < shape.length; ++i)
        expected[shape.offset + i] ^= SlowMul(static_cast<uint8_t>(c), src[shape.offset + i]);
      gf256::MulAddRegion(GetParam(), static_cast<uint8_t>(c), src.data() + shape.offset,
                          dst.data() + shape.offset, shape.length);
      ASSERT_EQ(dst, expected) << "c=" << c << " length=" << shape.length;  // the byte past the end too
    }
  }
}

TEST_P(GfKernelTest, DotProductMatchesTheReference) {
  std::mt19937 rng(12);
  for (int count : {0, 1, 5, 10}) {
    for (size_t length : {size_t{1056}, size_t{1056 + 63}, size_t{33}}) {
      std::vector<std::vector<uint8_t>> srcs(static_cast<size_t>(count), std::vector<uint8_t>(length));
      std::vector<const uint8_t*> ptrs;
      std::vector<uint8_t> coeffs;
      for (auto& s : srcs) {
        for (auto& b : s) b = static_cast<uint8_t>(rng());
        ptrs.push_back(s.data());
        coeffs.push_back(static_cast<uint8_t>(rng()));
      }
      // Forces a zero coefficient, whose source must contribute nothing.
      if (count > 1) coeffs[1] = 0;
      std::vector<uint8_t> expected(length + 1, 0x5A);
      for (size_t i = 0; i < length; ++i) {
        uint8_t v = 0;
        for (int j = 0; j < count; ++j)
          v ^= SlowMul(coeffs[static_cast<size_t>(j)], srcs[static_cast<size_t>(j)][i]);
        expected[i] = v;
      }
      // Unlike MulAddRegion, this call replaces the destination: none of the 0x5A fill may remain
      // in the first length bytes, and with a count of 0 they must all become zero. Only the extra
      // last byte keeps its fill.
      std::vector<uint8_t> dst(length + 1, 0x5A);
      gf256::DotProduct(GetParam(), coeffs.data(), ptrs.data(), count, dst.data(), length);
      ASSERT_EQ(dst, expected) << "count=" << count << " length=" << length;
    }
  }
}

TEST_P(GfKernelTest, DotProductMultiMatchesTheReference) {
  std::mt19937 rng(13);
  for (int outputs : {1, 2, 3, 5, 6}) {
    for (int count : {1, 7, 10}) {
      // Odd output counts get a length without a tail, even ones get 1073 bytes, which leaves 17
      // after 32-byte steps and 1 after 16-byte steps.
      const size_t length = outputs % 2 ? 1056 : 1056 + 17;
      std::vector<std::vector<uint8_t>> srcs(static_cast<size_t>(count), std::vector<uint8_t>(length));
      std::vector<const uint8_t*> ptrs;
      for (auto& s : srcs) {
        for (auto& b : s) b = static_cast<uint8_t>(rng());
        ptrs.push_back(s.data());
      }
      // One row of count coefficients per output, rows back to back: with a count of 7, output 1
      // takes source 2's coefficient from index 1 * 7 + 2 = 9.
      std::vector<uint8_t> coeffs(static_cast<size_t>(outputs * count));
      for (auto& c : coeffs) c = static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng());
      std::vector<std::vector<uint8_t>> dsts(static_cast<size_t>(outputs),
                                             std::vector<uint8_t>(length + 1, 0x77));
      std::vector<uint8_t*> dstPtrs;
      for (auto& d : dsts) dstPtrs.push_back(d.data());
      gf256::DotProductMulti(GetParam(), coeffs.data(), outputs, ptrs.data(), count, dstPtrs.data(), length);
      for (int o = 0; o < outputs; ++o) {
        std::vector<uint8_t> expected(length + 1, 0x77);
        for (size_t i = 0; i < length; ++i) {
          uint8_t v = 0;
          for (int j = 0; j < count; ++j)
            v ^= SlowMul(coeffs[static_cast<size_t>(o * count + j)], srcs[static_cast<size_t>(j)][i]);
          expected[i] = v;
        }
        ASSERT_EQ(dsts[static_cast<size_t>(o)], expected)
            << "outputs=" << outputs << " count=" << count << " o=" << o;
      }
    }
  }
}

// The kernel's name becomes part of the test name, so KernelName must return distinct strings made
// of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Kernels, GfKernelTest,
                         ::testing::Values(gf256::Kernel::kTable, gf256::Kernel::kSsse3,
                                           gf256::Kernel::kAvx2),
                         [](const auto& info) { return std::string(gf256::KernelName(info.param)); });

TEST(GfKernelChoiceTest, BestKernelIsAvailableAndPrefersTheWidest) {
  const gf256::Kernel best = gf256::BestKernel();
  EXPECT_TRUE(gf256::KernelAvailable(best));
  // Without AVX2 the test only asks that the chosen kernel can run, not which one it is.
  if (gf256::KernelAvailable(gf256::Kernel::kAvx2)) {
    EXPECT_EQ(best, gf256::Kernel::kAvx2);
  }
}

}  // namespace
