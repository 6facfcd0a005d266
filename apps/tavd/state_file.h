// The neighbour table kept across a restart of tavd: saved to a file at stop, read back
// (and removed) at the next start, so that the reports read as before the restart.
//
// The file is the module's image behind one line naming the boot it was written in: the
// image counts time in the host's ticks, which start again at a reboot. A file from
// another boot, or one that is not a regular file owned by root, is ignored.
#pragma once

#include <string>

namespace tavd {

// The state file of a daemon whose files are at ROOT: beside it, as ROOT.state.
std::string state_path_for_root(std::string root);

// Restores the table from the file and removes it; one log line says what came of it. Call
// right after the module started, with the module's process context held.
void restore_state(const std::string& path);

// Writes the table to the file: a new file of mode 0600 written in full and synced, then
// renamed over the old one. One log line. Call before the module stops, with the module's
// process context held.
void save_state(const std::string& path);

}  // namespace tavd
