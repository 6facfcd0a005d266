// The settings tavctl can set and get, by their file names under sys/net/tav/.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tav_control {

inline constexpr std::array<std::string_view, 8> kSettings = {
    "tav_hold_time",  "tav_timer",       "tav_global_run",   "tav_hostname",
    "tav_serial_num", "tav_tlv_version", "tav_tlv_platform", "tav_interfaces",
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

}  // namespace tav_control
