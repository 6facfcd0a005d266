// The settings file's drop-in directory: beside FILE, the directory FILE.d/, whose files
// named *.conf (not hidden) are read after FILE, in the byte order of their names, each
// in FILE's syntax. A later line for a setting wins over an earlier one in its place;
// tav_int_enable and tav_int_disable lines, which switch rather than set, all apply in
// order. tavctl set --save writes its changes into one of them.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "linux_host/file_descriptor.h"

namespace tavd {

// More files than this in the directory are an error, not read.
inline constexpr size_t kMostDropIns = 64;

std::string drop_in_directory(const std::string& config_path);

// Opens the drop-in at INDEX among the directory's *.conf files in name order, following
// no link, from a directory that root (or the user this process runs as) owns and that
// nobody else may write. The descriptor, with NAME its file name; or nothing, with ERROR:
// ENOENT past the last file or without a directory, EPERM for a directory others may
// write, E2BIG for one with more than kMostDropIns files, or the open's own.
linux_host::FileDescriptor open_drop_in(const std::string& config_path, size_t index, std::string& name,
                                        int& error);

// How tavd comes by a drop-in: opens it itself (as root at start), or has its privileged
// part open it once it runs as its own user.
using DropInOpener = std::function<linux_host::FileDescriptor(size_t index, std::string& name, int& error)>;

}  // namespace tavd
