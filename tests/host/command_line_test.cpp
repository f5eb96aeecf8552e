#include "host/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarnova {
namespace {

// The order matters: with no near name, the message lists the commands in this order, and the last
// check spells that list out word for word.
const std::vector<std::string> kCommands = {"sync", "info", "configure", "device"};

TEST(CommandLineTest, AMistypedCommandIsMatchedToTheNearest) {
  struct Case {
    std::string typed;
    std::optional<std::string> nearest;
  };
  const Case cases[] = {
      {"snyc", "sync"},           // two letters swapped
      {"syn", "sync"},            // cut short
      {"synchronise", "sync"},    // a longer word
      {"devcie", "device"},       //
      {"inof", "info"},           //
      {"confgure", "configure"},  // one letter left out
      {"dvice", "device"},        //
      {"fo", std::nullopt},       // two letters apart in a word of two is another word
      {"frobnicate", std::nullopt},
      {"list", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NearestName(c.typed, kCommands), c.nearest) << c.typed;
  }
  EXPECT_EQ(UnknownCommandMessage("snyc", kCommands),
            "unknown command 'snyc'; did you mean 'sync'?");
  EXPECT_EQ(UnknownCommandMessage("list", kCommands),
            "unknown command 'list'; the commands are sync, info, configure, device");
}

}  // namespace
}  // namespace tarnova
