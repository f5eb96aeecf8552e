// Runs a call when the scope ends, however it ends (return or exception): for the one undo of a
// step that has no owner object of its own (a signal mask put back, a buffer emptied).
#pragma once

#include <utility>

namespace tarnova {

template <typename Call>
class ScopeExit {
 public:
  explicit ScopeExit(Call call) : call_(std::move(call)) {}
  ~ScopeExit() { call_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  Call call_;
};

}  // namespace tarnova
