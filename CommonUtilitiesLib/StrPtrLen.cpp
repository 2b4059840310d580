/*
 * Compares and copies borrowed runs by their stored length, testing for null pointers before any
 * byte is read.
 */
#include "CommonUtilitiesLib/StrPtrLen.h"

#include <cstring>

StrPtrLen::StrPtrLen(char* cString)
    : Ptr(cString), Len(cString ? static_cast<uint32_t>(std::strlen(cString)) : 0) {}

bool StrPtrLen::Equal(const StrPtrLen& other) const {
  if (Ptr == nullptr && other.Ptr == nullptr) return true;
  if (Ptr == nullptr || other.Ptr == nullptr) return false;
  if (Len != other.Len) return false;
  return Len == 0 || std::memcmp(Ptr, other.Ptr, Len) == 0;
}

bool StrPtrLen::Equal(const char* cString) const {
  if (Ptr == nullptr && cString == nullptr) return true;
  if (Ptr == nullptr || cString == nullptr) return false;
  size_t n = std::strlen(cString);
  // Must precede memcmp, which would otherwise read past the end of the shorter string.
  if (n != Len) return false;
  return Len == 0 || std::memcmp(Ptr, cString, Len) == 0;
}

char* StrPtrLen::GetAsCString() const {
  // Widened before the 1 is added, so with a 64-bit size_t the largest Len does not wrap to 0.
  char* out = new char[static_cast<size_t>(Len) + 1];
  if (Len > 0 && Ptr != nullptr) std::memcpy(out, Ptr, Len);
  out[Len] = '\0';
  return out;
}
