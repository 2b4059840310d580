/*
 * Keeps a locked set of tasks; DeleteAll takes one out per round and locks afresh, because a
 * destructor may call Remove and change the set meanwhile.
 */
#include "OwnedTasks.h"

#include "CommonUtilitiesLib/Task.h"

void OwnedTasks::Add(Task* task) {
  std::lock_guard<std::mutex> g(fLock);
  fTasks.insert(task);
}

void OwnedTasks::Remove(Task* task) {
  std::lock_guard<std::mutex> g(fLock);
  fTasks.erase(task);
}

void OwnedTasks::DeleteAll() {
  for (;;) {
    Task* task = nullptr;
    {
      std::lock_guard<std::mutex> g(fLock);
      if (fTasks.empty()) return;
      task = *fTasks.begin();
      fTasks.erase(fTasks.begin());
    }
    delete task;  // outside the lock: the destructor reaches back into the facade
  }
}
