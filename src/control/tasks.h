#pragma once
// Short background tasks of the Server (a relay push after the reading flag changed). They run
// on their own threads; the owner of a Tasks waits for the ones still running when it goes,
// so no task outlives what it works on.
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace pelora::control {

class Tasks {
public:
  Tasks() = default;
  Tasks(const Tasks&) = delete;
  Tasks& operator=(const Tasks&) = delete;
  ~Tasks() { wait(); }

  // Runs `f` on a thread of its own. Finished tasks are cleared away here.
  template <class F>
  void start(F f) {
    std::lock_guard lock(mu_);
    running_.remove_if([](const Task& t) { return t.done->load(); });  // their threads join at once
    auto done = std::make_shared<std::atomic<bool>>(false);
    running_.push_back(Task{std::jthread([f = std::move(f), done]() mutable {
                              f();
                              done->store(true);
                            }),
                            done});
  }

  // Waits for every task started so far.
  void wait() {
    std::list<Task> all;
    {
      std::lock_guard lock(mu_);
      all.swap(running_);
    }
    all.clear();  // joins
  }

private:
  struct Task {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mu_;
  std::list<Task> running_;
};

}  // namespace pelora::control
