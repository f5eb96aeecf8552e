/*
 * Records and dismisses the message boxes of one thread, so that a test can run code that would
 * otherwise wait for a user. WatchBoxes must run first, on the thread that will show the boxes.
 * From then on OnCbt adds an entry to `shown` at each dialog activation, and TakeBoxes hands the
 * entries over and empties the list.
 */
#include "box_watcher.h"

#include "win32/windows_api.h"

#include <utility>

namespace tarnova::wine {
namespace {

constexpr int kTextControl = 0xFFFF;  // the static control of a message box's text

HHOOK hook = nullptr;
std::vector<Box> shown;

std::string WindowText(HWND window) {
  std::string text(static_cast<size_t>(GetWindowTextLengthA(window)) + 1, '\0');
  // The buffer has room for the terminating zero; the resize then cuts it to the count actually
  // copied.
  text.resize(
      static_cast<size_t>(GetWindowTextA(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

BOOL CALLBACK FindIcon(HWND child, LPARAM found) {
  if ((GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) != SS_ICON) return TRUE;
  *reinterpret_cast<HICON*>(found) =
      reinterpret_cast<HICON>(SendMessageA(child, STM_GETICON, 0, 0));
  return FALSE;
}

LRESULT CALLBACK OnCbt(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HCBT_ACTIVATE) {
    const HWND window = reinterpret_cast<HWND>(wparam);
    char window_class[16] = {};
    GetClassNameA(window, window_class, sizeof(window_class));
    if (std::string(window_class) == "#32770") {
      HICON icon = nullptr;
      EnumChildWindows(window, FindIcon, reinterpret_cast<LPARAM>(&icon));
      // LoadIconA with a null instance returns a shared system icon, so comparing handles is
      // enough.
      const char* kind = icon == nullptr                        ? "none"
                         : icon == LoadIconA(nullptr, IDI_HAND) ? "stop"
                                                                : "other";
      shown.push_back({WindowText(window), WindowText(GetDlgItem(window, kTextControl)), kind});
      // Posted, not sent: the box is still being activated and handles the OK later, in its own
      // message loop.
      PostMessageA(window, WM_COMMAND, IDOK, 0);
    }
  }
  return CallNextHookEx(hook, code, wparam, lparam);
}

}  // namespace

bool WatchBoxes() {
  hook = SetWindowsHookExA(WH_CBT, OnCbt, nullptr, GetCurrentThreadId());
  return hook != nullptr;
}

void PrintTo(const Box& box, std::ostream* out) {
  *out << "{title \"" << box.title << "\", text \"" << box.text << "\", icon " << box.icon << "}";
}

std::vector<Box> TakeBoxes() { return std::exchange(shown, {}); }

}  // namespace tarnova::wine
