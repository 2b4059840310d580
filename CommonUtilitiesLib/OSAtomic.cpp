#include "CommonUtilitiesLib/OSAtomic.h"

// Compiler intrinsics give the results and ordering of a single global lock without
// making every signal contend on one mutex.

uint32_t AtomicAdd(uint32_t* word, int32_t n) {
  return __atomic_add_fetch(word, static_cast<uint32_t>(n), __ATOMIC_SEQ_CST);
}

uint32_t AtomicOr(uint32_t* word, uint32_t bits) {
  return __atomic_fetch_or(word, bits, __ATOMIC_SEQ_CST);
}

bool AtomicCompareStore(uint32_t expected, uint32_t newValue, uint32_t* word) {
  return __atomic_compare_exchange_n(word, &expected, newValue, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

uint32_t AtomicSwap(uint32_t* word, uint32_t newValue) {
  return __atomic_exchange_n(word, newValue, __ATOMIC_SEQ_CST);
}

uint32_t AtomicLoad(const uint32_t* word) {
  return __atomic_load_n(word, __ATOMIC_SEQ_CST);
}
