// How deep a JSON text nests, found before it is parsed: the JSON library copies, prints and
// compares a value by recursion, so a value nested deeper than the stack allows would end
// the program that holds it. Both ends of the control socket refuse such a line unparsed.
#pragma once

#include <cstddef>
#include <string_view>

namespace tav_control {

// No answer or request of the control socket nests deeper than this (a status answer
// nests 4 deep).
inline constexpr size_t kJsonDepthMax = 32;

// Whether the arrays and objects of `json` nest at most `most` deep. Brackets inside
// strings do not count; a text that is no JSON is left for the parser to refuse.
inline bool nests_within(std::string_view json, size_t most) {
  size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : json) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > most) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace tav_control
