// The order in which a sync makes its files durable, as the kernel sees it (through strace): each
// temporary synced before its move, each backup named before the move of its file, the device's
// folder synced after its move and before the collection's, one sync for each file and folder.
#include <spawn.h>

#include <map>
#include <regex>

#include "host_fixture.h"

namespace tarnova::cli {
namespace {

// One system call of the run: a sync of `path`, or a move or link of `path` to `to`.
struct Call {
  std::string name;
  std::string path;
  std::string to;
};

// Runs `command`, its standard error dropped; its exit status, or -1 when it could not run or was
// ended by a signal.
int ExitStatusOf(std::vector<std::string> command) {
  std::vector<char*> argv;
  for (std::string& arg : command) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  int status = 0;
  const bool ran = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0 &&
                   waitpid(child, &status, 0) == child && WIFEXITED(status);
  posix_spawn_file_actions_destroy(&actions);
  return ran ? WEXITSTATUS(status) : -1;
}

// `command` under strace, which writes the calls it traces to `trace`.
std::vector<std::string> Traced(std::vector<std::string> command, const std::string& trace) {
  command.insert(command.begin(), {"strace", "-f", "-qq", "-y", "-o", trace, "-e",
                                   "trace=fsync,fdatasync,rename,renameat,renameat2,link,linkat"});
  return command;
}

// `path` as the kernel names an open file: links of its folders followed.
std::string Real(const std::string& path) { return fs::weakly_canonical(path).string(); }

std::string ParentOf(const std::string& path) { return Real(fs::path(path).parent_path()); }

// The calls of a trace, in the order they began, their paths real.
std::vector<Call> Calls(const std::string& trace) {
  static const std::regex kSync(R"re((fsync|fdatasync)\(\d+<([^>]*)>)re");
  static const std::regex kMove(R"re((rename|renameat2?|link|linkat)\(.*?"([^"]*)".*?"([^"]*)")re");
  std::vector<Call> calls;
  for (const std::string& line : Lines(ReadBytes(trace))) {
    std::smatch match;
    if (std::regex_search(line, match, kSync)) {
      calls.push_back({"sync", Real(match[2]), ""});
    } else if (std::regex_search(line, match, kMove)) {
      const bool link = match[1].str().starts_with("link");
      calls.push_back({link ? "link" : "move", Real(match[2]), Real(match[3])});
    }
  }
  return calls;
}

class DurabilityTest : public CliTest {};

TEST_F(DurabilityTest, EachFileIsDurableBeforeItsMoveAndTheDeviceBeforeTheCollection) {
  // The device in a folder of its own, and in the data folder beside the collection, where that
  // folder is synced twice: after the device's move, and after the collection's.
  for (const bool shared_folder : {false, true}) {
    SCOPED_TRACE(shared_folder ? "one folder" : "two folders");
    StartAfresh();
    if (shared_folder) device_ = data_ + "/device.ipd";
    // A first run makes the device; the collection with its marks again, the traced run keeps
    // a backup of both files.
    ASSERT_EQ(Sync().status, 0);
    fs::copy_file(kFixtures + "/host/TarnovaMain.cdb", cdb_, fs::copy_options::overwrite_existing);
    std::vector<std::string> command = {TARNOVA_HOST};
    for (const std::string& arg : SyncArgs()) command.push_back(arg);
    const std::string trace = dir_ + "/strace.txt";
    if (ExitStatusOf(Traced({"true"}, trace)) != 0)
      GTEST_SKIP() << "strace cannot trace a program here";
    ASSERT_EQ(ExitStatusOf(Traced(command, trace)), 0);
    const std::vector<Call> calls = Calls(trace);

    const auto find = [&calls](const std::string& name, const std::function<bool(const Call&)>& is,
                               size_t from = 0) {
      for (size_t i = from; i < calls.size(); ++i) {
        if (calls[i].name == name && is(calls[i])) return i;
      }
      return calls.size();
    };
    const auto moved_onto = [](const std::string& target) {
      return [target](const Call& c) { return c.to == target; };
    };
    const auto path_is = [](const std::string& path) {
      return [path](const Call& c) { return c.path == path; };
    };
    const std::string device = Real(device_), collection = Real(cdb_), data = Real(data_);
    const size_t device_moved = find("move", moved_onto(device));
    const size_t collection_moved = find("move", moved_onto(collection));
    ASSERT_LT(device_moved, collection_moved);
    ASSERT_LT(collection_moved, calls.size());
    const std::string device_temporary = calls[device_moved].path;
    const std::string collection_temporary = calls[collection_moved].path;
    EXPECT_LT(find("sync", path_is(device_temporary)), device_moved);
    EXPECT_LT(find("sync", path_is(collection_temporary)), collection_moved);
    EXPECT_LT(find("link", path_is(device)), device_moved);
    EXPECT_LT(find("link", path_is(collection)), collection_moved);
    EXPECT_LT(find("sync", path_is(ParentOf(device)), device_moved), collection_moved);
    EXPECT_LT(find("sync", path_is(data), collection_moved), calls.size());

    std::map<std::string, int> syncs;
    for (const Call& call : calls) {
      if (call.name == "sync") ++syncs[call.path];
    }
    std::map<std::string, int> expected = {{device_temporary, 1},
                                           {collection_temporary, 1},
                                           {data + "/synclog.txt", 1},
                                           {ParentOf(device), 1},
                                           {data, 1}};
    if (shared_folder) expected[data] = 2;
    EXPECT_EQ(syncs, expected);
  }
}

}  // namespace
}  // namespace tarnova::cli
