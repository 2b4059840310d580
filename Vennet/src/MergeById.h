// Merging a freshly fetched list of registry children into the live one.
#pragma once

#include <list>

namespace vnreg {

// Keeps every live child whose id the fetched list also has (callers may hold pointers to
// it) and deletes the fetched copy; deletes live children the fetched list lacks; moves the
// fetched newcomers over. detach runs before any child is deleted, adopt on each newcomer.
// The caller holds the locks of both owners.
template <class Child, class Detach, class Adopt>
void MergeById(std::list<Child*>& live, std::list<Child*>& fetched, Detach detach, Adopt adopt) {
  for (auto it = live.begin(); it != live.end();) {
    Child* existing = *it;
    Child* copy = nullptr;
    for (auto f = fetched.begin(); f != fetched.end(); ++f) {
      if ((*f)->GetId() == existing->GetId()) {
        copy = *f;
        fetched.erase(f);
        break;
      }
    }
    if (copy != nullptr) {
      detach(copy);
      delete copy;
      ++it;
    } else {
      it = live.erase(it);
      detach(existing);
      delete existing;
    }
  }
  for (Child* c : fetched) {
    adopt(c);
    live.push_back(c);
  }
  fetched.clear();
}

}  // namespace vnreg
