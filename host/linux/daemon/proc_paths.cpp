#include "proc_paths.h"

#include <vector>

namespace linux_host {

namespace {

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    if (!part.empty() && part != ".") out.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

bool under_proc(std::string_view path) {
  return path == "/proc" || path.starts_with("/proc/");
}

}  // namespace

std::string proc_path(std::string_view mounted) {
  std::string out = "/proc";
  for (std::string_view part : components(mounted)) {
    out += '/';
    out += part;
  }
  return out;
}

std::string mounted_link_target(std::string_view link_proc_path, std::string_view target) {
  if (!target.starts_with('/') || !under_proc(target)) return std::string(target);
  std::vector<std::string_view> from = components(link_proc_path);
  if (!from.empty()) from.pop_back();  // the link's own name
  const std::vector<std::string_view> to = components(target);
  size_t common = 0;
  while (common < from.size() && common < to.size() && from[common] == to[common]) ++common;
  std::string out;
  for (size_t i = common; i < from.size(); ++i) out += "../";
  for (size_t i = common; i < to.size(); ++i) {
    out += to[i];
    if (i + 1 < to.size()) out += '/';
  }
  return out.empty() ? "." : out;
}

bool is_sysctl_path(std::string_view proc_path) { return proc_path.starts_with("/proc/sys/"); }

}  // namespace linux_host
