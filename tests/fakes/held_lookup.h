// A name service that holds every lookup until the test lets it answer.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "fakes/wait_for.h"
#include "platform/net.h"

namespace orv::test {

// Resolver() gives a lookup that, once entered, waits until Release() and
// then answers with the address given here, whatever the name. The state
// belongs to the resolver and so to every thread that runs it, not to the
// test's stack: a lookup that outlives its caller's wait reads nothing that
// has gone. The destructor releases the lookups and waits for them to end,
// so on every way out of a test (a failed assertion included) none is left
// running and the process's lookup is free for the next test.
class HeldLookup {
 public:
  explicit HeldLookup(std::string answer = "127.0.0.1") : state_(std::make_shared<State>()) {
    state_->answer = std::move(answer);
  }
  ~HeldLookup() {
    Release();
    WaitEnded();
  }
  HeldLookup(const HeldLookup&) = delete;
  HeldLookup& operator=(const HeldLookup&) = delete;

  platform::HostResolver Resolver() const {
    return [state = state_](const std::string&) {
      ++state->running;
      ++state->calls;
      WaitFor([&] { return state->released.load(); });
      state->answered = true;
      std::string answer = state->answer;
      --state->running;
      return answer;
    };
  }
  void Release() { state_->released = true; }
  // How many lookups were entered; whether one has answered yet.
  int Calls() const { return state_->calls.load(); }
  bool Answered() const { return state_->answered.load(); }
  // True once no lookup is inside the resolver.
  bool WaitEnded() const {
    return WaitFor([state = state_] { return state->running.load() == 0; });
  }

 private:
  struct State {
    std::string answer;  // written before any lookup starts
    std::atomic<bool> released{false};
    std::atomic<bool> answered{false};
    std::atomic<int> calls{0};
    std::atomic<int> running{0};
  };
  std::shared_ptr<State> state_;
};

}  // namespace orv::test
