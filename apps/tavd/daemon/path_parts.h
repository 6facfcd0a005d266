// A path's directory and its last component, as the state file and the files root opens
// are reached: the directory opened first, then the name within it.
#pragma once

#include <string>

namespace tavd {

// The directory that holds PATH: "." for a bare name, "/" for one at the top.
inline std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The last component of PATH.
inline std::string file_name_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace tavd
