// The configuration file: sysctl.conf lines "net.tav.NAME = VALUE" ("net/tav/NAME" too),
// # and ; comments, blank lines; a leading '-' makes a failed entry no error. Lines
// "tavd.NAME = VALUE" give the daemon's options (options.h), read at start only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavd {

struct Setting {
  int line = 0;
  std::string name;   // as written, e.g. "net.tav.tav_timer"
  std::string path;   // "/proc/sys/net/tav/tav_timer"
  std::string value;  // trimmed
  bool may_fail = false;
  std::string source;  // the drop-in it came from; empty: the settings file itself
};

// A daemon option the file gives, as its command-line argument.
struct DaemonOption {
  int line = 0;
  std::string name;      // as written, e.g. "tavd.metrics_listen"
  std::string argument;  // "--metrics-listen=127.0.0.1:9464"
  std::string source;    // as for Setting
  bool operator==(const DaemonOption&) const = default;
};

struct ConfigError {
  int line = 0;
  std::string message;
};

struct Config {
  std::vector<Setting> settings;
  std::vector<DaemonOption> daemon_options;  // in file order: a later line wins
  std::optional<ConfigError> error;  // the first bad line, if any
};

// Each line is checked as it is read: a value longer than its setting holds, or a hold time
// the module would refuse, is the file's error on that line.
Config parse_config(std::string_view text);
std::optional<ConfigError> check_value(const Setting& s);

// Takes a drop-in's lines, from SOURCE, after those read so far: a setting's later line
// replaces the first earlier one where it stood (so that the platform keeps its place
// ahead of the rest) and the other earlier ones go; the lines of tav_int_enable and
// tav_int_disable, and the daemon options, follow in order.
void merge_drop_in(Config& config, Config drop_in, const std::string& source);

// A value written as exactly "%H" stands for the machine's host name, as gethostname(2)
// gives it when the file is applied (at start and on SIGHUP), so that one file serves every
// machine. Any other value is taken as written.
inline constexpr std::string_view kHostNameValue = "%H";
// "%P" and "%V" stand for what the system says this machine is (machine_identity.h): its
// platform, and its operating system and kernel as the software version.
inline constexpr std::string_view kPlatformValue = "%P";
inline constexpr std::string_view kSoftwareValue = "%V";
inline bool is_machine_value(std::string_view value) {
  return value == kHostNameValue || value == kPlatformValue || value == kSoftwareValue;
}
// Each value written as exactly TOKEN becomes VALUE.
void expand_value(Config& config, std::string_view token, const std::string& value);
bool names_value(const Config& config, std::string_view token);
// The file's daemon options ahead of the command line's ARGS, so that the command line wins.
std::vector<std::string> with_daemon_options(const Config& config, const std::vector<std::string>& args);

void expand_host_name(Config& config, const std::string& host_name);
bool names_host_name(const Config& config);

}  // namespace tavd
