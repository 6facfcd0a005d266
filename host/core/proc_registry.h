// The proc and sysctl trees, shared by both hosts.
//
// The kernel side (proc_mkdir, create_proc_entry, proc_symlink, remove_proc_entry,
// register_sysctl_table, unregister_sysctl_table) builds the trees; a host's file server
// (the simulated host's sim::read_file, the real host's FUSE file system) serves them:
//
//   lookup(path)           one entry: name, mode, link target; a final link is not followed
//   list_dir(path)         the entries of a directory, links followed on the way
//   resolve(path)          the path with every link followed
//   read / write(path ...) one read or write call, dispatched to the entry's handler
//   sysctl(name ...)       the numeric sysctl call: name vector to the strategy handler
//
// Paths are absolute: "/proc", "/proc/net/tav/ctl_cmd", "/proc/sys/net/tav/tav_timer".
// /proc/sys holds the registered sysctl tables. Link targets are kept as written; an
// absolute one starts with "/proc". Errors are negative error numbers: -ENOENT no such
// entry, -ENOTDIR a file where a directory is needed, -EISDIR a directory read or written,
// -ELOOP too many links, -EACCES refused by the mode, -EINVAL no such operation.
//
// Files belong to root (uid 0): uid 0 gets the owner's permission bits, any other uid the
// others' bits. A refused call reaches no handler.
//
// Every member is thread-safe. A handler runs without the registry's lock held, and
// removing an entry or a table waits until the calls running in it have returned, so a
// handler must not remove its own entry.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/proc.h"

// A registered sysctl tree.
struct ctl_table_header {
  ctl_table* table = nullptr;
  int users = 0;  // handler calls running in its rows
};

namespace host {

struct ProcEntryInfo {
  std::string name;
  unsigned mode = 0;        // file-type bits and permissions
  std::string link_target;  // symbolic links only, as written
};

enum class Access { read, write };

// Whether a caller of that uid may read or write an entry of that mode.
bool may_access(unsigned mode, unsigned uid, Access access);

class ProcRegistry {
 public:
  ProcRegistry();
  ~ProcRegistry();
  ProcRegistry(const ProcRegistry&) = delete;
  ProcRegistry& operator=(const ProcRegistry&) = delete;

  // Kernel side.
  proc_dir_entry* net_directory();
  proc_dir_entry* make_directory(std::string_view name, proc_dir_entry* parent);
  proc_dir_entry* make_file(std::string_view name, mode_t mode, proc_dir_entry* parent);
  proc_dir_entry* make_symlink(std::string_view name, proc_dir_entry* parent,
                               std::string_view target);
  void remove(std::string_view name, proc_dir_entry* parent);
  ctl_table_header* register_table(ctl_table* table);
  void unregister_table(ctl_table_header* header);

  // Serving side.
  std::optional<ProcEntryInfo> lookup(std::string_view path) const;
  std::optional<std::vector<ProcEntryInfo>> list_dir(std::string_view path) const;
  std::optional<std::string> resolve(std::string_view path) const;
  // One read call from *pos: the byte count, or a negative error number.
  long read(std::string_view path, file* f, std::span<char> buf, loff_t* pos, unsigned uid);
  // One write call at *pos: what the handler returns, or a negative error number.
  long write(std::string_view path, file* f, std::span<const char> data, loff_t* pos,
             unsigned uid);
  // The sysctl call: reads the old value into oldval (*oldlenp bytes) and/or stores the
  // new one through the row's strategy. 0, or a negative error number.
  long sysctl(std::span<const int> name, void* oldval, size_t* oldlenp, const void* newval,
              size_t newlen, unsigned uid);

  // Forgets every entry but /proc/net and every table (waits for running calls).
  void clear();

  struct Node;
  struct Target;

 private:
  Target find(std::string_view path, bool follow_last) const;
  long transfer(std::string_view path, Access access, unsigned uid, file* f, char* buf,
                size_t len, loff_t* pos);
  Node* place(std::string_view name, proc_dir_entry* parent, std::string& last);
  proc_dir_entry* add(std::string_view name, proc_dir_entry* parent, unsigned mode,
                      std::string_view target);

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::unique_ptr<Node> root_;
  Node* net_ = nullptr;
  std::vector<std::unique_ptr<ctl_table_header>> tables_;
};

// The one registry of this process.
ProcRegistry& proc_registry();

}  // namespace host
