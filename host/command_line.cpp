/*
 * Words the reply to an unknown command: it suggests the closest known name or, when none is close
 * enough, lists them all. NearestName scores each name by shared prefix or by EditDistance and
 * keeps the lowest.
 */
#include "host/command_line.h"

#include <algorithm>
#include <cstddef>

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

}  // namespace

std::optional<std::string> NearestName(const std::string& typed,
                                       const std::vector<std::string>& known) {
  std::optional<std::string> best;
  // An exclusive limit: a distance of 2 is still suggested, 3 is not. On a tie the earlier name
  // stays.
  size_t best_distance = 3;
  for (const std::string& name : known) {
    // A prefix either way scores 1 however much is missing, so "dev" finds "device" despite an
    // edit distance of 3. Empty input is excluded, as it begins every name.
    const bool prefix = !typed.empty() && (name.rfind(typed, 0) == 0 || typed.rfind(name, 0) == 0);
    const size_t distance = prefix ? 1 : EditDistance(typed, name);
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

}  // namespace tarnova
