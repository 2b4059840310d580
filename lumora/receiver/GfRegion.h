// Region arithmetic over GF(2^8): whole symbols multiplied by a constant and accumulated.
// Every kernel gives the same bytes; the table kernel is the reference the others are held to.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gf256 {

enum class Kernel {
  kTable,  // one product-table lookup per byte, eight bytes per step
  kSsse3,  // split 4-bit tables, pshufb on 16 bytes
  kAvx2,   // split 4-bit tables, vpshufb on 32 bytes
};

const char* KernelName(Kernel kernel);
bool KernelAvailable(Kernel kernel);  // the CPU runs it
Kernel BestKernel();                  // fastest available, decided once

// dst[i] ^= c * src[i] for i < n.
void MulAddRegion(Kernel kernel, uint8_t c, const uint8_t* src, uint8_t* dst, size_t n);

// dst[i] = sum over j < count of coeffs[j] * srcs[j][i], for i < n.
void DotProduct(Kernel kernel, const uint8_t* coeffs, const uint8_t* const* srcs, int count, uint8_t* dst,
                size_t n);

// Several dot products over the same sources: dsts[o][i] = sum over j of
// coeffs[o * count + j] * srcs[j][i]. Reads each source once for all outputs.
void DotProductMulti(Kernel kernel, const uint8_t* coeffs, int outputs, const uint8_t* const* srcs, int count,
                     uint8_t* const* dsts, size_t n);

}  // namespace gf256
