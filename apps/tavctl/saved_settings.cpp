#include "saved_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "commands.h"

namespace tavctl {

namespace {

constexpr size_t kLongestDropIn = 64 * 1024;  // as tavd reads a settings file
constexpr std::string_view kHeader =
    "# Settings kept by tavctl set --save; read after tavd.conf, whose lines for the same\n"
    "# settings they replace (see tavd.conf(5)). tavctl rewrites this file.\n";

std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string_view trimmed(std::string_view s) {
  const size_t first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// What the settings file's syntax cannot hold as given.
void check_fits_the_file(const std::string& value) {
  if (trimmed(value) != value)
    throw Failure{"cannot be saved: a settings file cannot keep the blanks at the start or end of a value; "
                  "nothing changed"};
  if (value == "%H")
    throw Failure{"cannot be saved: in a settings file %H stands for the host name; nothing changed"};
}

// The directory tavd reads, made when missing; root's alone, or nothing is written to it.
tav_control::UniqueFd open_directory(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) throw Failure{"cannot be saved: " + system_error(path)};
  tav_control::UniqueFd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd || fstat(fd.get(), &st) != 0) throw Failure{"cannot be saved: " + system_error(path)};
  if (st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    throw Failure{"cannot be saved: " + path + " is not root's alone, and tavd would not read it; nothing changed"};
  return fd;
}

std::string read_existing(int directory, const std::string& path) {
  tav_control::UniqueFd fd(openat(directory, kSavedDropIn, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd && errno == ENOENT) return {};
  struct stat st {};
  if (!fd || fstat(fd.get(), &st) != 0) throw Failure{"cannot be saved: " + system_error(path)};
  if (!S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kLongestDropIn))
    throw Failure{"cannot be saved: " + path + " is not a regular file of at most 64 KiB; nothing changed"};
  std::string text(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Failure{"cannot be saved: " + system_error(path)};
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  text.resize(got);
  return text;
}

// Whether the line sets NAME, in either spelling, marked "-" or not.
bool sets(std::string_view line, const std::string& name) {
  line = trimmed(line);
  if (line.starts_with('-')) line.remove_prefix(1);
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return false;
  const std::string_view key = trimmed(line.substr(0, equals));
  return key == "net.tav." + name || key == "net/tav/" + name;
}

std::string with_setting(std::string_view existing, const std::string& name, const std::string& value) {
  std::string text = existing.empty() ? std::string(kHeader) : std::string();
  while (!existing.empty()) {
    const size_t end = existing.find('\n');
    const std::string_view line = existing.substr(0, end);
    existing = end == std::string_view::npos ? std::string_view{} : existing.substr(end + 1);
    if (!sets(line, name)) text.append(line).append("\n");
  }
  return text + "net.tav." + name + " = " + value + "\n";
}

void write_all(int fd, const std::string& text, const std::string& path) {
  for (size_t written = 0; written < text.size();) {
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Failure{"not saved: " + system_error(path)};
    written += static_cast<size_t>(n);
  }
}

// The new text in a file of its own, then renamed over the old: a reload reads the one or
// the other, never half of one.
void replace(int directory, const std::string& text, const std::string& path) {
  const std::string temporary = std::string(".") + kSavedDropIn + "." + std::to_string(getpid());
  tav_control::UniqueFd fd(
      openat(directory, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) throw Failure{"not saved: " + system_error(path)};
  try {
    write_all(fd.get(), text, path);
    if (fchmod(fd.get(), 0644) != 0 || fsync(fd.get()) != 0) throw Failure{"not saved: " + system_error(path)};
    if (renameat(directory, temporary.c_str(), directory, kSavedDropIn) != 0)
      throw Failure{"not saved: " + system_error(path)};
  } catch (const Failure&) {
    unlinkat(directory, temporary.c_str(), 0);
    throw;
  }
  fsync(directory);
}

}  // namespace

SavedSetting::SavedSetting(const std::string& config, const std::string& name, const std::string& value) {
  check_fits_the_file(value);
  const std::string directory_path = config + ".d";
  path_ = directory_path + "/" + kSavedDropIn;
  directory_ = open_directory(directory_path);
  text_ = with_setting(read_existing(directory_.get(), path_), name, value);
}

std::string SavedSetting::write() const {
  replace(directory_.get(), text_, path_);
  return path_;
}

}  // namespace tavctl
