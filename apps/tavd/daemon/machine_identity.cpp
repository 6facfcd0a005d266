#include "machine_identity.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <string_view>

#include "setting_names.h"
#include "settings.h"
#include "tav_names.h"

namespace tavd {

namespace {

std::string_view trimmed(std::string_view s) {
  auto space = [](char c) { return c == '\0' || std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::string file_text(const char* path) {
  std::string text;
  if (!read_small_file(path, text).empty()) return {};
  return std::string(trimmed(text));
}

// What firmware writes where the maker left the field unfilled.
bool placeholder(const std::string& name) {
  static constexpr std::string_view kPlaceholders[] = {
      "To Be Filled By O.E.M.", "System Product Name", "Default string", "Not Specified", "Not Applicable",
      "None", "N/A", "Unknown", "System Name", "Product Name", "0123456789"};
  return std::find(std::begin(kPlaceholders), std::end(kPlaceholders), name) != std::end(kPlaceholders);
}

bool has_letter(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
}

// PRETTY_NAME's value, unquoted as os-release(5) quotes it.
std::string pretty_name(const std::string& os_release) {
  std::string_view rest(os_release);
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = trimmed(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (!line.starts_with("PRETTY_NAME=")) continue;
    line.remove_prefix(12);
    if (line.size() >= 2 && (line.front() == '"' || line.front() == '\'') && line.back() == line.front())
      line = line.substr(1, line.size() - 2);
    std::string value;
    for (size_t i = 0; i < line.size(); ++i) value += line[i] == '\\' && i + 1 < line.size() ? line[++i] : line[i];
    return value;
  }
  return {};
}

std::string at_most(std::string text, const char* setting) {
  const size_t room = tav_control::longest_value(setting).value_or(text.size());
  if (text.size() > room) text.resize(room);
  return std::string(trimmed(text));
}

MachineIdentity read_identity() {
  utsname system{};
  uname(&system);
  MachineIdentity identity;
  identity.platform = file_text("/sys/class/dmi/id/product_name");
  if (identity.platform.empty() || placeholder(identity.platform))
    identity.platform = file_text("/sys/firmware/devicetree/base/model");
  identity.platform = at_most(identity.platform, TAV_SET_PLATFORM);
  if (!has_letter(identity.platform))
    identity.platform = at_most(std::string("Linux ") + system.machine, TAV_SET_PLATFORM);
  std::string os = pretty_name(file_text("/etc/os-release"));
  if (os.empty()) os = pretty_name(file_text("/usr/lib/os-release"));
  if (os.empty()) os = "Linux";
  std::replace(os.begin(), os.end(), '!', ' ');  // a "!" would start a line of its own
  identity.software = at_most(os + "!Linux " + system.release, TAV_SET_VERSION);
  return identity;
}

}  // namespace

const MachineIdentity& machine_identity() {
  static const MachineIdentity identity = read_identity();
  return identity;
}

}  // namespace tavd
