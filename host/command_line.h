// Help with command-line mistakes: the subcommand a mistyped one was meant to be.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarnova {

// The name of `known` closest to `typed` when it is near enough to be a typing mistake (at most
// two letters apart, or one of them a prefix of the other); nullopt otherwise.
std::optional<std::string> NearestName(const std::string& typed,
                                       const std::vector<std::string>& known);

// The complaint for an unknown subcommand: "unknown command 'snyc'; did you mean 'sync'?", or
// the list of commands when none is near.
std::string UnknownCommandMessage(const std::string& typed, const std::vector<std::string>& known);

}  // namespace tarnova
