#include "host/record/worker_pool.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <thread>

namespace brenthaly::host {

namespace {

unsigned WorkerCount() {
#ifdef __EMSCRIPTEN__
  return 0;
#else
  // The cores this process may run on (a container's or taskset's share).
  unsigned cores = std::thread::hardware_concurrency();
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) cores = static_cast<unsigned>(CPU_COUNT(&set));
  return cores >= 2 ? cores - 1 : 0;
#endif
}

}  // namespace

WorkerPool::WorkerPool() {
  const unsigned workers = WorkerCount();
  // The threads that can be started (a process limit, memory): with none,
  // every task runs on the caller's thread. Each has a small stack of its
  // own, so that a few of them fit where address space is short.
  pthread_attr_t attributes;
  if (workers > 0 && ::pthread_attr_init(&attributes) == 0) {
    ::pthread_attr_setstacksize(&attributes, kStackBytes);
    for (unsigned i = 0; i < workers; ++i) {
      pthread_t thread;
      if (::pthread_create(&thread, &attributes, &WorkerPool::Start, this) != 0) break;
      threads_.push_back(thread);
    }
    ::pthread_attr_destroy(&attributes);
  }
  max_pending_ = 2 * threads_.size();
}

void* WorkerPool::Start(void* pool) {
  static_cast<WorkerPool*>(pool)->Work();
  return nullptr;
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  queued_.notify_all();
  for (const pthread_t thread : threads_) ::pthread_join(thread, nullptr);
}

void WorkerPool::Run(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (pending_ < max_pending_) {
      tasks_.push_back(std::move(task));
      ++pending_;
      queued_.notify_one();
      return;
    }
  }
  task();
  // Someone may wait for what this task did.
  { std::lock_guard lock(mutex_); }
  ended_.notify_all();
}

void WorkerPool::WaitUntil(const std::function<bool()>& done) {
  std::unique_lock lock(mutex_);
  ended_.wait(lock, done);
}

void WorkerPool::WaitIdle() {
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [this] { return pending_ == 0; });
}

void WorkerPool::Work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      queued_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
    {
      std::lock_guard lock(mutex_);
      --pending_;
    }
    ended_.notify_all();
  }
}

}  // namespace brenthaly::host
