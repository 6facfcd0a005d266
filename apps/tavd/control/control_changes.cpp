#include "control_changes.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>

#include "linux_host/files.h"
#include "module_views.h"
#include "setting_names.h"

namespace tavd {

namespace {

constexpr const char* kCtlCmd = "/proc/net/tav/ctl_cmd";

Json failure(const std::string& error) { return {{"ok", false}, {"error", error}}; }

Json success(const std::string& message, Json warnings = Json::array()) {
  return {{"ok", true}, {"message", message}, {"warnings", std::move(warnings)}};
}

std::optional<tav_status_settings> settings_now() {
  tav_status_settings s{};
  if (!copy_settings(s)) return std::nullopt;
  return s;
}

std::string setting_path(const std::string& name) { return "/proc/sys/net/tav/" + name; }

std::string file_text(const std::string& path) {
  std::string text = linux_host::read_proc_file(path).value_or(std::string());
  if (text.ends_with('\n')) text.pop_back();
  return text;
}

// An empty text, or the write's error.
std::string write_file(const std::string& path, const std::string& text) {
  const long status = linux_host::write_proc_file(path, text + "\n");
  if (status >= 0) return {};
  return "writing " + path + ": " + std::strerror(static_cast<int>(-status));
}

bool is_number_setting(const std::string& name) {
  return name == TAV_SET_HOLD_TIME || name == TAV_SET_TIMER || name == TAV_SET_GLOBAL_RUN;
}

std::optional<int> decimal(const std::string& value) {
  int number = 0;
  const char* end = value.data() + value.size();
  auto [ptr, ec] = std::from_chars(value.data(), end, number);
  if (value.empty() || value.front() == '-' || ec != std::errc() || ptr != end) return std::nullopt;
  return number;
}

bool has_control_byte(const std::string& value) {
  return std::any_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

bool has_letter(const std::string& value) {
  return std::any_of(value.begin(), value.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

std::string shown(const Json& value) { return value.is_string() ? "\"" + value.get<std::string>() + "\"" : value.dump(); }

const char* kGate = "ignored: no platform is set, and until one is the module ignores every other setting "
                    "(set tav_tlv_platform first)";

// A number as the module reads it: base 0, from the first character, 0 without a digit.
int module_number(const std::string& value) {
  if (value.empty() || value[0] < '0' || value[0] > '9') return 0;
  return static_cast<int>(std::strtoul(value.c_str(), nullptr, 0));
}

// The value a setting shows after a write of `value`, when the write took.
bool took(const std::string& name, const std::string& value, const tav_status_settings& after) {
  if (is_number_setting(name)) return setting_value(after, name) == Json(module_number(value));
  if (name == TAV_SET_PLATFORM) return setting_value(after, name) == Json(value);
  return file_text(setting_path(name)) == value;
}

std::string refusal(const std::string& name, const std::string& value, const tav_status_settings& after) {
  if (name == TAV_SET_TIMER)
    return "refused by the module: an interval is 1 to 2147483 seconds; it stays " + std::to_string(after.interval);
  if (name == TAV_SET_HOLD_TIME)
    return "\"" + value + "\" refused by the module (" + tav_control::hold_time_refusal(value) +
           "): a hold time is 1 to 255 seconds; it stays " + std::to_string(after.hold_time);
  if (name == TAV_SET_PLATFORM && !has_letter(value)) return "refused by the module: a platform text needs a letter";
  if (is_number_setting(name) || name == TAV_SET_PLATFORM)
    return "did not take: " + name + " is " + shown(setting_value(after, name));
  const std::string kept = file_text(setting_path(name));
  if (!kept.empty() && value.starts_with(kept))
    return "too long: it holds at most " + std::to_string(kept.size()) + " bytes, and those are now in force";
  return "did not take: " + name + " reads \"" + kept + "\"";
}

Json interval_warnings(const std::string& name, const tav_status_settings& after) {
  Json warnings = Json::array();
  if ((name == TAV_SET_TIMER || name == TAV_SET_HOLD_TIME) && after.interval >= after.hold_time)
    warnings.push_back("the interval (" + std::to_string(after.interval) + " s) is not below the hold time (" +
                       std::to_string(after.hold_time) + " s): neighbours forget this host between advertisements");
  return warnings;
}

// A number setting is checked here first: the module reads any text as a number, a bad one
// as 0.
std::string value_problem(const std::string& name, const std::string& value) {
  if (has_control_byte(value)) return "a value holds no control characters";
  if (is_number_setting(name) && !decimal(value)) return name + " needs a decimal number, not \"" + value + "\"";
  if (const auto longest = tav_control::longest_value(name); longest && value.size() > *longest)
    return name + ": too long: it holds at most " + std::to_string(*longest) + " bytes, this value has " +
           std::to_string(value.size()) + "; nothing written";
  return {};
}

std::optional<tav_status_interface> find_interface(const std::string& name) {
  for (const auto& itf : copy_list(tav_status_interfaces, 64))
    if (name == std::string(itf.name, strnlen(itf.name, sizeof itf.name))) return itf;
  return std::nullopt;
}

const char* state_word(int enabled) { return enabled == 1 ? "on" : enabled == 2 ? "waiting for all-multicast" : "off"; }

}  // namespace

bool setting_took(const std::string& name, const std::string& value) {
  const auto after = settings_now();
  return after && took(name, value, *after);
}

Json set_setting(const std::string& requested, const std::string& value) {
  const std::string name = tav_control::canonical_setting(requested);
  if (name.empty()) return failure("no such setting: " + requested);
  if (std::string problem = value_problem(name, value); !problem.empty()) return failure(problem);
  const auto before = settings_now();
  if (!before) return failure("the module is not running");
  if (!before->platform_known && name != TAV_SET_PLATFORM) return failure(name + ": " + kGate);
  const Json old_value = name == TAV_SET_INTERFACES ? Json(file_text(setting_path(name))) : setting_value(*before, name);
  if (std::string error = write_file(setting_path(name), value); !error.empty()) return failure(error);
  const auto after = settings_now();
  if (!after) return failure("the module is not running");
  if (!took(name, value, *after)) return failure(name + ": " + refusal(name, value, *after));
  const Json new_value = name == TAV_SET_INTERFACES ? Json(value) : setting_value(*after, name);
  const std::string message = old_value == new_value ? name + ": already " + shown(new_value)
                                                      : name + ": " + shown(old_value) + " -> " + shown(new_value);
  return success(message, interval_warnings(name, *after));
}

Json switch_interface(const std::string& interface, bool on) {
  if (has_control_byte(interface) || interface.empty()) return failure("not an interface name");
  const auto itf = find_interface(interface);
  if (!itf) return failure("no interface " + interface + " known to tavd");
  const auto before = settings_now();
  if (!before) return failure("the module is not running");
  if (!before->platform_known) return failure(std::string(on ? "enable" : "disable") + " " + interface + ": " + kGate);
  const char* file = on ? TAV_SET_INT_ENABLE : TAV_SET_INT_DISABLE;
  if (std::string error = write_file(setting_path(file), interface); !error.empty()) return failure(error);
  const auto now = find_interface(interface);
  if (!now) return failure(interface + " went away");
  if ((now->enabled != 0) != on) return failure(interface + ": did not take: it is " + state_word(now->enabled));
  Json warnings = Json::array();
  if (on && !before->global_run)
    warnings.push_back("tav_global_run is 0: nothing is sent or learnt until it is set to 1");
  const std::string message = itf->enabled == now->enabled ? interface + ": already " + state_word(now->enabled)
                                                           : interface + ": " + state_word(itf->enabled) + " -> " +
                                                                 state_word(now->enabled);
  return success(message, std::move(warnings));
}

Json clear(const std::string& what) {
  int code = 0;
  if (what == "neighbours")
    code = TAV_CLEAR_TABLE;
  else if (what == "counters")
    code = TAV_CLEAR_COUNTERS;
  else
    return failure("clear takes neighbours or counters, not " + what);
  const auto before = settings_now();
  if (!before) return failure("the module is not running");
  if (std::string error = write_file(kCtlCmd, std::to_string(code)); !error.empty()) return failure(error);
  if (code == TAV_CLEAR_TABLE)
    return success("neighbour table cleared (it held " + std::to_string(before->entries) + ")");
  return success("counters cleared");
}

Json switch_debug(const std::string& kind, bool on) {
  static constexpr std::pair<const char*, int> kKinds[] = {
      {"pkt", TAV_PKT_DEBUG_ON}, {"event", TAV_EVENT_DEBUG_ON}, {"adj", TAV_ADJ_DEBUG_ON}, {"ip", TAV_IP_DEBUG_ON}};
  const auto found = std::find_if(std::begin(kKinds), std::end(kKinds), [&](auto& k) { return kind == k.first; });
  if (found == std::end(kKinds)) return failure("debug takes pkt, event, adj or ip, not " + kind);
  const int code = found->second + (on ? 0 : 1);
  auto switch_of = [&](const tav_status_settings& s) {
    return kind == "pkt" ? s.pkt_debug : kind == "event" ? s.event_debug : kind == "adj" ? s.adj_debug : s.ip_debug;
  };
  const auto before = settings_now();
  if (!before) return failure("the module is not running");
  if (std::string error = write_file(kCtlCmd, std::to_string(code)); !error.empty()) return failure(error);
  const auto after = settings_now();
  if (!after) return failure("the module is not running");
  if (static_cast<bool>(switch_of(*after)) != on) return failure("debug " + kind + ": did not take");
  const char* now = on ? "on" : "off";
  if (static_cast<bool>(switch_of(*before)) == on) return success("debug " + kind + ": already " + now);
  return success("debug " + kind + ": " + (on ? "off" : "on") + " -> " + now);
}

}  // namespace tavd
