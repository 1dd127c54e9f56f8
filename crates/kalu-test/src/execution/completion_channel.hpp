// The unbounded many-to-one channel on which workers send completions.
//
// Sending never blocks; only the main thread receives. Workers hold a
// Sender, which shares the channel's queue: a worker that the run abandoned
// (fail-fast, an output error) can still send after the channel itself is
// gone, and the queue is freed with the last holder.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "execution/outcome.hpp"

namespace kalu_test {

class CompletionChannel {
  struct Queue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<TestCompletion> items;
  };

 public:
  // The sending end, for workers.
  class Sender {
   public:
    void send(TestCompletion completion) const {
      {
        std::lock_guard lock(queue_->mutex);
        queue_->items.push_back(std::move(completion));
      }
      queue_->ready.notify_one();
    }

   private:
    friend class CompletionChannel;
    explicit Sender(std::shared_ptr<Queue> queue) noexcept : queue_(std::move(queue)) {}
    std::shared_ptr<Queue> queue_;
  };

  Sender sender() const { return Sender(queue_); }

  void send(TestCompletion completion) { sender().send(std::move(completion)); }

  // Waits without limit.
  TestCompletion receive() {
    std::unique_lock lock(queue_->mutex);
    queue_->ready.wait(lock, [&] { return !queue_->items.empty(); });
    return pop();
  }

  // Waits until `deadline` at most; nothing when it passed first.
  std::optional<TestCompletion> receive_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(queue_->mutex);
    if (!queue_->ready.wait_until(lock, deadline, [&] { return !queue_->items.empty(); })) {
      return std::nullopt;
    }
    return pop();
  }

 private:
  // Called with the lock held.
  TestCompletion pop() {
    TestCompletion c = std::move(queue_->items.front());
    queue_->items.pop_front();
    return c;
  }

  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
};

}  // namespace kalu_test
