// The sessions and media links a facade made, from construction to deletion. The task thread
// deletes a task whose Run ends; whatever it left behind when it stopped (a session still
// waiting for its references, a link killed but never run again) goes with the facade.
#pragma once

#include <mutex>
#include <unordered_set>

class Task;

class OwnedTasks {
 public:
  void Add(Task* task);
  void Remove(Task* task);  // a task not held is ignored
  // Deletes every task still held; each one's destructor may call Remove. Only once no task
  // thread runs.
  void DeleteAll();

 private:
  std::mutex fLock;
  std::unordered_set<Task*> fTasks;
};
