// The proc and sysctl files: their registration, the links to the settings, and the
// control command file.
#include <cstdio>
#include <cstring>

#include "host/text.h"
#include "host/uaccess.h"
#include "tav.h"

std::atomic<boolean> first_loop{1};

namespace {

enum tav_proc_type_t : int {
  TAV_CTL_PROC = 0,
  TAV_TRAFFIC_PROC = 1,
  TAV_CACHE_PROC = 2,
  TAV_CACHE_MIB_PROC = 3,
  TAV_MAX_PROC = 4,
};

struct tav_proc_table_t {
  tav_proc_type_t type;
  const char* name;
  mode_t mode;
  const inode_operations* iops;
  const file_operations* fops;
};

const inode_operations proc_tav_ctl_operations = {};
const inode_operations proc_tav_traffic_operations = {};
const inode_operations proc_tav_cache_operations = {};
const inode_operations proc_tav_cache_mib_operations = {};

const file_operations proc_tav_ctl_file_operations = {.read = tav_ctl_read,
                                                      .write = tav_ctl_write};
const file_operations proc_tav_traffic_file_operations = {.read = tav_dump_traffic};
const file_operations proc_tav_cache_file_operations = {.read = tav_dump_cache};
const file_operations proc_tav_cache_mib_file_operations = {.read = tav_dump_cache_mib};

const tav_proc_table_t tav_proc_table[] = {
    {TAV_CTL_PROC, "ctl_cmd", S_IFREG | 0644, &proc_tav_ctl_operations,
     &proc_tav_ctl_file_operations},
    {TAV_TRAFFIC_PROC, "traffic", S_IFREG | 0444, &proc_tav_traffic_operations,
     &proc_tav_traffic_file_operations},
    {TAV_CACHE_PROC, "cache_dump", S_IFREG | 0444, &proc_tav_cache_operations,
     &proc_tav_cache_file_operations},
    {TAV_CACHE_MIB_PROC, "cache_dump_mib", S_IFREG | 0444, &proc_tav_cache_mib_operations,
     &proc_tav_cache_mib_file_operations},
    {TAV_MAX_PROC, nullptr, 0, nullptr, nullptr},
};

ctl_table_header* tav_sysctl_header = nullptr;
proc_dir_entry* tav_proc_dir = nullptr;

constexpr size_t TAV_LINK_NAME_LEN = 256;

void tav_link_name(char* out, const ctl_table* row) {
  std::snprintf(out, TAV_LINK_NAME_LEN, "net/tav/%s", row->procname);
}

void tav_link_target(char* out, const ctl_table* row) {
  std::snprintf(out, TAV_LINK_NAME_LEN, "/proc/sys/net/tav/%s", row->procname);
}

// Removes the links of the first `count` settings, last first.
void tav_remove_links(int count) {
  char link[TAV_LINK_NAME_LEN];
  for (int i = count - 1; i >= 0; --i) {
    tav_link_name(link, &tav_table[i]);
    remove_proc_entry(link, nullptr);
  }
}

// Removes the first `count` proc files, last first.
void tav_remove_proc_files(int count) {
  for (int i = count - 1; i >= 0; --i) remove_proc_entry(tav_proc_table[i].name, tav_proc_dir);
}

void tav_remove_proc_dir() {
  if (!tav_proc_dir) return;
  remove_proc_entry("tav", proc_net);
  tav_proc_dir = nullptr;
}

void tav_unregister_sysctl() {
  if (!tav_sysctl_header) return;
  unregister_sysctl_table(tav_sysctl_header);
  tav_sysctl_header = nullptr;
}

// Makes the four files; on a failure removes those made and returns -ENOMEM.
int tav_create_proc_files() {
  for (int i = 0; tav_proc_table[i].type <= TAV_CACHE_MIB_PROC; ++i) {
    const tav_proc_table_t& row = tav_proc_table[i];
    proc_dir_entry* entry = create_proc_entry(row.name, row.mode, tav_proc_dir);
    if (!entry) {
      printk(TAV_NO_MEMORY_LINE);
      tav_trace("Cannot create /proc/net/tav/%s", row.name);
      tav_remove_proc_files(i);
      return -ENOMEM;
    }
    entry->owner = THIS_MODULE;
    entry->proc_iops = row.iops;
    entry->proc_fops = row.fops;
  }
  return 0;
}

}  // namespace

int create_sysctl_symlink() {
  tav_trace("create_sysctl_symlink(): Begin\n");
  char link[TAV_LINK_NAME_LEN];
  char target[TAV_LINK_NAME_LEN];
  for (int i = 0; tav_table[i].ctl_name != 0; ++i) {
    tav_link_name(link, &tav_table[i]);
    tav_link_target(target, &tav_table[i]);
    proc_dir_entry* entry = proc_symlink(link, nullptr, target);
    if (!entry) {
      printk("<3>TAV: Can't symlink sysctl table\n");
      printk("<3>TAV: create_sysctl_symlink failed: /proc/%s\n", link);
      tav_remove_links(i);
      return -ENOMEM;
    }
    entry->owner = THIS_MODULE;
  }
  return 0;
}

