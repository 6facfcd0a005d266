// The simulated host's proc and sysctl files: the shared registry, with injectable
// registration failures, read and written as a process would.
#include "sim_files.h"

#include <cerrno>

#include "core/proc_registry.h"
#include "host/sim.h"
#include "sim_host.h"

namespace {

host::ProcRegistry& registry() { return host::proc_registry(); }

bool proc_creation_fails() { return sim::host().proc_fault.should_fail(); }

}  // namespace

proc_dir_entry* proc_mkdir(const char* name, proc_dir_entry* parent) {
  if (!name || proc_creation_fails()) return nullptr;
  return registry().make_directory(name, parent);
}

proc_dir_entry* create_proc_entry(const char* name, mode_t mode, proc_dir_entry* parent) {
  if (!name || proc_creation_fails()) return nullptr;
  return registry().make_file(name, mode, parent);
}

proc_dir_entry* proc_symlink(const char* name, proc_dir_entry* parent, const char* dest) {
  if (!name || !dest || proc_creation_fails()) return nullptr;
  return registry().make_symlink(name, parent, dest);
}

void remove_proc_entry(const char* name, proc_dir_entry* parent) {
  if (name) registry().remove(name, parent);
}

ctl_table_header* register_sysctl_table(ctl_table* table) {
  if (sim::host().sysctl_fault.load()) return nullptr;
  return registry().register_table(table);
}

void unregister_sysctl_table(ctl_table_header* header) { registry().unregister_table(header); }

namespace sim {

void reset_files() { registry().clear(); }

ReadResult read_file(std::string_view path, loff_t offset, size_t len, unsigned uid) {
  std::string buf(len, '\0');
  file f{.f_pos = offset};
  const long status = registry().read(path, &f, buf, &f.f_pos, uid);
  buf.resize(status > 0 ? static_cast<size_t>(status) : 0);
  return {status, std::move(buf)};
}

long write_file(std::string_view path, std::string_view text, unsigned uid) {
  file f;
  return registry().write(path, &f, text, &f.f_pos, uid);
}

std::vector<DirEntry> list_dir(std::string_view path) {
  std::vector<DirEntry> out;
  for (auto& e : registry().list_dir(path).value_or(std::vector<host::ProcEntryInfo>{}))
    out.push_back({std::move(e.name), e.mode, std::move(e.link_target)});
  return out;
}

bool path_exists(std::string_view path) { return registry().lookup(path).has_value(); }

long sysctl_write(const std::vector<int>& name, std::string_view value, unsigned uid) {
  return registry().sysctl(name, nullptr, nullptr, value.data(), value.size(), uid);
}

ReadResult sysctl_read(const std::vector<int>& name, size_t len, unsigned uid) {
  std::string buf(len, '\0');
  size_t count = len;
  const long status = registry().sysctl(name, buf.data(), &count, nullptr, 0, uid);
  buf.resize(status == 0 ? std::min(count, len) : 0);
  return {status, std::move(buf)};
}

}  // namespace sim
