#pragma once
// The one way tests replace a process-wide seam: the wait, the local clock, the request object
// factory, the exchange runner, the default exchange limit, the service origin and token, the
// installed player, the replace question. Each seam's setter returns what it replaced; a
// ScopedSeam installs a value and puts the replaced one back when the scope ends, so no test
// leaks a seam into the next, whatever way it ends.
//
//   const ScopedSeam wait(SetWaitFunction, [](int) {});
//   const ScopedSeam origin(SetServiceOrigin, server.Origin());

#include <functional>
#include <type_traits>
#include <utility>

class ScopedSeam {
  public:
    template <typename Parameter, typename Value>
    ScopedSeam(std::decay_t<Parameter> (*set)(Parameter), Value&& value)
        : restore_([set, previous = set(std::forward<Value>(value))]() mutable {
              set(std::move(previous));
          }) {}
    ~ScopedSeam() { restore_(); }
    ScopedSeam(const ScopedSeam&) = delete;
    ScopedSeam& operator=(const ScopedSeam&) = delete;

  private:
    std::function<void()> restore_;
};
