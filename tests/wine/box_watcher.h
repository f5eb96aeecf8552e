// Message boxes shown on this thread, read and closed as they open: a CBT hook sees each box's
// window activated, records its title, text and icon, and presses OK.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace tarnova::wine {

struct Box {
  std::string title;
  std::string text;
  std::string icon;  // "none", "stop" (the critical-stop icon) or "other"

  bool operator==(const Box&) const = default;
};

// For test failure messages.
void PrintTo(const Box& box, std::ostream* out);

// Hooks the calling thread; returns false when the hook cannot be set.
bool WatchBoxes();
// The boxes shown since the last call, in order.
std::vector<Box> TakeBoxes();

}  // namespace tarnova::wine
