// The unbounded many-to-one channel on which workers send completions.
//
// Sending never blocks; only the main thread receives. The scheduler keeps
// the channel alive for the whole run, so abandoned workers can still send.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "execution/outcome.hpp"

namespace kalu_test {

class CompletionChannel {
 public:
  void send(TestCompletion completion) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(completion));
    }
    ready_.notify_one();
  }

  // Waits without limit.
  TestCompletion receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !queue_.empty(); });
    return pop(lock);
  }

  // Waits until `deadline` at most; nothing when it passed first.
  std::optional<TestCompletion> receive_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_until(lock, deadline, [&] { return !queue_.empty(); })) return std::nullopt;
    return pop(lock);
  }

 private:
  TestCompletion pop(std::unique_lock<std::mutex>&) {
    TestCompletion c = std::move(queue_.front());
    queue_.pop_front();
    return c;
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<TestCompletion> queue_;
};

}  // namespace kalu_test
