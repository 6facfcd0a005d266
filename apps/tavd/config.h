// The configuration file: sysctl.conf lines "net.tav.NAME = VALUE" ("net/tav/NAME" too),
// # and ; comments, blank lines; a leading '-' makes a failed entry no error.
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
};

struct ConfigError {
  int line = 0;
  std::string message;
};

struct Config {
  std::vector<Setting> settings;
  std::optional<ConfigError> error;  // the first bad line, if any
};

Config parse_config(std::string_view text);

}  // namespace tavd
