// JSON as tavd sends it and tavctl prints it: a neighbour's text in it is any code point, so
// the ones a terminal or a viewer would act on are written as escapes.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tav_text {

// The value as JSON text (indented by `indent` spaces, or on one line when -1), valid UTF-8:
// a byte outside a well-formed sequence becomes U+FFFD, and every code point that
// is_hidden_or_control() names is written as an escape: \uXXXX, or for the C0 controls the
// dump's own \n, \t, \r, \b, \f or \u00XX.
std::string json_text(const nlohmann::ordered_json& value, int indent = -1);

// The rewrite on its own, for any text: each such code point as \uXXXX, except the tab, line
// feed and carriage return, which a JSON text holds raw only as white space between tokens.
// Everything else is kept, so a valid JSON text stays valid and means the same.
std::string with_hidden_escaped(std::string_view json);

}  // namespace tav_text
