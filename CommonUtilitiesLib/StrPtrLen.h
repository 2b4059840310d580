// A borrowed run of characters: pointer (not owned, not NUL-terminated) and length.
#pragma once

#include <cstdint>

struct StrPtrLen {
  char* Ptr;
  uint32_t Len;

  StrPtrLen() : Ptr(nullptr), Len(0) {}
  StrPtrLen(char* p, uint32_t l) : Ptr(p), Len(l) {}
  // Borrows a NUL-terminated string (null gives the empty value).
  explicit StrPtrLen(char* cString);

  void Set(char* p, uint32_t l) {
    Ptr = p;
    Len = l;
  }
  // Both null: equal. One null: unequal. Otherwise equal lengths and equal bytes.
  bool Equal(const StrPtrLen& other) const;
  // Compares with a NUL-terminated string under the same rules.
  bool Equal(const char* cString) const;
  // A new NUL-terminated copy (Len + 1 bytes) that the caller frees with delete[].
  char* GetAsCString() const;
};
