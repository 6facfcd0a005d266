// The host API's proc and sysctl calls on the real host: the shared registry, which the
// FUSE file system serves.
#include "../core/proc_registry.h"
#include "host/proc.h"

namespace {

host::ProcRegistry& registry() { return host::proc_registry(); }

}  // namespace

proc_dir_entry* proc_mkdir(const char* name, proc_dir_entry* parent) {
  return name ? registry().make_directory(name, parent) : nullptr;
}

proc_dir_entry* create_proc_entry(const char* name, mode_t mode, proc_dir_entry* parent) {
  return name ? registry().make_file(name, mode, parent) : nullptr;
}

proc_dir_entry* proc_symlink(const char* name, proc_dir_entry* parent, const char* dest) {
  return name && dest ? registry().make_symlink(name, parent, dest) : nullptr;
}

void remove_proc_entry(const char* name, proc_dir_entry* parent) {
  if (name) registry().remove(name, parent);
}

ctl_table_header* register_sysctl_table(ctl_table* table) {
  return registry().register_table(table);
}

void unregister_sysctl_table(ctl_table_header* header) { registry().unregister_table(header); }
