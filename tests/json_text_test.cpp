// A neighbour's text in tavd's and tavctl's JSON and in tavctl's tables: the code points a
// terminal or a viewer acts on are escaped, and the JSON stays valid and means the same.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "json_text.h"
#include "utf8.h"

namespace {

using Json = nlohmann::ordered_json;
using namespace std::string_literals;

struct TextCase {
  const char* what;
  std::string text;  // any bytes, as a neighbour sent them
  std::string json;  // the JSON string that holds it
  std::string shown; // escaped for a terminal
};

const TextCase kTexts[] = {
    {"plain and non-Latin text", "R1 \xc3\xa9\xe6\x97\xa5", R"("R1 é日")", "R1 é日"},
    {"C0 controls", "a\x1b[2J\x07\r\t\n"s, R"("a\u001b[2J\u0007\r\t\n")", R"(a\x1b[2J\x07\x0d\x09\x0a)"},
    {"a NUL inside and at the end", "a\0b\0"s, R"("a\u0000b\u0000")", R"(a\x00b\x00)"},
    {"DEL", "a\x7f", R"("a\u007f")", R"(a\x7f)"},
    {"C1 controls: CSI, OSC, ST and the first and last", "\xc2\x9b" "2J\xc2\x9d\xc2\x9c\xc2\x80\xc2\x9f",
     R"("\u009b2J\u009d\u009c\u0080\u009f")", R"(\xc2\x9b2J\xc2\x9d\xc2\x9c\xc2\x80\xc2\x9f)"},
    {"the first code point past C1 is text", "\xc2\xa0", "\"\xc2\xa0\"", "\xc2\xa0"},
    {"bidirectional overrides and embeddings", "\xe2\x80\xaa\xe2\x80\xae",
     R"("\u202a\u202e")", R"(\xe2\x80\xaa\xe2\x80\xae)"},
    {"line and paragraph separators", "a\xe2\x80\xa8\xe2\x80\xa9", R"("a\u2028\u2029")",
     R"(a\xe2\x80\xa8\xe2\x80\xa9)"},
    {"isolates", "\xe2\x81\xa6\xe2\x81\xa9", R"("\u2066\u2069")", R"(\xe2\x81\xa6\xe2\x81\xa9)"},
    {"marks", "\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", R"("\u200e\u200f\u061c")",
     R"(\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c)"},
    {"zero-width characters and the byte order mark", "\xe2\x80\x8b\xe2\x80\x8d\xe2\x81\xa0\xef\xbb\xbf",
     R"("\u200b\u200d\u2060\ufeff")", R"(\xe2\x80\x8b\xe2\x80\x8d\xe2\x81\xa0\xef\xbb\xbf)"},
    // U+200A, U+2010, U+202F, U+205F, U+2065: just outside the ranges escaped.
    {"the code points next to the escaped ones are text", "\xe2\x80\x8a\xe2\x80\x90\xe2\x80\xaf\xe2\x81\x9f\xe2\x81\xa5", "\"\xe2\x80\x8a\xe2\x80\x90\xe2\x80\xaf\xe2\x81\x9f\xe2\x81\xa5\"", "\xe2\x80\x8a\xe2\x80\x90\xe2\x80\xaf\xe2\x81\x9f\xe2\x81\xa5"},
    {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")", R"(a"b\x5cc)"},
    {"a stray C1 byte is not UTF-8: replaced, shown as the byte", "\x9b" "2J",
     "\"\xef\xbf\xbd" "2J\"", R"(\x9b2J)"},
    {"a cut override", "\xe2\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\"", R"(\xe2\x80)"},
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.what; }

class Texts : public testing::TestWithParam<TextCase> {};

TEST_P(Texts, AreEscapedInJsonAndForATerminal) {
  const TextCase& c = GetParam();
  const Json value = {{"device_id", tav_text::utf8_replaced(c.text)}};  // as tavd holds it
  const std::string json = tav_text::json_text(value);
  EXPECT_EQ(json, R"({"device_id":)" + c.json + "}");
  EXPECT_EQ(Json::parse(json), value) << "the JSON means the text";
  EXPECT_EQ(tav_text::escaped_for_display(c.text), c.shown);
}

INSTANTIATE_TEST_SUITE_P(Neighbour, Texts, testing::ValuesIn(kTexts),
                         [](const testing::TestParamInfo<TextCase>& info) { return std::to_string(info.index); });

// Indented, the line feeds between tokens stay; the ones in the text are escaped.
TEST(JsonText, IndentedKeepsItsLayoutAndEscapesTheText) {
  const Json value = {{"a", "x\n\xc2\x9b"}, {"b", Json::array({1})}};
  EXPECT_EQ(tav_text::json_text(value, 2), "{\n  \"a\": \"x\\n\\u009b\",\n  \"b\": [\n    1\n  ]\n}");
}

// Any valid JSON text, not only a dump, keeps its meaning through the rewrite: escapes in it
// stay as they are and the listed code points appear only inside strings.
TEST(JsonText, TheRewriteKeepsAnyJsonTextsMeaning) {
  const std::string text = "[ \"\\u009b\\\\u202e\xe2\x80\xae\", {\"k\xc2\x85\":\r\n\t1.5e3}, \"\x7f\\/\" ]";
  const std::string rewritten = tav_text::with_hidden_escaped(text);
  EXPECT_EQ(rewritten, "[ \"\\u009b\\\\u202e\\u202e\", {\"k\\u0085\":\r\n\t1.5e3}, \"\\u007f\\/\" ]");
  EXPECT_EQ(Json::parse(rewritten), Json::parse(text));
}

}  // namespace
