// A boot's identifier in the one spelling tavd keeps: 32 hexadecimal digits in lower case,
// whoever gives it (the kernel's file has dashes and a line feed, systemd's %b has none).
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace tavd {

// The digits, or an empty text when TEXT is no boot identifier.
inline std::string boot_id_digits(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  std::string digits;
  for (const char c : text) {
    if (c == '-') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
    digits += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return digits.size() == 32 ? digits : std::string();
}

}  // namespace tavd
