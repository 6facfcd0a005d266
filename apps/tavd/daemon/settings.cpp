#include "settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "control_changes.h"
#include "drop_ins.h"
#include "linux_host/file_descriptor.h"
#include "linux_host/files.h"
#include "machine_identity.h"
#include "options.h"

namespace tavd {

namespace {

// A settings file is a few lines; anything longer than this is refused rather than read
// into memory.
constexpr size_t kLongestConfig = 64 * 1024;

std::string cannot_read(const std::string& path) { return "cannot read " + path + ": " + std::strerror(errno); }

const char* kind_of(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFIFO: return "a FIFO";
    case S_IFDIR: return "a directory";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    case S_IFSOCK: return "a socket";
    default: return "of another kind";
  }
}

// Up to one byte past the bound, so that a file that grew since its size was looked at
// is still told apart.
std::string read_bounded(int fd, const std::string& path, std::string& text) {
  text.resize(kLongestConfig + 1);
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return cannot_read(path);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  text.resize(got);
  return got > kLongestConfig ? path + " is longer than 64 KiB" : std::string();
}

}  // namespace

// Only a regular file is read: a FIFO would block the open until a writer came, and a
// FIFO or a device could block the reads or never end. The open does not wait, and what
// it opened is looked at before anything is read.
std::string read_config_file(const std::string& path, std::string& text, OpenedFile opened) {
  if (!opened.refused.empty()) return path + " refused: " + opened.refused;
  linux_host::FileDescriptor fd = std::move(opened.fd);
  errno = opened.error;
  if (!fd && !opened.error) fd.reset(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st{};
  if (!fd || fstat(fd.get(), &st) != 0) return cannot_read(path);
  if (!S_ISREG(st.st_mode)) return path + " is " + kind_of(st.st_mode) + ", not a regular file; not read";
  if (st.st_size > static_cast<off_t>(kLongestConfig)) return path + " is longer than 64 KiB";
  return read_bounded(fd.get(), path, text);
}

std::string read_small_file(const std::string& path, std::string& text) { return read_config_file(path, text, {}); }

namespace {

// The machine's host name, or an empty text and why it could not be had.
std::string machine_host_name(std::string& why) {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) {
    why = std::strerror(errno);
    return {};
  }
  if (name[0] == '\0') why = "it is empty";
  return name;
}

std::string where(const std::string& file, const Setting& s) {
  return (s.source.empty() ? file : s.source) + ":" + std::to_string(s.line) + ": " + s.name;
}

std::optional<std::string> current_value(const Setting& s) {
  auto text = linux_host::read_proc_file(s.path);
  if (text && text->ends_with('\n')) text->pop_back();
  return text;
}

// A setting named in the file that does not exist: the first one, as an error text.
std::string first_missing(const std::string& file, const Config& config) {
  for (const auto& s : config.settings)
    if (!s.may_fail && !current_value(s)) return where(file, s) + ": no such setting";
  return {};
}

void log_change(const std::string& file, const Setting& s, const std::string& before,
                const std::string& after) {
  std::fprintf(stderr, "tavd: %s changed from \"%s\" to \"%s\"\n", where(file, s).c_str(),
               before.c_str(), after.c_str());
}

// Writes the value only when it differs, so that an unchanged setting has no effect
// again; true when the stored text changed.
bool apply_if_changed(const std::string& file, const Setting& s) {
  const std::optional<std::string> before = current_value(s);
  if (!before || *before == s.value) return false;
  const long status = linux_host::write_proc_file(s.path, s.value + "\n");
  if (status < 0) {
    std::fprintf(stderr, "tavd: %s: %s\n", where(file, s).c_str(),
                 std::strerror(static_cast<int>(-status)));
    return false;
  }
  const std::string after = current_value(s).value_or(std::string());
  if (!setting_took(s.path.substr(s.path.rfind('/') + 1), s.value)) {
    std::fprintf(stderr, "tavd: %s: \"%s\" did not take; the module keeps its value\n", where(file, s).c_str(),
                 s.value.c_str());
    return false;
  }
  if (after == *before) return false;
  log_change(file, s, *before, after);
  return true;
}

}  // namespace

