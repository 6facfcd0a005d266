// The settings tavctl can set and get, by their file names under sys/net/tav/.
#pragma once

#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tav_names.h"

namespace tav_control {

// The settings tavctl gets and sets, in its order (the switches tav_int_enable and
// tav_int_disable are written by its commands of their own).
inline constexpr std::array<std::string_view, 8> kSettings = {
    TAV_SET_HOLD_TIME,  TAV_SET_TIMER,   TAV_SET_GLOBAL_RUN, TAV_SET_HOSTNAME,
    TAV_SET_SERIAL_NUM, TAV_SET_VERSION, TAV_SET_PLATFORM,   TAV_SET_INTERFACES,
};

// A setting's file name from its name with or without the "tav_" or "tav_tlv_" prefix
// ("timer", "tav_timer"; "platform", "tlv_platform"); empty when it names none.
inline std::string canonical_setting(std::string_view name) {
  for (std::string_view setting : kSettings) {
    const bool tlv = setting.starts_with("tav_tlv_");
    if (name == setting || name == setting.substr(4) || (tlv && name == setting.substr(8)))
      return std::string(setting);
  }
  return {};
}

// The longest value the setting keeps whole (its buffer's room less the NUL); none for a
// name that is no setting.
inline std::optional<size_t> longest_value(std::string_view setting) {
  for (const auto& [name, room] : tav_setting_names)
    if (name == setting) return static_cast<size_t>(room - 1);
  return std::nullopt;
}

// A hold time the module takes: 1 to 255 seconds (the ttl byte), read as the module reads
// it (base 0: 0x for hexadecimal, a leading 0 for octal; digits up to the first other
// character). Why it is refused, in the module's words, or empty.
inline constexpr unsigned long kMostHoldTime = 255;
inline std::string hold_time_refusal(const std::string& value) {
  if (value.empty() || value[0] < '0' || value[0] > '9') return "not a number";
  const bool hex = value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X');
  const size_t first = hex ? 2 : 0;
  const size_t end = value.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "01234567890", first);
  const std::string digits = value.substr(first, end == std::string::npos ? std::string::npos : end - first);
  if (digits.find_first_not_of('0') != std::string::npos && digits.size() - digits.find_first_not_of('0') > 12)
    return "above 255 seconds";
  const unsigned long seconds = std::strtoul(value.c_str(), nullptr, 0);
  if (seconds > kMostHoldTime) return "above 255 seconds";
  if (seconds < 1) return "below 1 second";
  return {};
}

}  // namespace tav_control
