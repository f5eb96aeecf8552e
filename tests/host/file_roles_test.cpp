#include "host/file_roles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/scratch_folder.h"

namespace tarnova {
namespace {

using ::testing::Each;
using ::testing::Eq;
using ::testing::Optional;

// The links of the scratch folder as a map of names, and how often each name was asked for.
struct CountingResolver {
  std::map<std::string, std::string> links;
  std::map<std::string, int> asked;

  LinkResolver Get() {
    return [this](const std::string& path) {
      ++asked[path];
      const auto link = links.find(path);
      return link == links.end() ? path : link->second;
    };
  }
};

TEST(FileRolesTest, EachPathIsResolvedOnceHoweverManyPairsAskForIt) {
  ScratchFolder dir{"file_roles_test"};
  const std::string device = dir.path() + "/handheld.ipd";
  const std::string collection = dir.path() + "/TarnovaMain.cdb";
  std::ofstream(collection) << "x";
  const std::vector<FileRole> roles = {{"the device file", device},
                                       {"the collection", collection},
                                       {"the sync log", dir.path() + "/synclog.txt"},
                                       {"the registry file", dir.path() + "/my.reg"}};
  CountingResolver resolver;
  EXPECT_EQ(SharedFile(roles, {roles[0], roles[1]}, resolver.Get()), std::nullopt);
  EXPECT_FALSE(resolver.asked.empty());
  EXPECT_THAT(resolver.asked, Each(testing::Pair(testing::_, Eq(1))));
}

// A name looked up once must still serve every later question about it: a log that is, through
// a link, named like a backup of the collection is found, whichever role asks first.
TEST(FileRolesTest, AResolvedNameServesEveryLaterPair) {
  ScratchFolder dir{"file_roles_test"};
  const std::string collection = dir.path() + "/TarnovaMain.cdb";
  std::ofstream(collection) << "x";
  const std::string log = dir.path() + "/log.txt";
  CountingResolver resolver;
  resolver.links[log] = collection + ".20270101-000000.1.bak";
  const std::vector<FileRole> roles = {{"the collection", collection},
                                       {"the --log file", log},
                                       {"the --trace file", log + ".other"}};
  EXPECT_THAT(SharedFile(roles, {roles[0]}, resolver.Get()),
              Optional(std::string("the --log file (" + log + ") and a backup of the collection")));
  EXPECT_THAT(resolver.asked, Each(testing::Pair(testing::_, Eq(1))));
}

}  // namespace
}  // namespace tarnova
