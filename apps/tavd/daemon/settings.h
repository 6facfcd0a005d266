// The settings file applied to the running module: once after start, and again on SIGHUP.
#pragma once

#include <string>
#include <vector>

#include "config.h"
#include "drop_ins.h"
#include "linux_host/file_descriptor.h"

namespace tavd {

struct Options;

// A file that another process opened for this one (tavd's privileged part, for a daemon
// that may no longer open it itself): the descriptor, or the error number of the open.
// Neither: the file is opened here.
struct OpenedFile {
  linux_host::FileDescriptor fd;
  int error = 0;
  std::string refused;  // why the opener would not open it, when it would not
};

// Reads FILE whole into TEXT when it is a regular file of at most 64 KiB: an empty text, or
// why not.
std::string read_small_file(const std::string& path, std::string& text);
// The same for a file already opened (OPENED), or opened here when it holds neither.
std::string read_config_file(const std::string& path, std::string& text, OpenedFile opened);

// Reads and parses FILE, then its drop-ins (drop_ins.h), which DROP_INS opens (opened here
// when empty): an empty text, or what is wrong (with the file and line).
std::string load_config(const std::string& file, Config& config, OpenedFile opened = {},
                        const DropInOpener& drop_ins = {});

// The --config file's daemon options, then the command line's ARGS over them, into
// OPTIONS; CONFIG is the file as read, from OPENED when it holds it. An empty text, or
// what is wrong (with the line).
std::string read_options_file(const std::vector<std::string>& args, Options& options, Config& config,
                              OpenedFile opened = {});

// Each entry is one write to its settings file, in file order. An empty text, or the
// first entry that failed.
std::string apply_at_start(const std::string& file, const Config& config);

// Reads FILE and its drop-ins again and applies what they set; settings it does not name keep their values.
// Each setting whose value changes is logged; a file that cannot be read or parsed, or that
// names a setting that does not exist, changes nothing and is reported.
// A daemon option that reads otherwise than in AT_START is logged as taking effect at the
// next start.
void reload(const std::string& file, const Config& at_start, OpenedFile opened = {},
            const DropInOpener& drop_ins = {});

}  // namespace tavd
