#include "posix/write_behind.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/error.h"

namespace tarnova {
namespace {

constexpr size_t kBuffer = WriteBehind::kBufferSize;

// What the writes received, in order, and on which threads.
struct Received {
  std::mutex mutex;
  std::string bytes;
  size_t calls = 0;
  std::vector<std::thread::id> threads;

  WriteBehind::Write Sink() {
    return [this](std::string_view data) {
      const std::lock_guard<std::mutex> lock(mutex);
      bytes.append(data);
      ++calls;
      threads.push_back(std::this_thread::get_id());
    };
  }
};

// A piece of `size` bytes that tells its place: no two pieces of a run look alike.
std::string Piece(size_t size, char first) {
  std::string piece(size, first);
  for (size_t i = 0; i < size; i += 997) piece[i] = static_cast<char>('a' + (i / 997) % 26);
  return piece;
}

TEST(WriteBehindTest, EveryPieceArrivesInOrderAndWholeByTheDrain) {
  // Small pieces, pieces that just fill or just pass a buffer, and pieces larger than one,
  // which are written on the caller's thread after everything before them.
  const std::vector<size_t> sizes = {
      1,  0,           700,  kBuffer - 701, 1,          kBuffer, 3, kBuffer - 1, 2, 3 * kBuffer + 5,
      17, kBuffer + 1, 4096, kBuffer / 2,   kBuffer / 2};
  Received received;
  std::string expected;
  {
    WriteBehind writer(received.Sink());
    char first = 'A';
    for (size_t size : sizes) {
      const std::string piece = Piece(size, first++);
      expected += piece;
      writer.Append(piece);
    }
    writer.Drain();
    const std::lock_guard<std::mutex> lock(received.mutex);
    EXPECT_EQ(received.bytes.size(), expected.size());
    EXPECT_TRUE(received.bytes == expected);
  }
  // Nothing more is written when it goes.
  EXPECT_EQ(received.bytes.size(), expected.size());
}

TEST(WriteBehindTest, WhatIsLeftIsWrittenWhenItGoesWithoutADrain) {
  Received received;
  const std::string piece = Piece(kBuffer + kBuffer / 3, 'x');
  {
    WriteBehind writer(received.Sink());
    writer.Append(piece.substr(0, 100));
    writer.Append(piece.substr(100));
  }
  EXPECT_TRUE(received.bytes == piece);
}

TEST(WriteBehindTest, TheCallerGoesOnWhileABufferIsWritten) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> entered;
  bool first = true;
  Received received;
  WriteBehind writer([&](std::string_view data) {
    if (std::exchange(first, false)) {
      entered.set_value();
      released.wait_for(std::chrono::seconds(30));
    }
    received.Sink()(data);
  });
  // One buffer is taken and held by a write that waits; two more wait their turn; the caller
  // returns from each Append all the same.
  writer.Append(std::string(kBuffer - 1, '1'));
  writer.Append("22");
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  writer.Append(std::string(kBuffer - 2, '2'));
  writer.Append("3");
  writer.Append(std::string(kBuffer - 1, '3'));
  writer.Append("4");
  {
    const std::lock_guard<std::mutex> lock(received.mutex);
    EXPECT_EQ(received.calls, 0u);
  }
  release.set_value();
  writer.Drain();
  EXPECT_EQ(received.bytes.size(), 3 * kBuffer);
  EXPECT_NE(received.threads.front(), std::this_thread::get_id());
}

TEST(WriteBehindTest, AFileThatNeverFillsABufferIsWrittenByTheCallerAtTheDrain) {
  // Appended a thousand bytes at a time: up to a buffer's size no thread is started, and the
  // drain writes it all at once; one byte more hands the first buffer to the writing thread.
  const struct {
    size_t size;
    bool on_caller;
  } cases[] = {{1, true}, {5000, true}, {kBuffer, true}, {kBuffer + 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    Received received;
    const std::string piece = Piece(c.size, 'q');
    {
      WriteBehind writer(received.Sink());
      for (size_t at = 0; at < c.size; at += 1000) writer.Append(piece.substr(at, 1000));
      if (c.on_caller) {
        EXPECT_EQ(received.calls, 0u);
      }
      writer.Drain();
    }
    EXPECT_TRUE(received.bytes == piece);
    ASSERT_FALSE(received.threads.empty());
    EXPECT_EQ(received.threads.front() == std::this_thread::get_id(), c.on_caller);
    if (c.on_caller) {
      EXPECT_EQ(received.calls, 1u);
    }
  }
}

TEST(WriteBehindTest, AFailedWriteIsThrownLaterAndNothingAfterItIsWritten) {
  size_t calls = 0;
  std::string written;
  const auto failing_second = [&](std::string_view data) {
    if (++calls == 2) throw Error(kDiskFull);
    written.append(data);
  };
  {
    WriteBehind writer(failing_second);
    // A buffer of a's is written, then one of b's fails, both on the writing thread.
    for (char c : {'a', 'a', 'b', 'b'}) writer.Append(std::string(kBuffer / 2, c));
    // The failure comes back at the next hand-off of a buffer, or at the drain at the latest.
    bool thrown = false;
    try {
      for (int i = 0; i < 8; ++i) writer.Append(std::string(kBuffer / 2, 'c'));
      writer.Drain();
    } catch (const Error& failure) {
      thrown = true;
      EXPECT_EQ(failure.number(), kDiskFull);
    }
    EXPECT_TRUE(thrown);
    // And again at every later drain, while nothing more reaches the file.
    try {
      writer.Drain();
      ADD_FAILURE() << "a drain after a failed write succeeded";
    } catch (const Error& failure) {
      EXPECT_EQ(failure.number(), kDiskFull);
    }
    writer.Append("d");
  }  // goes quietly
  EXPECT_EQ(calls, 2u);
  EXPECT_EQ(written, std::string(kBuffer, 'a'));
}

TEST(WriteBehindTest, ALargePieceThatFailsIsThrownAtOnce) {
  std::string written;
  WriteBehind writer([&](std::string_view data) {
    if (data.size() > kBuffer) throw Error(kDiskFull);
    written.append(data);
  });
  writer.Append("head");
  try {
    writer.Append(std::string(2 * kBuffer, 'x'));
    ADD_FAILURE() << "the failed write was not thrown";
  } catch (const Error& failure) {
    EXPECT_EQ(failure.number(), kDiskFull);
  }
  EXPECT_EQ(written, "head");
  EXPECT_THROW(writer.Drain(), Error);
}

// ---- Syncs on the way.

constexpr uint64_t kStep = WriteBehind::kStep;

// Writes `bytes` more through `behind`, and waits until they are in the file.
void WriteMore(WriteBehind& behind, uint64_t bytes) {
  behind.Append(std::string(static_cast<size_t>(bytes), 's'));
  behind.Drain();
}

// A write that takes the bytes and drops them.
void Drop(std::string_view) {}

// A sync that counts its calls, can be held up until released, and fails as call `failing`.
struct Syncs {
  std::atomic<int> calls{0};
  int failing = 0;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  bool held = false;

  WriteBehind::Sync Sync() {
    return [this] {
      const int call = ++calls;
      if (held) released.wait();
      return call == failing ? EIO : 0;
    };
  }
};

// Waits, boundedly, for `calls` to reach `n`.
bool Reaches(const std::atomic<int>& calls, int n) {
  for (int i = 0; i < 2000 && calls.load() < n; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return calls.load() >= n;
}

TEST(WriteBehindSyncTest, ASyncRunsEveryStepWhileTheWritingGoesOn) {
  Syncs syncs;
  WriteBehind behind(Drop, syncs.Sync());
  WriteMore(behind, kStep - 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(syncs.calls.load(), 0) << "less than a step asks for no sync";

  WriteMore(behind, 1);
  ASSERT_TRUE(Reaches(syncs.calls, 1)) << "a step written asks for a sync before Finish";
  WriteMore(behind, 100);  // less than a step past the last one asked for
  WriteMore(behind, kStep - 50);
  ASSERT_TRUE(Reaches(syncs.calls, 2));
  EXPECT_EQ(behind.Finish(), 0);
  EXPECT_EQ(syncs.calls.load(), 2);
}

// A sync under way, held up until the test releases it.
class HeldSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    syncs_.held = true;
    WriteMore(behind_, kStep);
    ASSERT_TRUE(Reaches(syncs_.calls, 1));
  }
  // A test that stops early still lets the sync end, or the destructor would wait for ever.
  void TearDown() override { Release(); }
  void Release() {
    if (!released_) syncs_.release.set_value();
    released_ = true;
  }

  Syncs syncs_;
  WriteBehind behind_{Drop, syncs_.Sync()};
  bool released_ = false;
};

TEST_F(HeldSyncTest, StepsWrittenMeanwhileAskForOneMore) {
  // The writer is not held up, and what it writes meanwhile is covered by one more sync.
  for (int step = 2; step <= 6; ++step) WriteMore(behind_, kStep);
  Release();
  ASSERT_TRUE(Reaches(syncs_.calls, 2));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(syncs_.calls.load(), 2);
  EXPECT_EQ(behind_.Finish(), 0);
}

TEST_F(HeldSyncTest, FinishWaitsForItAndStopsAskingForMore) {
  std::future<int> finished = std::async(std::launch::async, [&] { return behind_.Finish(); });
  EXPECT_EQ(finished.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
      << "the file may be closed only once the sync under way has returned";
  Release();
  EXPECT_EQ(finished.get(), 0);
  WriteMore(behind_, 10 * kStep);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(syncs_.calls.load(), 1);
}

TEST(WriteBehindSyncTest, TheFirstFailureIsReturnedByFinishEveryTime) {
  Syncs syncs;
  syncs.failing = 1;
  WriteBehind behind(Drop, syncs.Sync());
  WriteMore(behind, kStep);
  ASSERT_TRUE(Reaches(syncs.calls, 1));
  // A later sync that succeeds does not clear it: the kernel reports a failed writeback once.
  WriteMore(behind, kStep);
  ASSERT_TRUE(Reaches(syncs.calls, 2));
  EXPECT_EQ(behind.Finish(), EIO);
  EXPECT_EQ(behind.Finish(), EIO);
}

}  // namespace
}  // namespace tarnova
