// The real host's defaults and bounds that tavd's options and settings file show: each
// written here once, for the host, tavd's options and their tests.
#pragma once

#include <cstddef>

namespace linux_host {

// Threads that take frames in, each with a receive ring of its own.
inline constexpr unsigned kDefaultReceiveThreads = 2;
inline constexpr unsigned kMostReceiveThreads = 64;

// Room for the text of a report of ENTRIES entries of ENTRY_ROOM bytes each, with its
// heading lines; the default is for the module's default table (256 entries of 2,048).
constexpr size_t snapshot_room_for(size_t entries, size_t entry_room) { return entries * entry_room + 4096; }
inline constexpr size_t kDefaultSnapshotRoom = snapshot_room_for(256, 2048);

// The most memory that the snapshots of open files hold together, in MiB.
inline constexpr unsigned kDefaultSnapshotMemoryMib = 32;
inline constexpr unsigned kMostSnapshotMemoryMib = 65536;
constexpr size_t mib(unsigned count) { return size_t{count} << 20; }

}  // namespace linux_host
