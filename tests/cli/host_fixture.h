// The scratch folder of an end-to-end test of tarnova-host: a documents folder, a registry
// file and a device, the program run on them as a user runs it, and what it left read back.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "host/ipd_file.h"
#include "support/host_files.h"
#include "support/scratch_folder.h"

namespace tarnova::cli {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using namespace std::string_literals;

inline const std::string kFixtures = TARNOVA_FIXTURES;

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::vector<std::string> Lines(const std::string& text, const std::string& end = "\n") {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t next = text.find(end, at);
    if (next == std::string::npos) next = text.size();
    lines.push_back(text.substr(at, next - at));
    at = next + end.size();
  }
  return lines;
}

// A device whose "Tarnova" database holds `count` records of one field each.
inline std::string DeviceWithRecords(size_t count) {
  IpdFile file;
  file.databases.push_back({"Tarnova", {}});
  for (size_t i = 0; i < count; ++i) {
    IpdRecord record{1, static_cast<uint16_t>(i + 1), static_cast<uint32_t>(i + 1), {}};
    record.AddField(1, "k\0"s);
    file.databases[0].records.push_back(std::move(record));
  }
  return SerializeIpd(file);
}

struct HostRun {
  int status = -1;
  std::string out;
  std::string err;
};

class CliTest : public ::testing::Test {
 public:
  void SetUp() override {
    scratch_.emplace("tarnova_cli_test");
    dir_ = scratch_->path();
    documents_ = dir_ + "/Documents";
    data_ = documents_ + "/Tarnova";
    cdb_ = data_ + "/TarnovaMain.cdb";
    registry_ = dir_ + "/registry.reg";
    device_ = dir_ + "/device.ipd";
    trace_ = dir_ + "/trace.jsonl";
    boxes_ = dir_ + "/boxes.jsonl";
    fs::create_directories(data_);
    fs::copy_file(kFixtures + "/host/registry.reg", registry_);
    fs::copy_file(kFixtures + "/host/TarnovaMain.cdb", cdb_);
  }
  void TearDown() override { scratch_.reset(); }
  // A new scratch folder, for each case of a table.
  void StartAfresh() {
    TearDown();
    SetUp();
  }

  // Runs tarnova-host with `args`, its output going to files of the scratch folder; `env` sets
  // variables of its environment (an empty value removes one).
  HostRun Host(const std::vector<std::string>& args,
               const std::vector<std::pair<std::string, std::string>>& env = {}) {
    const std::string out = dir_ + "/stdout", err = dir_ + "/stderr";
    const pid_t pid = fork();
    if (pid == 0) {
      if (!cwd_.empty() && chdir(cwd_.c_str()) != 0) _exit(126);
      if (file_size_limit_ != 0) {
        // As `ulimit -f` sets it: the program itself keeps a write past it from ending it.
        const rlimit limit{file_size_limit_, file_size_limit_};
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      for (const auto& [name, value] : env) {
        if (value.empty()) {
          unsetenv(name.c_str());
        } else {
          setenv(name.c_str(), value.c_str(), 1);
        }
      }
      if (memory_limit_ != 0) {
        const rlimit limit{memory_limit_, memory_limit_};
        setrlimit(RLIMIT_AS, &limit);
      }
      dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
      dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
      if (in_child_) in_child_();
      std::vector<char*> argv{const_cast<char*>(TARNOVA_HOST)};
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(TARNOVA_HOST, argv.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    HostRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadBytes(out), ReadBytes(err)};
    fs::remove(out);
    fs::remove(err);
    return run;
  }

  // A sync with the scratch folder's registry, documents and device, and `extra` arguments.
  HostRun Sync(const std::vector<std::string>& extra = {},
               const std::vector<std::pair<std::string, std::string>>& env = {}) {
    return Host(SyncArgs(extra), env);
  }
  // The first sync of the scratch folder's handheld asks for it to be made, as a user does.
  std::vector<std::string> SyncArgs(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> args = {"sync",     "--registry", registry_, "--documents",
                                     documents_, "--device",   device_,   "--trace",
                                     trace_,     "--boxes",    boxes_};
    if (!fs::exists(fs::symlink_status(device_))) args.push_back("--create-device");
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  std::string Log() const { return ReadBytes(data_ + "/synclog.txt"); }
  std::string LastLogLine() const {
    const std::vector<std::string> lines = Lines(Log(), "\r\n");
    return lines.empty() ? "" : lines.back();
  }
  std::vector<std::string> Boxes() const { return Lines(ReadBytes(boxes_)); }

  // Open to the cases of a table, which lay out their own inputs.
  std::optional<ScratchFolder> scratch_;
  std::string dir_, documents_, data_, cdb_, registry_, device_, trace_, boxes_;
  std::string cwd_;             // the program's working folder, when not the test's
  rlim_t file_size_limit_ = 0;  // the largest file the program may write, when not 0
  rlim_t memory_limit_ = 0;     // the most address space the program may have, when not 0
  // Run in the program's process just before it starts, its output already in place: to close
  // or replace its standard descriptors.
  std::function<void()> in_child_;
};

}  // namespace tarnova::cli
