// The neighbour table kept across a restart of tavd: saved to a file at stop, read back
// (and removed) at the next start, so that the reports read as before the restart.
//
// The file is the module's image behind one line naming the boot it was written in: the
// image counts time in the host's ticks, which start again at a reboot. A file from
// another boot, or one that is not a regular file owned by root (or by the user tavd
// started as, for development), is ignored. Only the daemon's unprivileged side reads or
// writes it; its privileged part opens it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "linux_host/file_descriptor.h"

namespace tavd {

// This boot's identifier (8-4-4-4-12 hexadecimal) for a daemon that cannot read the
// kernel's file (a sandbox that hides /proc/sys); before the first restore or save.
void set_boot_id(const std::string& id);

// The state file of a daemon whose files are at ROOT: beside it, as ROOT.state.
std::string state_path_for_root(std::string root);

// The file's opens, made by whoever may: the daemon itself, or, once it has dropped its
// rights, its privileged part, which opens the file and hands the descriptor over but
// never reads or writes it. Each gives 0 and the descriptor, or an error number.
struct StateAccess {
  // The file as it is, removed from its place as it is opened (read once: an old table
  // must not come back after a later crash). ENOENT: there is none. Refused: ELOOP a
  // symbolic link, EINVAL not a regular file, EPERM not root's (nor, for development,
  // the user tavd started as), EFBIG longer than kLongestStateBytes.
  std::function<int(linux_host::FileDescriptor&)> open_to_read;
  // A new file beside it (mode 0600), for the table, and then its rename over the old one.
  std::function<int(linux_host::FileDescriptor&)> open_to_write;
  std::function<int()> commit;
};

// The opens in the directory DIRECTORY (an O_PATH descriptor) of the file NAME.
int open_state_to_read(int directory, const std::string& name, linux_host::FileDescriptor& fd);
int open_state_to_write(int directory, const std::string& name, linux_host::FileDescriptor& fd);
int commit_state(int directory, const std::string& name);

// The opens made by this process itself, in PATH's directory.
StateAccess own_state_access(const std::string& path);

// Restores the table from the file; one log line says what came of it. Call right after
// the module started, with the module's process context held, and (for a daemon started
// as root) after the privilege drop: the file's bytes are read as the daemon's user.
void restore_state(const std::string& path, const StateAccess& access);

// Reads the boot's identifier, which the file's first line names; before the drop.
void read_boot_id();

// Writes the table to a new file written in full and synced, then renamed over the old
// one. One log line. Call before the module stops, with the module's process context held.
void save_state(const std::string& path, const StateAccess& access);

// The most bytes a state file holds; a larger one is neither read nor written.
inline constexpr std::uint64_t kLongestStateBytes = std::uint64_t{64} << 20;

}  // namespace tavd
