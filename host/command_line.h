// Help with command-line mistakes: the subcommand a mistyped one was meant to be, the option a
// mistyped one was meant to be, and an argument nobody takes named as what it is.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarnova {

// The name of `known` closest to `typed` when it is near enough to be a typing mistake (at most
// two letters apart and fewer than half of `typed`'s, or one of them a prefix of the other);
// nullopt otherwise.
std::optional<std::string> NearestName(const std::string& typed,
                                       const std::vector<std::string>& known);

// The complaint for an unknown subcommand: "unknown command 'snyc'; did you mean 'sync'?", or
// the list of commands when none is near.
std::string UnknownCommandMessage(const std::string& typed, const std::vector<std::string>& known);

// An option the command line knows: its short name ("-q") and its long name ("--quiet"), either
// of which may be empty, and the command it belongs to ("" for the program's own, given before
// any command).
struct KnownOption {
  std::string short_name;
  std::string long_name;
  std::string command;
};

// The complaint for a word of the command line that no option or argument took, given to
// `command` ("" before any command): an unknown option with the options it may have been meant
// as ("unknown option '--devcie'; did you mean '--device'?"; before a command, those of each
// command as "sync --verbose"), or a stray argument with what `command` takes instead
// (`arguments`, the names of its own arguments, such as "FILE").
std::string UnexpectedWordMessage(const std::string& word, const std::string& command,
                                  const std::vector<KnownOption>& options,
                                  const std::vector<std::string>& arguments);

// Why `value` is not a whole number from `low` to `high` (digits only), said with `what` it
// counts ("backups to keep, 0 for none"); nullopt when it is one.
std::optional<std::string> NotAWholeNumber(const std::string& value, int low, int high,
                                           const std::string& what);

// Why `value` is not a number of seconds from 0 to `most` (digits with at most one decimal
// point, no unit); nullopt when it is one.
std::optional<std::string> NotSeconds(const std::string& value, double most);

}  // namespace tarnova
