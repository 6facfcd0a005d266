// Names for the cases of value-parameterised tests that ctest -R can pick: short, made of
// letters, digits and underscores only, the same from build to build.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace tavtest {

// The case's text, each other character an underscore, cut to 32, then its position, so
// that two cases of like texts keep apart.
inline std::string case_label(std::string_view text, size_t index) {
  std::string out;
  for (char c : text.substr(0, 32)) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return out + "_" + std::to_string(index);
}

}  // namespace tavtest
