// Atomic operations on 32-bit words. Every operation is a full barrier, so a word updated
// with them can be read with AtomicLoad from any thread.
#pragma once

#include <cstdint>

// Adds n (subtraction is a negative n) and returns the new value.
uint32_t AtomicAdd(uint32_t* word, int32_t n);
// Sets bits and returns the value the word had before.
uint32_t AtomicOr(uint32_t* word, uint32_t bits);
// Stores newValue only when the word equals expected; true when it did.
bool AtomicCompareStore(uint32_t expected, uint32_t newValue, uint32_t* word);
// Replaces the word and returns the value it had before.
uint32_t AtomicSwap(uint32_t* word, uint32_t newValue);
uint32_t AtomicLoad(const uint32_t* word);
