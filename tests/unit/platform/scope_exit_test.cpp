/*
 * Checks that a ScopeExit runs its callable once when its scope is left, both at the normal end
 * and before an exception reaches its handler.
 */
#include "platform/scope_exit.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tarnova {
namespace {

TEST(ScopeExitTest, RunsOnceWhenTheScopeEndsByReturnOrByException) {
  int calls = 0;
  {
    const ScopeExit count([&calls] { ++calls; });
    EXPECT_EQ(calls, 0);
  }
  EXPECT_EQ(calls, 1);
  try {
    const ScopeExit count([&calls] { ++calls; });
    throw std::runtime_error("out");
  } catch (const std::runtime_error&) {
    EXPECT_EQ(calls, 2);
  }
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace tarnova
