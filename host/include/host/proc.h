// Proc and sysctl files: the /proc tree of directories, files and symbolic links, and the
// sysctl tables served under /proc/sys and through the numeric sysctl call.
#pragma once

#include <sys/stat.h>  // S_IFREG, S_IFDIR, S_IFLNK, mode_t

#include <atomic>

#include "host/types.h"

// One open file. The module's handlers receive it and need not look inside.
struct file {
  loff_t f_pos = 0;
  void* private_data = nullptr;
};

// The module is linked into the host as code built into a kernel is: there is no module
// record, and THIS_MODULE is null. The host itself keeps a handler's code and data alive:
// removing an entry waits until no call into it is running.
struct module;
#define THIS_MODULE (static_cast<module*>(nullptr))

struct inode_operations {};

struct file_operations {
  module* owner;
  ssize_t (*read)(file* f, char* buf, size_t len, loff_t* offset);
  ssize_t (*write)(file* f, const char* buf, size_t len, loff_t* offset);
};

// A /proc entry as its creator sees it. The host owns it; it stays valid until removed.
// The operations may be set after creation; a call finds them set or reports -EINVAL.
struct proc_dir_entry {
  const char* name = nullptr;  // the last component of its path
  mode_t mode = 0;             // file-type bits and permissions
  module* owner = nullptr;
  std::atomic<const inode_operations*> proc_iops{nullptr};
  std::atomic<const file_operations*> proc_fops{nullptr};
  void* data = nullptr;
};

// The /proc/net directory.
extern proc_dir_entry* const proc_net;

// `name` may hold several components ("net/tav/x"), resolved from `parent`, or from /proc
// when `parent` is null; every directory on the way must exist. A name already present in
// that directory is refused. Each returns null on failure.
proc_dir_entry* proc_mkdir(const char* name, proc_dir_entry* parent);
// A mode without file-type bits makes a regular file; one without permissions gets 0444.
proc_dir_entry* create_proc_entry(const char* name, mode_t mode, proc_dir_entry* parent);
// `dest` is kept as given: an absolute "/proc/..." path or one relative to the link.
proc_dir_entry* proc_symlink(const char* name, proc_dir_entry* parent, const char* dest);
// Removes the entry and waits until no call into it is running. A directory that still
// holds entries is left in place, so that an entry its owner forgot stays visible.
void remove_proc_entry(const char* name, proc_dir_entry* parent);

// ---------------------------------------------------------------------------------------
// Sysctl tables.

inline constexpr int CTL_NET = 3;

struct ctl_table;
// The text handler, for reads and writes of /proc/sys files.
using proc_handler_t = int(ctl_table* table, int write, file* filp, void* buffer, size_t* lenp,
                           loff_t* ppos);
// The strategy handler, for the numeric sysctl call.
using ctl_handler_t = int(ctl_table* table, int* name, int nlen, void* oldval, size_t* oldlenp,
                          void* newval, size_t newlen);

// A table is an array of rows ended by a row whose ctl_name is 0. A row with a child is a
// directory; any other row is a setting backed by `data` of `maxlen` bytes.
struct ctl_table {
  int ctl_name;
  const char* procname;
  void* data;
  int maxlen;
  mode_t mode;
  ctl_table* child;
  proc_handler_t* proc_handler;
  ctl_handler_t* strategy;
  void* extra1;
  void* extra2;
};

struct ctl_table_header;

// Adds the tree to /proc/sys (directories of the same name are shared with earlier
// registrations) and to the numeric name space. Null on failure.
ctl_table_header* register_sysctl_table(ctl_table* table);
// Removes it; waits until no handler call into its rows is running.
void unregister_sysctl_table(ctl_table_header* header);

// The string handler. A write stores at most maxlen - 1 characters, stops at a NUL or a
// line feed, terminates the text with a NUL and consumes the whole write (*ppos advances
// by *lenp, which is left unchanged). A read at position 0 gives the text and a line feed
// (cut to *lenp), sets *lenp to the count and advances *ppos; a read at any other position
// gives 0 bytes. Returns 0, or -EFAULT when the caller's buffer cannot be reached.
int proc_dostring(ctl_table* table, int write, file* filp, void* buffer, size_t* lenp,
                  loff_t* ppos);
// The string strategy. An old-value buffer of *oldlenp bytes gets at most *oldlenp - 1
// characters and a NUL, and *oldlenp the count of characters given; a new value of
// `newlen` bytes is stored cut to maxlen - 1 characters and NUL-terminated. Returns 0,
// -ENOTDIR for a row without data, or -EFAULT.
int sysctl_string(ctl_table* table, int* name, int nlen, void* oldval, size_t* oldlenp,
                  void* newval, size_t newlen);
