// Replacing a file whole, on real files through the POSIX System: links, permissions, read-only
// files, names already taken, folders that may not be written, full disks and two writers at
// once; and the file calls the rules rest on.
#include "platform/replace_whole.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "posix/posix_system.h"
#include "support/fake_system.h"
#include "support/faulty_system.h"
#include "support/scratch_folder.h"

namespace tarnova {
namespace {

namespace fs = std::filesystem;
using testing::CaughtError;
using ::testing::ElementsAre;
using testing::ErrorNumberOf;
using ::testing::HasSubstr;

class ReplaceWholeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.emplace("replace_whole_test");
    dir_ = scratch_->path();
  }
  void TearDown() override {
    if (mounted_) umount(dir_.c_str());
    scratch_.reset();
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  static void Write(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  void Replace(const std::string& path, const std::string& content,
               const std::optional<FileStamp>& expected = std::nullopt) {
    ReplaceIn(system_, path, content, expected);
  }
  static void ReplaceIn(System& system, const std::string& path, const std::string& content,
                        const std::optional<FileStamp>& expected = std::nullopt) {
    ReplaceWhole(
        system, path,
        [&content](WritableFile& file) {
          // In pieces, as the real writers hand their content over.
          for (size_t at = 0; at < content.size(); at += 1000) {
            file.Append(content.substr(at, 1000));
          }
        },
        expected);
  }
  static mode_t Mode(const std::string& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mode & 07777;
  }
  // A small disk of its own in the scratch folder; false where none can be mounted.
  bool MountSmallDisk(const std::string& size) {
    if (mount("tmpfs", dir_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) {
      mount_problem_ = std::strerror(errno);
      return false;
    }
    mounted_ = true;
    return true;
  }

  std::optional<ScratchFolder> scratch_;
  std::string dir_;
  bool mounted_ = false;
  std::string mount_problem_;
  // Must stay declared before system_, which is bound to the object it owns.
  const std::unique_ptr<System> system_owner_ = NewPosixSystem(PosixSystemOptions{});
  System& system_ = *system_owner_;
};

// Runs as an unprivileged user while it lives, for rules that root would be let through.
class AsAnotherUser {
 public:
  AsAnotherUser() {
    // An ordinary user is already held to the permission rules and could not switch anyway.
    if (geteuid() != 0) return;
    // The group goes first: once the user is no longer root, the group could not be changed. Only
    // the effective ids change, which leaves the way back open.
    switched_ = setegid(65534) == 0 && seteuid(65534) == 0;
  }
  ~AsAnotherUser() {
    if (!switched_) return;
    // The reverse order: root must be regained before the group may be set. Going on with the
    // wrong user would falsify the tests that follow, so failure ends the process.
    if (seteuid(0) != 0 || setegid(0) != 0) std::abort();
  }

 private:
  bool switched_ = false;
};

TEST_F(ReplaceWholeTest, ALinkIsFollowedAndStaysAndTheFileKeepsItsMode) {
  fs::create_directory(Path("real"));
  Write(Path("real/collection.cdb"), "old");
  chmod(Path("real/collection.cdb").c_str(), 0640);
  // A relative target counts from the folder of the link, not from the working folder. With the
  // absolute link below, the chain has one hop of each kind.
  fs::create_symlink("real/collection.cdb", Path("hop"));
  fs::create_symlink(Path("hop"), Path("collection.cdb"));

  Replace(Path("collection.cdb"), "new content");

  EXPECT_TRUE(fs::is_symlink(Path("collection.cdb")));
  EXPECT_TRUE(fs::is_symlink(Path("hop")));
  EXPECT_EQ(Read(Path("real/collection.cdb")), "new content");
  EXPECT_EQ(Mode(Path("real/collection.cdb")), 0640u);
  // The new content has to go to the folder of the real file, so nothing extra may appear beside
  // the links.
  EXPECT_THAT(Names(), ElementsAre("collection.cdb", "hop", "real"));
  EXPECT_EQ(fs::directory_iterator(Path("real"))->path().filename(), "collection.cdb");
}

TEST_F(ReplaceWholeTest, AReadOnlyFileIsNotWritten) {
  Write(Path("collection.cdb"), "old");
  // Moving a new file over an old one needs rights on the folder only, so the file's own mode must
  // be checked for this to be refused.
  chmod(Path("collection.cdb").c_str(), 0444);
  const std::optional<Error> error = CaughtError([&] { Replace(Path("collection.cdb"), "new"); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->number(), kPermissionDenied);
  EXPECT_THAT(error->description(), HasSubstr(Path("collection.cdb") + " (read-only)"));
  EXPECT_EQ(Read(Path("collection.cdb")), "old");
  EXPECT_THAT(Names(), ElementsAre("collection.cdb"));
}

TEST_F(ReplaceWholeTest, AFolderThatMayNotBeWrittenGetsTheFileRewrittenInPlace) {
  // Much longer than the new content, so a rewrite in place that did not cut the file to its new
  // length would leave old bytes at the end.
  Write(Path("collection.cdb"), std::string(5000, 'o'));
  chmod(Path("collection.cdb").c_str(), 0666);
  // Takes away writing but leaves others able to enter the folder, which mkdtemp makes for its
  // owner alone. Root would not be stopped by this, hence the switch of user below.
  chmod(dir_.c_str(), 0555);
  {
    const AsAnotherUser other;
    Replace(Path("collection.cdb"), "new content");
    // Without a folder to write in, a file that does not exist cannot be made at all.
    EXPECT_EQ(ErrorNumberOf([&] { Replace(Path("other.cdb"), "x"); }), kPermissionDenied);
  }
  // Done after the block has restored the user, and needed so that TearDown can remove the
  // folder's content.
  chmod(dir_.c_str(), 0755);
  EXPECT_EQ(Read(Path("collection.cdb")), "new content");
  EXPECT_EQ(Mode(Path("collection.cdb")), 0666u);
  EXPECT_THAT(Names(), ElementsAre("collection.cdb"));
}

TEST_F(ReplaceWholeTest, ADiskWithRoomForOneCopyGetsTheFileRewrittenInPlace) {
  if (!MountSmallDisk("256k")) GTEST_SKIP() << "no small disk can be mounted: " << mount_problem_;
  const std::string old_content(150 * 1024, 'o');
  Write(Path("collection.cdb"), old_content);

  // Room for the new content, not for a second copy beside the old.
  const std::string new_content(140 * 1024, 'n');
  Replace(Path("collection.cdb"), new_content);
  EXPECT_EQ(Read(Path("collection.cdb")), new_content);
  EXPECT_THAT(Names(), ElementsAre("collection.cdb"));
  // Grown in place where the disk has room for what it grows by.
  const std::string grown(180 * 1024, 'g');
  Replace(Path("collection.cdb"), grown);
  EXPECT_EQ(Read(Path("collection.cdb")), grown);
  Replace(Path("collection.cdb"), new_content);

  // No room even in place: the old content is put back.
  const std::optional<Error> error =
      CaughtError([&] { Replace(Path("collection.cdb"), std::string(400 * 1024, 'x')); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->number(), kDiskFull);
  EXPECT_EQ(Read(Path("collection.cdb")), new_content);
  EXPECT_THAT(Names(), ElementsAre("collection.cdb"));
  // The room is found wanting before a byte is written over the old ones.
  EXPECT_EQ(ErrorNumberOf([&] { system_.OpenForOverwriting(Path("collection.cdb"), 400 * 1024); }),
            kDiskFull);
  EXPECT_EQ(Read(Path("collection.cdb")), new_content);
}

// Written in small pieces, the file's bytes reach the disk on the writing thread, which finds
// it full while the caller is still appending: the failure still reaches the caller, before
// anything is moved into place.
TEST_F(ReplaceWholeTest, ADiskThatFillsBehindTheWriterFailsTheReplace) {
  if (!MountSmallDisk("1m")) GTEST_SKIP() << "no small disk can be mounted: " << mount_problem_;
  Write(Path("collection.cdb"), "old content");
  const std::string piece(4096, 'p');
  const std::optional<Error> error = CaughtError([&] {
    ReplaceWhole(system_, Path("collection.cdb"), [&piece](WritableFile& file) {
      // Three times the size of the disk, so it fills while about 2 MiB are still to be appended.
      for (int i = 0; i < 768; ++i) file.Append(piece);  // 3 MiB
    });
  });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->number(), kDiskFull);
  EXPECT_EQ(Read(Path("collection.cdb")), "old content");
  EXPECT_THAT(Names(), ElementsAre("collection.cdb"));
}

// Another program changes the file between the read and the replacement: what it left stays,
// whether the file would have been replaced through a temporary file or rewritten in place.
TEST_F(ReplaceWholeTest, AFileChangedSinceItWasReadIsNotReplaced) {
  const std::string old_content(5000, 'o');
  const auto same_size_later = [](const std::string& path) {
    std::fstream(path, std::ios::in | std::ios::out | std::ios::binary) << "O";
    const timespec times[2] = {{0, UTIME_OMIT}, {2'000'000'000, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
  };
  const struct {
    const char* name;
    std::function<void(const std::string& path)> change;
  } kChanges[] = {
      {"appended", [](const std::string& path) { std::ofstream(path, std::ios::app) << "more"; }},
      {"saved by rename",
       [](const std::string& path) {
         Write(path + ".new", "saved");
         fs::rename(path + ".new", path);
       }},
      {"written over, same size", same_size_later},
      {"removed", [](const std::string& path) { fs::remove(path); }},
  };
  for (const auto& change : kChanges) {
    for (const bool in_place : {false, true}) {
      SCOPED_TRACE(std::string(change.name) + (in_place ? ", in place" : ""));
      const std::string path = Path("collection.cdb");
      Write(path, old_content);
      FileStamp read;
      ASSERT_EQ(system_.ReadWholeFile(path, &read), old_content);
      EXPECT_EQ(system_.StampOf(path), read);
      change.change(path);
      const bool exists = fs::exists(path);
      const std::string left = exists ? Read(path) : "";
      testing::FaultySystem faulty(&system_);
      if (in_place) faulty.FailAlways(testing::FileOp::kCreateExclusive, kPermissionDenied);
      const std::optional<Error> error =
          CaughtError([&] { ReplaceIn(faulty, path, "the run's content", read); });
      ASSERT_TRUE(error);
      EXPECT_EQ(error->number(), kPathFileAccessError);
      EXPECT_THAT(error->description(), HasSubstr(path + " changed while the sync ran"));
      EXPECT_EQ(fs::exists(path), exists);
      if (exists) {
        EXPECT_EQ(Read(path), left);
      }
      EXPECT_THAT(Names(), ::testing::Each(::testing::Not(HasSubstr(".tarnova-"))));
      fs::remove(path);
    }
  }
  // Unchanged, it is replaced.
  Write(Path("collection.cdb"), old_content);
  FileStamp read;
  system_.ReadWholeFile(Path("collection.cdb"), &read);
  Replace(Path("collection.cdb"), "new", read);
  EXPECT_EQ(Read(Path("collection.cdb")), "new");
  EXPECT_FALSE(system_.StampOf(Path("missing")).exists);
}

// A rewrite in place under a file-size limit (ulimit -f), in a child process of its own: it
// starts only when the new content and the old one to put back both fit, else nothing changes.
TEST_F(ReplaceWholeTest, TheInPlaceRewriteStartsOnlyWithinTheFileSizeLimit) {
  const std::string path = Path("collection.cdb");
  constexpr rlim_t kLimit = 64 * 1024;
  const struct {
    size_t old_size;
    size_t new_size;
    bool fits;
  } kCases[] = {{40000, 60000, true}, {40000, 100000, false}, {100000, 30000, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.old_size) + " bytes to " + std::to_string(c.new_size));
    const std::string old_content(c.old_size, 'o'), new_content(c.new_size, 'n');
    Write(path, old_content);
    const pid_t child = fork();
    if (child == 0) {
      // As tarnova-host runs: the limit makes a write fail instead of ending the process.
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{kLimit, kLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
      testing::FaultySystem faulty(&system_);
      faulty.FailAlways(testing::FileOp::kCreateExclusive, kPermissionDenied);
      const std::optional<Error> error = CaughtError([&] { ReplaceIn(faulty, path, new_content); });
      if (!error) _exit(0);
      const bool said = error->number() == kPathFileAccessError &&
                        error->description().find("file-size limit") != std::string::npos;
      _exit(said ? 3 : 4);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), c.fits ? 0 : 3);
    EXPECT_EQ(Read(path), c.fits ? new_content : old_content);
    EXPECT_THAT(Names(), ElementsAre("collection.cdb"));
  }
}

// The rewrite in place fails part way, and so does the putting back of the old content: the
// old bytes go back over the new ones and the file is cut only once it is complete, so that
// neither leaves it shorter or holding less of its old content than before.
TEST_F(ReplaceWholeTest, AFailedRewriteInPlaceAndAFailedRestoreCutNothing) {
  const std::string path = Path("collection.cdb");
  const std::string old_content(300 * 1024, 'o');
  for (const bool restore_fails : {false, true}) {
    SCOPED_TRACE(restore_fails ? "the restore fails too" : "the restore succeeds");
    Write(path, old_content);
    testing::FaultySystem faulty(&system_);
    faulty.FailAlways(testing::FileOp::kCreateExclusive, kPermissionDenied);
    // The rewrite's second piece fails, and with `restore_fails` the restore's third.
    faulty.FailNext(testing::FileOp::kAppend, kPathFileAccessError, 1, path);
    if (restore_fails) faulty.FailNext(testing::FileOp::kAppend, kPathFileAccessError, 3, path);
    const std::optional<Error> error =
        CaughtError([&] { ReplaceIn(faulty, path, std::string(400 * 1024, 'n')); });
    ASSERT_TRUE(error);
    EXPECT_EQ(
        error->description().find("nor could its old content be put back") != std::string::npos,
        restore_fails)
        << error->description();
    // The restore got past the new bytes written before it stopped: the old content is whole.
    EXPECT_EQ(Read(path), old_content);
    EXPECT_THAT(Names(), ElementsAre("collection.cdb"));
  }
}

TEST_F(ReplaceWholeTest, TwoWritersAtOnceEachLeaveAWholeFile) {
  // The two differ in length and letter, so a mixture or a cut file equals neither.
  const std::string a(300000, 'a'), b(200000, 'b');
  Write(Path("collection.cdb"), a);
  std::vector<std::thread> writers;
  for (const std::string* content : {&a, &b}) {
    // The pointer is captured by value because the loop variable changes and ends while the
    // threads run.
    writers.emplace_back([this, content] {
      const std::unique_ptr<System> own_owner = NewPosixSystem(PosixSystemOptions{});
      System& own = *own_owner;
      for (int i = 0; i < 20; ++i) {
        ReplaceWhole(own, Path("collection.cdb"),
                     [content](WritableFile& file) { file.Append(*content); });
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  const std::string final_content = Read(Path("collection.cdb"));
  EXPECT_TRUE(final_content == a || final_content == b);
  // After 40 replacements no temporary file may remain from either writer.
  EXPECT_THAT(Names(), ElementsAre("collection.cdb"));
}

TEST_F(ReplaceWholeTest, AnInterruptionRemovesTheTemporaryFile) {
  // Unrelated to Error or std::exception, so the cleanup must work for any type thrown, and the
  // exception must come out unchanged.
  struct Stop {};
  Write(Path("collection.cdb"), "old");
  EXPECT_THROW(ReplaceWhole(system_, Path("collection.cdb"),
                            [](WritableFile& file) {
                              file.Append("part");
                              throw Stop{};
                            }),
               Stop);
  EXPECT_EQ(Read(Path("collection.cdb")), "old");
  EXPECT_THAT(Names(), ElementsAre("collection.cdb"));
}

TEST_F(ReplaceWholeTest, ANewFileIsCreatedOnlyWhereNothingStands) {
  Write(Path("taken"), "mine");
  Write(Path("target"), "theirs");
  fs::create_symlink(Path("target"), Path("link"));
  fs::create_symlink(Path("nowhere"), Path("dangling"));
  for (const char* name : {"taken", "link", "dangling"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ErrorNumberOf([&] { system_.CreateExclusive(Path(name)); }), kFileAlreadyExists);
  }
  EXPECT_EQ(Read(Path("taken")), "mine");
  EXPECT_EQ(Read(Path("target")), "theirs");
  // Opening a dangling link to create a file would normally make its target, so the refusal must
  // apply to the link itself.
  EXPECT_FALSE(fs::exists(Path("nowhere")));
}

TEST_F(ReplaceWholeTest, LinksResolveToTheirLastTarget) {
  Write(Path("file"), "x");
  fs::create_symlink("file", Path("relative"));
  fs::create_symlink(Path("relative"), Path("absolute"));
  // The two links point at each other, so following them never ends and must be reported as an
  // error.
  fs::create_symlink("loop-b", Path("loop-a"));
  fs::create_symlink("loop-a", Path("loop-b"));
  EXPECT_EQ(system_.ResolveLinks(Path("absolute")), Path("file"));
  EXPECT_EQ(system_.ResolveLinks(Path("file")), Path("file"));
  // A path where nothing stands comes back as it is, without an error.
  EXPECT_EQ(system_.ResolveLinks(Path("missing")), Path("missing"));
  EXPECT_EQ(ErrorNumberOf([&] { system_.ResolveLinks(Path("loop-a")); }), kPathFileAccessError);
}

TEST_F(ReplaceWholeTest, EachLineOfTheLogIsInTheFileAsSoonAsItIsWritten) {
  std::unique_ptr<WritableFile> log = system_.OpenForRewriting(Path("synclog.txt"));
  log->Append("first line\r\n");
  // The log is still open here, so the text must have left the writer's own buffers during Append.
  EXPECT_EQ(Read(Path("synclog.txt")), "first line\r\n");
  log->Append("second line\r\n");
  EXPECT_EQ(Read(Path("synclog.txt")), "first line\r\nsecond line\r\n");
  // A full disk fails the very write.
  std::unique_ptr<WritableFile> full = system_.OpenForRewriting("/dev/full");
  // Every write to /dev/full fails for lack of space. A writer that held the line back until
  // closing would not throw here.
  EXPECT_EQ(ErrorNumberOf([&] { full->Append("a line\r\n"); }), kDiskFull);
}

TEST_F(ReplaceWholeTest, OnlyRegularFilesAreReadAndNoFifoIsWaitedFor) {
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  // Would block for ever if the open waited for the FIFO's other end.
  alarm(10);
  EXPECT_EQ(ErrorNumberOf([&] { system_.OpenForReading(Path("fifo")); }), kPathFileAccessError);
  EXPECT_EQ(ErrorNumberOf([&] { system_.OpenForRewriting(Path("fifo")); }), kPathFileAccessError);
  // A device that never runs out, so reading it to its end would not finish.
  EXPECT_EQ(ErrorNumberOf([&] { system_.OpenForReading("/dev/zero"); }), kPathFileAccessError);
  // Cancels the alarm, whose signal would otherwise kill the whole test process later on.
  alarm(0);
  // Not a regular file either, yet it may be opened for rewriting, unlike the FIFO.
  EXPECT_NO_THROW(system_.OpenForRewriting("/dev/null")->Append("kept nowhere"));
}

}  // namespace
}  // namespace tarnova
