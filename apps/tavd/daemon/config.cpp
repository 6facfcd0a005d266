#include "config.h"

#include <algorithm>
#include <cctype>

#include "options.h"
#include "setting_names.h"

namespace tavd {

namespace {

std::string_view trim(std::string_view s) {
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

bool setting_name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}

// "net.tav.NAME" or "net/tav/NAME" to the /proc path of the setting; nothing if it is not one.
std::optional<std::string> setting_path(std::string_view key) {
  for (std::string_view prefix : {"net.tav.", "net/tav/"}) {
    if (!key.starts_with(prefix)) continue;
    const std::string_view name = key.substr(prefix.size());
    if (name.empty() || !std::all_of(name.begin(), name.end(), setting_name_char)) return {};
    return "/proc/sys/net/tav/" + std::string(name);
  }
  return {};
}

constexpr std::string_view kDaemonPrefix = "tavd.";

// A "tavd.NAME = VALUE" line, checked as the command line would check it.
std::optional<ConfigError> parse_daemon_option(std::string_view key, std::string_view value, int number,
                                               Config& config) {
  const std::optional<std::string> argument = file_option_argument(key.substr(kDaemonPrefix.size()), value);
  if (!argument) return ConfigError{number, "not an option tavd takes from the file: \"" + std::string(key) + "\""};
  if (std::string error = parse_options({*argument}).error; !error.empty())
    return ConfigError{number, std::string(key) + ": " + error};
  config.daemon_options.push_back({number, std::string(key), *argument});
  return {};
}

std::optional<ConfigError> parse_line(std::string_view line, int number, Config& config) {
  line = trim(line);
  if (line.empty() || line.front() == '#' || line.front() == ';') return {};
  Setting setting;
  setting.line = number;
  if (line.front() == '-') {
    setting.may_fail = true;
    line.remove_prefix(1);
  }
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return ConfigError{number, "expected NAME = VALUE"};
  const std::string_view key = trim(line.substr(0, equals));
  if (key.starts_with(kDaemonPrefix)) {
    if (setting.may_fail) return ConfigError{number, "a daemon option cannot be marked \"-\""};
    return parse_daemon_option(key, trim(line.substr(equals + 1)), number, config);
  }
  auto path = setting_path(key);
  if (!path) return ConfigError{number, "not a setting of net.tav: \"" + std::string(key) + "\""};
  if (!setting.may_fail && !tav_control::longest_value(path->substr(path->rfind('/') + 1)))
    return ConfigError{number, std::string(key) + ": no such setting"};
  setting.name = std::string(key);
  setting.path = std::move(*path);
  setting.value = std::string(trim(line.substr(equals + 1)));
  if (!is_machine_value(setting.value)) {
    if (auto error = check_value(setting)) return error;
  }
  config.settings.push_back(std::move(setting));
  return {};
}

}  // namespace

// What the module would do with the value: cut it to its buffer, or keep the old hold time.
std::optional<ConfigError> check_value(const Setting& s) {
  const std::string file = s.path.substr(s.path.rfind('/') + 1);
  const std::optional<size_t> longest = tav_control::longest_value(file);
  if (longest && s.value.size() > *longest)
    return ConfigError{s.line, s.name + ": a value of " + std::to_string(s.value.size()) +
                                   " bytes is too long; the setting holds at most " + std::to_string(*longest)};
  if (file == "tav_hold_time") {
    if (std::string why = tav_control::hold_time_refusal(s.value); !why.empty())
      return ConfigError{s.line, s.name + " \"" + s.value + "\" refused (" + why +
                                     "); a hold time is 1 to 255 seconds"};
  }
  return std::nullopt;
}

Config parse_config(std::string_view text) {
  Config config;
  int number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    config.error = parse_line(line, ++number, config);
    if (config.error) break;
  }
  return config;
}

std::vector<std::string> with_daemon_options(const Config& config, const std::vector<std::string>& args) {
  std::vector<std::string> all;
  for (const auto& option : config.daemon_options) all.push_back(option.argument);
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

void merge_drop_in(Config& config, Config drop_in, const std::string& source) {
  for (Setting& later : drop_in.settings) {
    later.source = source;
    const std::string path = later.path;
    const std::string file = path.substr(path.rfind('/') + 1);
    auto same = [&](const Setting& s) { return s.path == path; };
    auto first = std::find_if(config.settings.begin(), config.settings.end(), same);
    if (tav_control::canonical_setting(file) != file || first == config.settings.end()) {
      config.settings.push_back(std::move(later));
      continue;
    }
    *first = std::move(later);
    config.settings.erase(std::remove_if(std::next(first), config.settings.end(), same), config.settings.end());
  }
  for (DaemonOption& option : drop_in.daemon_options) {
    option.source = source;
    config.daemon_options.push_back(std::move(option));
  }
}

void expand_value(Config& config, std::string_view token, const std::string& value) {
  for (auto& s : config.settings)
    if (s.value == token) s.value = value;
}

bool names_value(const Config& config, std::string_view token) {
  return std::any_of(config.settings.begin(), config.settings.end(),
                     [&](const Setting& s) { return s.value == token; });
}

void expand_host_name(Config& config, const std::string& host_name) { expand_value(config, kHostNameValue, host_name); }

bool names_host_name(const Config& config) { return names_value(config, kHostNameValue); }

}  // namespace tavd