int register_tav_proc() {
  tav_trace("register_tav_proc(): Begin\n");
  tav_sysctl_header = register_sysctl_table(tav_root_table);
  if (!tav_sysctl_header) {
    printk("<3> *ERROR* %% System initialization error\n");
    tav_trace("<4>TAV: Can't register sysctl table\n");
    return -1;
  }
  tav_proc_dir = proc_mkdir("tav", proc_net);
  if (!tav_proc_dir) {
    printk(TAV_NO_MEMORY_LINE);
    tav_trace("proc_mkdir failed: /proc/net/tav/");
    tav_unregister_sysctl();
    return -ENOMEM;
  }
  tav_proc_dir->owner = THIS_MODULE;
  int rc = tav_create_proc_files();
  if (rc == 0) {
    rc = create_sysctl_symlink();
    if (rc != 0) tav_remove_proc_files(TAV_MAX_PROC);
  }
  if (rc != 0) {
    tav_remove_proc_dir();
    tav_unregister_sysctl();
  }
  return rc;
}

int unregister_tav_proc() {
  tav_trace("unregister_tav_proc(): Begin\n");
  char link[TAV_LINK_NAME_LEN];
  for (int i = 0; tav_table[i].ctl_name != 0; ++i) {
    tav_link_name(link, &tav_table[i]);
    remove_proc_entry(link, nullptr);
  }
  if (tav_proc_dir) tav_remove_proc_files(TAV_MAX_PROC);
  tav_remove_proc_dir();
  tav_unregister_sysctl();
  return 0;
}

void tav_reset_settings() {
  tav_reset_config();
  first_loop = 1;
}

// ---------------------------------------------------------------------------------------
// The control command file.

namespace {

constexpr char tav_ctl_help[] =
    "*** This is the entry point for TAV control.  You can write a TAV command to it. ***\n";
constexpr size_t TAV_CTL_HELP_LEN = sizeof tav_ctl_help - 1;
constexpr size_t TAV_CTL_TAKEN_MAX = 5;

void tav_ctl_command(uint command) {
  if (command <= TAV_DEBUG_END) {
    std::atomic<boolean>* const flags[] = {&tavcommon->tav_pkt_debug, &tavcommon->tav_event_debug,
                                           &tavcommon->tav_adj_debug, &tavcommon->tav_ip_debug};
    // Even numbers switch a flag on, odd ones off.
    flags[command / 2]->store(command % 2 == 0 ? 1 : 0);
  } else if (command == TAV_CLEAR_TABLE) {
    tav_clear_table();
  } else if (command == TAV_CLEAR_COUNTERS) {
    tav_clear_counters();
  }
}

}  // namespace

// Takes at most 5 bytes; a longer write is told so and sends the rest as a further write.
// Only the bytes taken are parsed; bytes that do not begin with a digit are refused.
ssize_t tav_ctl_write(file*, const char* buf, size_t len, loff_t*) {
  tav_trace("tav_ctl_write(): Begin\n");
  const size_t taken = len < TAV_CTL_TAKEN_MAX ? len : TAV_CTL_TAKEN_MAX;
  char text[TAV_CTL_TAKEN_MAX + 1] = {};
  if (taken > 0 && copy_from_user(text, buf, taken) != 0) return -EFAULT;
  // Text without a leading digit holds no command; it would read as command 0.
  if (!(text[0] >= '0' && text[0] <= '9')) return -EINVAL;
  const uint command = static_cast<uint>(simple_strntoul(text, taken, 0));
  tav_trace("Get ctl_cmd = %d\n", static_cast<int>(command));
  if (command < TAV_CTL_MAX) tav_ctl_command(command);
  return static_cast<ssize_t>(taken);
}

ssize_t tav_ctl_read(file*, char* buf, size_t len, loff_t* offset) {
  tav_trace("tav_ctl_read(): Begin\n");
  if (first_loop.exchange(1) == 0) return 0;
  const loff_t pos = *offset;
  const size_t left =
      pos >= 0 && static_cast<size_t>(pos) < TAV_CTL_HELP_LEN ? TAV_CTL_HELP_LEN - static_cast<size_t>(pos) : 0;
  const size_t n = left < len ? left : len;
  if (n > 0 && copy_to_user(buf, tav_ctl_help + pos, n) != 0) return -EFAULT;
  *offset += static_cast<loff_t>(n);
  first_loop = 0;
  return static_cast<ssize_t>(n);
}
