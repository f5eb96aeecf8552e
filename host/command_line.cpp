#include "host/command_line.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdlib>

namespace tarnova {
namespace {

// Optimal string alignment distance: insertions, deletions, substitutions and swaps of two
// neighbours ("snyc" is one swap from "sync").
size_t EditDistance(const std::string& a, const std::string& b) {
  // d[i][j] is the cost of turning the first i characters of a into the first j of b; row and
  // column 0 are the costs against an empty string.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // For "snyc" and "sync" this holds at i = j = 3: d[1][1] + 1 gives 1, where two
      // substitutions would cost 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// "'a'", "'a' or 'b'", "'a', 'b' or 'c'".
std::string Alternatives(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
    text += "'" + names[i] + "'";
  }
  return text;
}

// After a command, its own options; before any, every option, each command's own --help once as
// the program's.
bool InScope(const KnownOption& option, const std::string& command,
             const std::vector<KnownOption>& options) {
  if (!command.empty() || option.command.empty()) return option.command == command;
  return std::none_of(options.begin(), options.end(), [&option](const KnownOption& own) {
    return own.command.empty() && own.short_name == option.short_name &&
           own.long_name == option.long_name;
  });
}

// `name` of `option` as it is typed where `command` was given: with its own command in front
// when no command was.
std::string AsTyped(const KnownOption& option, const std::string& name,
                    const std::string& command) {
  return command.empty() && !option.command.empty() ? option.command + " " + name : name;
}

void AddOnce(std::vector<std::string>& names, const std::string& name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

// The long options nearest to `typed`, a name without its dashes ("devcie": --device).
std::vector<std::string> LongOptionsMeant(const std::string& typed, const std::string& command,
                                          const std::vector<KnownOption>& options) {
  std::vector<std::string> names;
  for (const KnownOption& option : options) {
    if (InScope(option, command, options) && option.long_name.size() > 2) {
      names.push_back(option.long_name.substr(2));
    }
  }
  const std::optional<std::string> nearest = NearestName(typed, names);
  std::vector<std::string> meant;
  if (!nearest) return meant;
  for (const KnownOption& option : options) {
    if (InScope(option, command, options) && option.long_name == "--" + *nearest) {
      AddOnce(meant, AsTyped(option, option.long_name, command));
    }
  }
  return meant;
}

// A single letter is one letter from every other: the short option of the other case (-V for
// -v), then the long options that begin with the letter.
std::vector<std::string> ShortOptionsMeant(char letter, const std::string& command,
                                           const std::vector<KnownOption>& options) {
  const auto same_letter = [letter](char other) {
    return std::tolower(static_cast<unsigned char>(other)) ==
           std::tolower(static_cast<unsigned char>(letter));
  };
  std::vector<std::string> meant;
  std::vector<const KnownOption*> named;
  for (const KnownOption& option : options) {
    if (InScope(option, command, options) && option.short_name.size() == 2 &&
        same_letter(option.short_name[1])) {
      AddOnce(meant, AsTyped(option, option.short_name, command));
      named.push_back(&option);
    }
  }
  for (const KnownOption& option : options) {
    if (InScope(option, command, options) && option.long_name.size() > 2 &&
        same_letter(option.long_name[2]) &&
        std::find(named.begin(), named.end(), &option) == named.end()) {
      AddOnce(meant, AsTyped(option, option.long_name, command));
    }
  }
  return meant;
}

std::string UnknownOptionMessage(const std::string& word, const std::string& command,
                                 const std::vector<KnownOption>& options) {
  const bool long_form = word.rfind("--", 0) == 0;
  // "--log=x" names the option "--log"; a short option's value may follow it at once.
  const std::string name = long_form ? word.substr(0, word.find('=')) : word;
  std::vector<std::string> meant;
  if (long_form) {
    meant = LongOptionsMeant(name.substr(2), command, options);
  } else {
    // "-devcie" is most likely a long option with one dash too few.
    if (name.size() > 2) meant = LongOptionsMeant(name.substr(1), command, options);
    if (meant.empty()) meant = ShortOptionsMeant(name[1], command, options);
  }
  std::string message = "unknown option '" + name + "'";
  if (!meant.empty()) message += "; did you mean " + Alternatives(meant) + "?";
  return message;
}

}  // namespace

std::optional<std::string> NearestName(const std::string& typed,
                                       const std::vector<std::string>& known) {
  std::optional<std::string> best;
  size_t best_distance = 3;
  for (const std::string& name : known) {
    const bool prefix = !typed.empty() && (name.rfind(typed, 0) == 0 || typed.rfind(name, 0) == 0);
    const size_t distance = prefix ? 1 : EditDistance(typed, name);
    // In a short word, two letters apart is another word ("foo" is not "log").
    if (!prefix && distance * 2 >= typed.size()) continue;
    if (distance < best_distance) {
      best_distance = distance;
      best = name;
    }
  }
  return best;
}

std::string UnknownCommandMessage(const std::string& typed, const std::vector<std::string>& known) {
  std::string message = "unknown command '" + typed + "'";
  if (const std::optional<std::string> nearest = NearestName(typed, known)) {
    return message + "; did you mean '" + *nearest + "'?";
  }
  message += "; the commands are";
  for (size_t i = 0; i < known.size(); ++i) message += (i == 0 ? " " : ", ") + known[i];
  return message;
}

std::string UnexpectedWordMessage(const std::string& word, const std::string& command,
                                  const std::vector<KnownOption>& options,
                                  const std::vector<std::string>& arguments) {
  if (word.size() > 1 && word[0] == '-') return UnknownOptionMessage(word, command, options);
  std::string message = "unexpected argument '" + word + "'";
  if (command.empty()) return message;
  // Most often a value with a space in it, given without quotes.
  message += "; " + command + " takes ";
  if (arguments.empty()) return message + "options only (quote a value that holds spaces)";
  message += arguments.size() == 1 ? "one argument, " : "the arguments ";
  for (size_t i = 0; i < arguments.size(); ++i) message += (i == 0 ? "" : ", ") + arguments[i];
  return message + " (quote a value that holds spaces)";
}

std::optional<std::string> NotAWholeNumber(const std::string& value, int low, int high,
                                           const std::string& what) {
  const bool digits = !value.empty() && value.size() <= 9 &&
                      value.find_first_not_of("0123456789") == std::string::npos;
  if (digits) {
    const int number = std::atoi(value.c_str());
    if (number >= low && number <= high) return std::nullopt;
  }
  return "'" + value + "' is not a whole number from " + std::to_string(low) + " to " +
         std::to_string(high) + " (" + what + ")";
}

std::optional<std::string> NotSeconds(const std::string& value, double most) {
  const size_t point = value.find('.');
  const bool digits =
      value.find_first_not_of("0123456789.") == std::string::npos &&
      value.find_first_of("0123456789") != std::string::npos &&
      (point == std::string::npos || value.find('.', point + 1) == std::string::npos);
  if (digits && std::strtod(value.c_str(), nullptr) <= most) return std::nullopt;
  std::string limit = std::to_string(static_cast<long long>(most));
  return "'" + value + "' is not a number of seconds from 0 to " + limit +
         " (such as 30 or 2.5, without a unit)";
}

}  // namespace tarnova
