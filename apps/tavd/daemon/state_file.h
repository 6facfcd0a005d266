// The neighbour table kept across a restart of tavd: saved to a file at stop, read back
// (and removed) at the next start, so that the reports read as before the restart.
//
// The file is the module's image behind one line naming the boot it was written in: the
// image counts time in the host's ticks, which start again at a reboot. A file from
// another boot, or one that is not a regular file owned by root (or by the user tavd
// started as, for development), is ignored. A daemon that dropped its rights hands the
// bytes to its privileged part, which writes them as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace tavd {

// This boot's identifier (8-4-4-4-12 hexadecimal) for a daemon that cannot read the
// kernel's file (a sandbox that hides /proc/sys); before the first restore or save.
void set_boot_id(const std::string& id);

// The state file of a daemon whose files are at ROOT: beside it, as ROOT.state.
std::string state_path_for_root(std::string root);

// Restores the table from the file and removes it; one log line says what came of it. Call
// right after the module started, with the module's process context held.
void restore_state(const std::string& path);

// Writes the table to the file: a new file of mode 0600 written in full and synced, then
// renamed over the old one. One log line. Call before the module stops, with the module's
// process context held.
// WRITE, when given, stores the file's bytes instead (head and body, one after the other)
// and gives an empty text or what failed.
using StateWriter = std::function<std::string(std::span<const unsigned char>, std::span<const unsigned char>)>;
void save_state(const std::string& path, const StateWriter& write = {});

// The most bytes a state file holds; a larger one is neither read nor written.
inline constexpr std::uint64_t kLongestStateBytes = std::uint64_t{64} << 20;

// The new file beside PATH, written, synced and renamed over it: a reader finds the old
// file or the new one, whole. An empty text, or what failed.
std::string replace_state_file(const std::string& path, std::span<const unsigned char> head,
                               std::span<const unsigned char> body);

}  // namespace tavd
