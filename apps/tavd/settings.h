// The settings file applied to the running module: once after start, and again on SIGHUP.
#pragma once

#include <string>

#include "config.h"

namespace tavd {

// Reads FILE whole into TEXT when it is a regular file of at most 64 KiB: an empty text, or
// why not.
std::string read_small_file(const std::string& path, std::string& text);

// Reads and parses FILE: an empty text, or what is wrong (with the line number).
std::string load_config(const std::string& file, Config& config);

// Each entry is one write to its settings file, in file order. An empty text, or the
// first entry that failed.
std::string apply_at_start(const std::string& file, const Config& config);

// Reads FILE again and applies what it sets; settings it does not name keep their values.
// Each setting whose value changes is logged; a file that cannot be read or parsed, or that
// names a setting that does not exist, changes nothing and is reported.
// A daemon option that reads otherwise than in AT_START is logged as taking effect at the
// next start.
void reload(const std::string& file, const Config& at_start);

}  // namespace tavd
