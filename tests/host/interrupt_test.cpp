/*
 * Raises real signals in the test process and checks how InterruptWatch notes them. A watch
 * installs its handler while it lives, the handler records the signal, and Check() later throws it
 * as Interrupted from ordinary code. The noted signal is static state and handlers belong to the
 * whole process, so the tests also check that a new watch starts clean and that the old handler
 * returns.
 */
#include "host/interrupt.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <csignal>
#include <string>

namespace tarnova {
namespace {

// The handler of `number` now in place.
void (*HandlerOf(int number))(int) {
  struct sigaction current {};
  // With a null new action, sigaction reports the current one and changes nothing.
  sigaction(number, nullptr, &current);
  return current.sa_handler;
}

class InterruptWatchTest : public ::testing::TestWithParam<int> {};

TEST_P(InterruptWatchTest, ASignalIsNotedAndThrownAtTheNextCheck) {
  const int number = GetParam();
  const InterruptWatch watch;
  EXPECT_EQ(InterruptWatch::signal(), 0);
  EXPECT_NO_THROW(InterruptWatch::Check());
  // raise() returns after the handler has run, so the signal can be checked at once without
  // waiting.
  ASSERT_EQ(raise(number), 0);
  EXPECT_EQ(InterruptWatch::signal(), number);
  try {
    InterruptWatch::Check();
    // Reached when Check() returns normally, which would otherwise let the test pass without a
    // throw.
    ADD_FAILURE() << "no Interrupted thrown";
  } catch (const Interrupted& interrupted) {
    EXPECT_EQ(interrupted.signal, number);
  }
}

TEST_P(InterruptWatchTest, TheFirstSignalIsTheOneNoted) {
  const int number = GetParam();
  // Must differ from the first: SIGINT is followed by SIGTERM, the other two by SIGINT.
  const int other = number == SIGINT ? SIGTERM : SIGINT;
  const InterruptWatch watch;
  ASSERT_EQ(raise(number), 0);
  ASSERT_EQ(raise(other), 0);
  EXPECT_EQ(InterruptWatch::signal(), number);
}

TEST_P(InterruptWatchTest, ADeferredSignalIsNotedOnlyWhenTheStepEnds) {
  const int number = GetParam();
  const InterruptWatch watch;
  {
    // Its scope is the step: the signal raised inside stays unseen until the closing brace, and
    // leaving the scope notes it without throwing.
    const InterruptWatch::Deferred deferred;
    ASSERT_EQ(raise(number), 0);
    EXPECT_EQ(InterruptWatch::signal(), 0);
    EXPECT_NO_THROW(InterruptWatch::Check());
  }
  EXPECT_EQ(InterruptWatch::signal(), number);
  EXPECT_THROW(InterruptWatch::Check(), Interrupted);
}

TEST_P(InterruptWatchTest, TheOldHandlerComesBackAndAnIgnoredSignalStaysIgnored) {
  const int number = GetParam();
  const auto before = HandlerOf(number);
  {
    const InterruptWatch watch;
    EXPECT_NE(HandlerOf(number), before);
  }
  EXPECT_EQ(HandlerOf(number), before);

  // As for a program started under nohup: a watch that installed its handler here would let a
  // hangup stop it.
  signal(number, SIG_IGN);
  {
    const InterruptWatch watch;
    EXPECT_EQ(HandlerOf(number), SIG_IGN);
    ASSERT_EQ(raise(number), 0);
    EXPECT_EQ(InterruptWatch::signal(), 0);
  }
  // The setting would outlast this test, so the earlier handler is put back for those that follow.
  signal(number, before);
}

TEST_P(InterruptWatchTest, ANewWatchForgetsTheSignalOfTheLast) {
  const int number = GetParam();
  {
    const InterruptWatch watch;
    ASSERT_EQ(raise(number), 0);
  }
  const InterruptWatch watch;
  // The first watch ended with a signal noted but not thrown; kept, it would interrupt the next
  // run at its first check.
  EXPECT_EQ(InterruptWatch::signal(), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptWatchTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& signal) {
                           return signal.param == SIGINT    ? "Int"
                                  : signal.param == SIGTERM ? "Term"
                                                            : "Hup";
                         });

TEST(InterruptedExitStatusTest, IsAsShellsReportIt) {
  // 128 plus the signal's number: SIGINT is 2, SIGTERM 15 and SIGHUP 1.
  EXPECT_EQ(InterruptedExitStatus(SIGINT), 130);
  EXPECT_EQ(InterruptedExitStatus(SIGTERM), 143);
  EXPECT_EQ(InterruptedExitStatus(SIGHUP), 129);
}

}  // namespace
}  // namespace tarnova
