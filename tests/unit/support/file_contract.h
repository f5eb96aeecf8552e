// The file calls' contract that every System keeps, as the core relies on it: checked by
// functions that the tests of the fake, the POSIX and the Windows System call on a folder of
// their own. Header-only, so the Wine tests take it too.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/system.h"

namespace tarnova {
namespace file_contract {

// `name` in `folder`, which may end with the separator or not.
inline std::string In(System& system, const std::string& folder, const std::string& name) {
  const char separator = system.PathSeparator();
  if (!folder.empty() && folder.back() == separator) return folder + name;
  return folder + separator + name;
}

// The number of the failure `call` throws, or 0 when it throws nothing.
inline int32_t FailureOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& failure) {
    return failure.number();
  }
  return 0;
}

inline void Write(System& system, const std::string& path, WriteMode mode,
                  const std::string& content) {
  std::unique_ptr<WritableFile> file = system.OpenWritten(path, mode);
  file->Append(content);
  file->Close();
}

}  // namespace file_contract

// `folder` exists in `system`, is empty, and may be written.
inline void ExpectFileContract(System& system, const std::string& folder) {
  using file_contract::FailureOf;
  using file_contract::In;
  using file_contract::Write;
  const std::string path = In(system, folder, "a.txt");
  const std::string other = In(system, folder, "b.txt");

  EXPECT_EQ(FailureOf([&] { system.OpenForReading(path); }), kFileNotFound);
  EXPECT_FALSE(system.StampOf(path).exists);
  EXPECT_EQ(system.StampOf(path), FileStamp{});

  // kRewrite creates, then empties; kAppend adds at the end, and creates a missing file.
  Write(system, path, WriteMode::kRewrite, "first");
  EXPECT_EQ(system.ReadWholeFile(path), "first");
  Write(system, path, WriteMode::kAppend, " more");
  EXPECT_EQ(system.ReadWholeFile(path), "first more");
  Write(system, path, WriteMode::kRewrite, "new");
  EXPECT_EQ(system.ReadWholeFile(path), "new");
  Write(system, other, WriteMode::kAppend, "other");
  EXPECT_EQ(system.ReadWholeFile(other), "other");

  // The stamp of the file read is the one StampOf gives for it, and a rewrite with another
  // size changes it.
  FileStamp read;
  EXPECT_EQ(system.ReadWholeFile(path, &read), "new");
  EXPECT_TRUE(read.exists);
  EXPECT_EQ(read.size, 3u);
  EXPECT_EQ(system.StampOf(path), read);
  Write(system, path, WriteMode::kRewrite, "newer");
  EXPECT_NE(system.StampOf(path), read);
  EXPECT_EQ(system.StampOf(path).size, 5u);
  // The size hint, where the system gives one, is the size of the file opened.
  const std::optional<uint64_t> hint = system.OpenForReading(path)->SizeHint();
  EXPECT_EQ(hint.value_or(5), 5u);

  // A taken name is refused and the file there kept.
  EXPECT_EQ(FailureOf([&] { system.CreateExclusive(path)->Append("x"); }), kFileAlreadyExists);
  EXPECT_EQ(system.ReadWholeFile(path), "newer");
  const std::string created = In(system, folder, "c.tmp");
  {
    std::unique_ptr<WritableFile> file = system.CreateExclusive(created);
    file->Append("created");
    file->Close();
  }
  EXPECT_EQ(system.ReadWholeFile(created), "created");

  // The source takes the target's place and is gone.
  system.MoveIntoPlace(created, path);
  EXPECT_EQ(system.ReadWholeFile(path), "created");
  EXPECT_FALSE(system.StampOf(created).exists);
  EXPECT_EQ(FailureOf([&] { system.OpenForReading(created); }), kFileNotFound);

  system.RemoveFile(other);
  EXPECT_FALSE(system.StampOf(other).exists);
  EXPECT_EQ(FailureOf([&] { system.OpenForReading(other); }), kFileNotFound);
  EXPECT_EQ(FailureOf([&] { system.RemoveFile(other); }), kFileNotFound);
  system.RemoveFile(path);
  EXPECT_FALSE(system.StampOf(path).exists);
}

// `folder` exists in `system` and may be written. A path that holds a NUL byte is refused with
// 52 naming it, by every call that takes a file's path, and reaches no file: neither the one its
// first part names nor any other.
inline void ExpectNulNamesRefused(System& system, const std::string& folder) {
  using file_contract::In;
  using file_contract::Write;
  const std::string real = In(system, folder, "TarnovaMain.cdb");
  const std::string tail = std::string(1, system.PathSeparator()) + "synclog.txt";
  const std::string cut = real + std::string(1, '\0') + tail;
  const std::string shown = real + "\\0" + tail;
  const std::string other = In(system, folder, "other");
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"OpenForReading", [&] { system.OpenForReading(cut); }},
      {"OpenForRewriting", [&] { system.OpenForRewriting(cut); }},
      {"OpenForAppending", [&] { system.OpenForAppending(cut); }},
      {"OpenForOverwriting", [&] { system.OpenForOverwriting(cut, 1); }},
      {"CreateExclusive", [&] { system.CreateExclusive(cut); }},
      {"MoveIntoPlace from", [&] { system.MoveIntoPlace(cut, other); }},
      {"MoveIntoPlace onto", [&] { system.MoveIntoPlace(other, cut); }},
      {"RemoveFile", [&] { system.RemoveFile(cut); }},
      {"MakeFolder", [&] { system.MakeFolder(cut); }},
      {"ResolveLinks", [&] { system.ResolveLinks(cut); }},
      {"CheckWritable", [&] { system.CheckWritable(cut); }},
      {"StampOf", [&] { system.StampOf(cut); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    Write(system, real, WriteMode::kRewrite, "the collection");
    Write(system, other, WriteMode::kRewrite, "other");
    std::optional<Error> failure;
    try {
      call();
    } catch (const Error& error) {
      failure = error;
    }
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->number(), kBadFileNameOrNumber);
    EXPECT_NE(failure->description().find(shown), std::string::npos) << failure->description();
    EXPECT_EQ(system.ReadWholeFile(real), "the collection");
    EXPECT_EQ(system.ReadWholeFile(other), "other");
  }
  EXPECT_EQ(system.FirstDirectoryEntry(cut), std::nullopt);
}

}  // namespace tarnova
