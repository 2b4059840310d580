// The malloc'ed record chains of the bulk data exchanges.
#pragma once

#include <cstdlib>

#include "vennet/VennetTypes.h"

namespace vnchain {

// Frees every node of a chain and the record it holds.
inline void FreeChain(tagContentListNode* head) {
  while (head != nullptr) {
    tagContentListNode* next = head->next;
    std::free(head->record);
    std::free(head);
    head = next;
  }
}

}  // namespace vnchain
