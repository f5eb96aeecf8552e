// The folder a POSIX path names its file in, from the name alone.
#pragma once

#include <string>

namespace tarnova {

// The folder that holds `path`'s last component: "." for a bare name, "/" for one at the root;
// trailing slashes name no component of their own. Looks at no file.
inline std::string ParentFolder(const std::string& path) {
  const size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return "/";
  const size_t cut = path.rfind('/', end);
  if (cut == std::string::npos) return ".";
  return cut == 0 ? "/" : path.substr(0, cut);
}

}  // namespace tarnova
