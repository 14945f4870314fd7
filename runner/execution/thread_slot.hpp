#pragma once
// A handle the calling thread holds, in raw thread-local storage: constructed there on install and
// destroyed on uninstall. The thread-local object has no destructor, since MinGW-w64's emulated
// thread-local storage can release a thread's block before the destructors of its objects run,
// and a destructor there then reads freed memory; and installing allocates nothing, so a test
// thread that only installs its handles never sets up a heap arena of its own. Every thread that
// installs a handle uninstalls it before it ends.

#include <new>
#include <utility>

namespace runner {

template <typename Handle>
class ThreadSlot {
 public:
  // The handle held, or nullptr when none is.
  Handle* get() { return held_; }

  // Holds the handle (an empty one uninstalls) and returns the one held before.
  Handle exchange(Handle next) {
    Handle previous;
    if (held_ != nullptr) {
      previous = std::move(*held_);
      held_->~Handle();
      held_ = nullptr;
    }
    if (next) {
      held_ = new (storage_) Handle(std::move(next));
    }
    return previous;
  }

 private:
  alignas(Handle) unsigned char storage_[sizeof(Handle)]{};
  Handle* held_ = nullptr;
};

}  // namespace runner
