// The block writer's escaping of a neighbour's text, which checks and copies eight bytes at
// a time, against the plain byte-at-a-time rule: every length, every place of the bytes
// that are not shown as they are, and every room's end that cuts the text. The writer must
// write nothing past its room.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "tav_report_text.h"

namespace {

bool plain(uchar c) { return c >= 0x20 && c != 0x7f && c != '\\'; }

// The rule, byte by byte: a plain byte where one more fits; an escape where four fit, else
// the text ends there.
struct Reference {
  std::string text;
  size_t room;
  bool ended = false;

  void put(const std::string& piece) {
    if (ended) return;
    if (text.size() + piece.size() > room) {
      text += piece.substr(0, room - text.size());
      ended = text.size() == room;
      return;
    }
    text += piece;
  }
  void escape(uchar c) {
    if (ended) return;
    if (room - text.size() < 4) {
      ended = true;
      return;
    }
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02x", c);
    text += hex;
  }
  void escaped(const std::string& in) {
    for (uchar c : in) plain(c) ? put(std::string(1, static_cast<char>(c))) : escape(c);
  }
  void lines(const std::string& in) {
    const auto* bytes = reinterpret_cast<const uchar*>(in.data());
    size_t i = 0;
    if (tav_text_line_forges(bytes, in.size())) {
      escape(bytes[0]);
      i = 1;
    }
    for (; i < in.size(); i++) {
      const uchar c = bytes[i];
      if (plain(c)) {
        put(std::string(1, static_cast<char>(c)));
      } else if (c == '\n' && !tav_text_line_forges(bytes + i + 1, in.size() - i - 1)) {
        put("\n");
      } else {
        escape(c);
      }
    }
  }
};

enum class Kind { escaped, lines };

// The writer in a buffer just as long as the room and its terminator, so that a write past
// them is caught; what it wrote must be the reference's text.
void check(Kind kind, const std::string& in, size_t room) {
  auto buf = std::make_unique<char[]>(room + 1);
  tav_text out{buf.get(), 0, static_cast<uint>(room)};
  const auto* bytes = reinterpret_cast<const uchar*>(in.data());
  const uint n = kind == Kind::escaped ? tav_text_put_escaped(&out, bytes, in.size())
                                       : tav_text_put_lines(&out, bytes, in.size());
  Reference ref{"", room};
  kind == Kind::escaped ? ref.escaped(in) : ref.lines(in);
  ASSERT_EQ(std::string(buf.get(), out.pos), ref.text) << "room " << room << ", text of " << in.size();
  ASSERT_EQ(n, out.pos);
  ASSERT_EQ(buf[out.pos], '\0');
}

void check_every_room(const std::string& in) {
  for (Kind kind : {Kind::escaped, Kind::lines}) {
    for (size_t room = 0; room <= 4 * in.size() + 1; room++) check(kind, in, room);
  }
}

// Bytes on both sides of each class's edges, and the line feed.
constexpr uchar kEdges[] = {0x00, 0x01, 0x0a, 0x1f, 0x20, 0x21, 0x5b, 0x5c, 0x5d, 0x7e, 0x7f, 0x80, 0xfe, 0xff};

TEST(ReportTextEscape, OneEdgeByteAtEveryPlaceOfEveryLength) {
  for (size_t len = 1; len <= 20; len++) {
    for (size_t at = 0; at < len; at++) {
      for (uchar c : kEdges) {
        std::string in(len, 'a');
        in[at] = static_cast<char>(c);
        check_every_room(in);
      }
    }
  }
}

TEST(ReportTextEscape, PlainTextsOfEveryLength) {
  for (size_t len = 0; len <= 40; len++) {
    std::string in;
    for (size_t i = 0; i < len; i++) in += static_cast<char>(0x20 + (i * 37) % 0x5f);
    in.erase(std::remove(in.begin(), in.end(), '\\'), in.end());
    check_every_room(in);
  }
}

// Mixed texts: runs of plain bytes broken by several others, lines that forge a report's
// line and lines that do not.
TEST(ReportTextEscape, MixedTexts) {
  unsigned state = 12345;
  auto next = [&state] { return (state = state * 1103515245u + 12345u) >> 16; };
  for (int round = 0; round < 200; round++) {
    std::string in;
    const size_t len = next() % 48;
    for (size_t i = 0; i < len; i++) {
      const unsigned pick = next() % 16;
      in += pick < 3 ? static_cast<char>(kEdges[next() % sizeof kEdges]) : static_cast<char>('a' + pick);
    }
    if (round % 4 == 0) in += "\nDevice ID: x\n-\nplain";
    check_every_room(in);
  }
}

}  // namespace
