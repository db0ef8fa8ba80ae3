// Worker threads for the file sinks: a task per frame (a hash, a PNG file).
// The pool holds a few tasks per worker at most; when it is full the caller
// does the task itself, so the machine's thread works too instead of
// waiting and the frames in flight stay few.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace brenthaly::host {

class WorkerPool {
 public:
  // Threads for the cores this process may use, less the caller's own (none
  // on one core, and in a build without threads), as many of them as can be
  // started.
  WorkerPool();
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `task` on a worker, or here when every worker has enough to do.
  void Run(std::function<void()> task);
  // Waits until `done()` holds; it is checked whenever a task ends.
  void WaitUntil(const std::function<bool()>& done);
  // Waits until every task has ended.
  void WaitIdle();
  // The threads that run tasks beside the caller's.
  std::size_t Workers() const { return threads_.size(); }

 private:
  void Work();
  static void* Start(void* pool);

  // A worker's stack: a hash or a PNG file needs little of it.
  static constexpr std::size_t kStackBytes = std::size_t{1} << 20;

  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable ended_;
  std::deque<std::function<void()>> tasks_;
  std::size_t pending_ = 0;  // queued or running
  std::size_t max_pending_ = 0;
  bool stopping_ = false;
  std::vector<pthread_t> threads_;
};

}  // namespace brenthaly::host