namespace {

std::string drop_in_refusal(const std::string& directory, int error) {
  if (error == EPERM)
    return directory + " is not root's, or others than its owner may write it: its drop-ins are not read";
  if (error == E2BIG) return directory + " holds more than " + std::to_string(kMostDropIns) + " drop-ins";
  if (error == ENOTDIR || error == ELOOP)
    return directory + " is not a directory (no symbolic link is followed): its drop-ins are not read";
  return "cannot read " + directory + ": " + std::strerror(error);
}

// The drop-ins after the file, each read and parsed as the file is.
std::string load_drop_ins(const std::string& file, Config& config, const DropInOpener& opener) {
  const std::string directory = drop_in_directory(file);
  for (size_t index = 0; index <= kMostDropIns; ++index) {
    std::string name;
    int error = 0;
    linux_host::FileDescriptor fd = opener ? opener(index, name, error) : open_drop_in(file, index, name, error);
    const std::string path = directory + "/" + name;
    if (error == ENOENT && name.empty()) return {};
    if (error != 0 && !name.empty())  // the directory was read; its file was not opened
      return path + (error == ELOOP ? " is a symbolic link, not followed" : ": " + std::string(std::strerror(error))) +
             ": not read";
    if (error != 0) return drop_in_refusal(directory, error);
    std::string text;
    if (std::string problem = read_config_file(path, text, {std::move(fd), 0}); !problem.empty()) return problem;
    Config drop_in = parse_config(text);
    if (drop_in.error) return path + ":" + std::to_string(drop_in.error->line) + ": " + drop_in.error->message;
    merge_drop_in(config, std::move(drop_in), path);
  }
  return drop_in_refusal(directory, E2BIG);
}

}  // namespace

std::string load_config(const std::string& file, Config& config, OpenedFile opened, const DropInOpener& drop_ins) {
  std::string text;
  if (std::string error = read_config_file(file, text, std::move(opened)); !error.empty()) return error;
  config = parse_config(text);
  if (config.error)
    return file + ":" + std::to_string(config.error->line) + ": " + config.error->message;
  if (std::string error = load_drop_ins(file, config, drop_ins); !error.empty()) return error;
  const bool platform = names_value(config, kPlatformValue), software = names_value(config, kSoftwareValue);
  if (!names_host_name(config) && !platform && !software) return {};
  if (names_host_name(config)) {
    std::string why;
    const std::string host = machine_host_name(why);
    if (host.empty()) return file + ": %H: no host name: " + why;
    expand_host_name(config, host);
  }
  if (platform) expand_value(config, kPlatformValue, machine_identity().platform);
  if (software) expand_value(config, kSoftwareValue, machine_identity().software);
  for (const auto& s : config.settings)
    if (auto error = check_value(s)) return where(file, s) + ": " + error->message;
  return {};
}

// The module takes no setting before a platform text, so an entry ahead of the first
// platform line is lost: say so.
std::string apply_at_start(const std::string& file, const Config& config) {
  bool platform_seen = false;
  for (const auto& s : config.settings) {
    const bool platform = s.path == "/proc/sys/net/tav/tav_tlv_platform";
    if (!platform && !platform_seen)
      std::fprintf(stderr, "tavd: %s comes before net.tav.tav_tlv_platform and has no effect\n",
                   where(file, s).c_str());
    platform_seen = platform_seen || platform;
    const long status = linux_host::write_proc_file(s.path, s.value + "\n");
    if (status >= 0 || s.may_fail) continue;
    const char* why = status == -ENOENT ? "no such setting" : std::strerror(static_cast<int>(-status));
    return where(file, s) + ": " + why;
  }
  return {};
}

namespace {

void log_daemon_options_changed(const std::string& file, const Config& now, const Config& at_start) {
  for (const auto& option : now.daemon_options) {
    const auto& before = at_start.daemon_options;
    const bool same = std::any_of(before.begin(), before.end(), [&](const DaemonOption& b) {
      return b.name == option.name && b.argument == option.argument;
    });
    if (!same)
      std::fprintf(stderr, "tavd: %s:%d: %s is read at start only; restart tavd for it to take effect\n",
                   (option.source.empty() ? file : option.source).c_str(), option.line, option.name.c_str());
  }
}

}  // namespace

void reload(const std::string& file, const Config& at_start, OpenedFile opened, const DropInOpener& drop_ins) {
  Config config;
  std::string error = load_config(file, config, std::move(opened), drop_ins);
  if (error.empty()) error = first_missing(file, config);
  if (!error.empty()) {
    std::fprintf(stderr, "tavd: SIGHUP: %s; no setting changed\n", error.c_str());
    return;
  }
  log_daemon_options_changed(file, config, at_start);
  int changed = 0;
  for (const auto& s : config.settings) changed += apply_if_changed(file, s) ? 1 : 0;
  std::fprintf(stderr, "tavd: SIGHUP: %s read again, %d setting%s changed\n", file.c_str(),
               changed, changed == 1 ? "" : "s");
}

std::string read_options_file(const std::vector<std::string>& args, Options& options, Config& config,
                              OpenedFile opened) {
  if (!options.config) return {};
  if (std::string error = load_config(*options.config, config, std::move(opened)); !error.empty()) return error;
  if (config.daemon_options.empty()) return {};
  ParsedOptions parsed = parse_options(with_daemon_options(config, args));
  if (!parsed.error.empty()) return *options.config + ": " + parsed.error;
  options = std::move(parsed.options);
  return {};
}

}  // namespace tavd
