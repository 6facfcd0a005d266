// tavd's Prometheus exposition text: label values from hostile bytes (escaped, made valid
// UTF-8, cut at a character boundary), the series of a snapshot with known neighbours,
// and neighbours whose labels collide once made safe.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "metrics_format.h"
#include "metrics_text.h"
#include "utf8.h"

namespace {

using tavd::metrics::Exposition;
using tavd::metrics::format_metrics;
using tavd::metrics::kLabelValueMax;
using tavd::metrics::label_value;
using tavd::metrics::Snapshot;

const std::string kReplacement = "\xef\xbf\xbd";

struct LabelCase {
  const char* what;
  std::string raw;
  std::string expected;  // as it appears between the quotes
};

// The value a scraper reads: the format's escapes undone.
std::string unescaped(const std::string& written) {
  std::string value;
  for (size_t i = 0; i < written.size(); ++i) value += written[i] == '\\' ? written[++i] : written[i];
  return value;
}

bool has_control_byte(const std::string& text) {
  for (const unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

TEST(MetricsLabel, ValuesAreValidEscapedAndCut) {
  const std::string x127(127, 'x');
  const LabelCase cases[] = {
      {"plain", "switch-1", "switch-1"},
      {"backslash", "a\\b", "a\\\\b"},
      {"double quote", "a\"b", "a\\\"b"},
      {"escapes look like escapes", "\\n\\\"", "\\\\n\\\\\\\""},
      {"line feed", "a\nb", "a\\\\x0ab"},
      {"terminal controls", "\x1b[2J\a\r\b", "\\\\x1b[2J\\\\x07\\\\x0d\\\\x08"},
      {"tab", "a\tb", "a\\\\x09b"},
      {"NUL", std::string("a\0b", 3), "a\\\\x00b"},
      {"DEL", "a\x7f", "a\\\\x7f"},
      {"C1 controls, first and last", "\xc2\x9b" "1m\xc2\x80\xc2\x9f", "\\\\u{009b}1m\\\\u{0080}\\\\u{009f}"},
      {"printable neighbours of the controls kept", " ~\xc2\xa0", " ~\xc2\xa0"},
      {"bidi override and embeddings", "\xe2\x80\xae" "abc\xe2\x80\xaa", "\\\\u{202e}abc\\\\u{202a}"},
      {"bidi isolates", "\xe2\x81\xa6\xe2\x81\xa9", "\\\\u{2066}\\\\u{2069}"},
      {"bidi marks", "\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "\\\\u{200e}\\\\u{200f}\\\\u{061c}"},
      {"zero-width characters", "a\xe2\x80\x8b\xe2\x80\x8d\xe2\x81\xa0\xef\xbb\xbf",
       "a\\\\u{200b}\\\\u{200d}\\\\u{2060}\\\\u{feff}"},
      {"line and paragraph separators", "\xe2\x80\xa8\xe2\x80\xa9", "\\\\u{2028}\\\\u{2029}"},
      {"format characters' neighbours kept", "\xe2\x80\xaf\xe2\x81\xb0", "\xe2\x80\xaf\xe2\x81\xb0"},
      {"stray bytes", "\xff\xfe", kReplacement + kReplacement},
      {"cut sequence at the end", "a\xc3", "a" + kReplacement},
      {"overlong form", "\xc0\xaf", kReplacement + kReplacement},
      {"surrogate", "\xed\xa0\x80", kReplacement + kReplacement + kReplacement},
      {"valid two-byte text", "p\xc3\xa9", "p\xc3\xa9"},
      {"long text cut", std::string(600, 'd'), std::string(kLabelValueMax, 'd')},
      {"character across the cut left out", x127 + "\xc3\xa9", x127},
      {"character that fits kept", std::string(126, 'x') + "\xc3\xa9", std::string(126, 'x') + "\xc3\xa9"},
      {"four-byte character across the cut", std::string(125, 'x') + "\xf0\x9f\x98\x80", std::string(125, 'x')},
      {"replacement across the cut left out", x127 + "\xff", x127},
      {"escape across the cut left out whole", std::string(125, 'x') + "\x1b", std::string(125, 'x')},
      {"escape that fits kept", std::string(124, 'x') + "\x1b", std::string(124, 'x') + "\\\\x1b"},
      {"long escape across the cut left out whole", std::string(121, 'x') + "\xe2\x80\xae", std::string(121, 'x')},
      {"escapes only, cut between two", std::string(200, '\0'), [] {
         std::string s;
         for (size_t i = 0; i < kLabelValueMax / 4; ++i) s += "\\\\x00";
         return s;
       }()},
      {"quotes cut before escaping", std::string(200, '"'), [] {
         std::string s;
         for (size_t i = 0; i < kLabelValueMax; ++i) s += "\\\"";
         return s;
       }()},
  };
  for (const LabelCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string written = label_value(c.raw);
    EXPECT_EQ(written, c.expected);
    EXPECT_LE(unescaped(written).size(), kLabelValueMax);
    EXPECT_TRUE(tav_text::is_utf8(written));
    EXPECT_FALSE(has_control_byte(written));
  }
}

TEST(MetricsExposition, FamiliesAndSamples) {
  Exposition out;
  out.family("tav_x_total", "counter", "Help with a \\ and a\nline.");
  out.sample("tav_x_total", {}, uint64_t{18446744073709551615ull});
  out.sample("tav_x_total", {{"a", "1"}, {"b", "q\""}}, uint64_t{0});
  out.single("tav_ratio", "gauge", "A ratio.", 0.25);
  EXPECT_EQ(out.text(),
            "# HELP tav_x_total Help with a \\\\ and a\\nline.\n"
            "# TYPE tav_x_total counter\n"
            "tav_x_total 18446744073709551615\n"
            "tav_x_total{a=\"1\",b=\"q\\\"\"} 0\n"
            "# HELP tav_ratio A ratio.\n"
            "# TYPE tav_ratio gauge\n"
            "tav_ratio 0.25\n");
}

void set_text(uchar* field, int& length, std::string_view text) {
  std::memcpy(field, text.data(), text.size());
  length = static_cast<int>(text.size());
}

tav_status_neighbour neighbour(std::string_view id, std::string_view port, int ifindex, const char* local_if) {
  tav_status_neighbour n{};
  std::strncpy(n.local_if, local_if, sizeof n.local_if - 1);
  n.ifindex = ifindex;
  set_text(n.device_id, n.device_id_len, id);
  set_text(n.port, n.port_len, port);
  set_text(n.platform, n.platform_len, "Box");
  n.capabilities = 0x29;
  n.address_count = n.address_total = 1;
  n.addresses[0] = {.type = 1, .length = 4, .address = {192, 0, 2, 7}};
  n.seconds_left = 170;
  n.seconds_since_change = 40;
  return n;
}

Snapshot known_snapshot() {
  Snapshot s;
  s.module_running = true;
  s.settings.interval = 5;
  s.settings.hold_time = 15;
  s.settings.running = 1;
  s.settings.max_neighbours = 256;
  s.settings.entries = 2;
  s.settings.refused = 3;
  std::strcpy(s.settings.hostname, "alpha");
  s.settings.has_serial = 1;
  std::strcpy(s.settings.serial, "SN1");
  s.settings.has_platform = 1;
  std::strcpy(s.settings.platform, "Alpha");
  for (int i = 0; i < TRAFFIC_MAX; ++i) s.settings.traffic[i] = 100 + static_cast<ulong>(i);
  tav_status_interface eth0{};
  std::strcpy(eth0.name, "eth0");
  std::strcpy(eth0.advertised_name, "Ethernet0");
  eth0.ifindex = 2;
  eth0.neighbours = 2;
  eth0.frames_in = 40;
  eth0.frames_refused = 1;
  eth0.frames_out = 9;
  s.interfaces = {eth0};
  s.neighbours = {neighbour("beta", "eth0", 2, "eth0"), neighbour("evil\"\n\\\xff", "p\"", 2, "eth0")};
  s.host.frames_received = 41;
  s.host.frames_dropped = 12;
  s.host.ring_freezes = 3;
  s.host.timer_late_max_us = 1500;
  s.process.resident_bytes = 4096;
  s.version = "1.0";
  s.start_time = 1700000000;
  s.scrapes = 7;
  s.taken_at = 1700000100;
  s.neighbour_times = true;
  return s;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool has_line(const std::string& text, const std::string& line) {
  for (const std::string& l : lines_of(text))
    if (l == line) return true;
  return false;
}

TEST(MetricsFormat, KnownNeighboursAndFigures) {
  const std::string text = format_metrics(known_snapshot());
  const char* expected[] = {
      "tav_packets_output_total 101",
      "tav_packets_input_total 100",
      "tav_v2_advertisements_input_total 110",
      "tav_interface_frames_in_total{interface=\"eth0\"} 40",
      "tav_interface_frames_refused_total{interface=\"eth0\"} 1",
      "tav_interface_frames_out_total{interface=\"eth0\"} 9",
      "tav_interface_neighbours{interface=\"eth0\"} 2",
      "tav_neighbours 2",
      "tav_neighbours_max 256",
      "tav_neighbours_refused_total 3",
      "tav_interval_seconds 5",
      "tav_hold_time_seconds 15",
      "tav_device_info{device_id=\"alpha(SN1)\",platform=\"Alpha\"} 1",
      "tav_neighbour_info{local_device_id=\"alpha(SN1)\",interface=\"eth0\",local_port=\"Ethernet0\","
      "device_id=\"beta\",port=\"eth0\",address=\"192.0.2.7\",platform=\"Box\",capabilities=\"Router,Switch,IGMP\","
      "native_vlan=\"\",duplex=\"\"} 1",
      "tav_neighbour_info{local_device_id=\"alpha(SN1)\",interface=\"eth0\",local_port=\"Ethernet0\","
      "device_id=\"evil\\\"\\\\x0a\\\\\xef\xbf\xbd\",port=\"p\\\"\",address=\"192.0.2.7\",platform=\"Box\","
      "capabilities=\"Router,Switch,IGMP\",native_vlan=\"\",duplex=\"\"} 1",
      "tav_neighbour_seconds_left{local_device_id=\"alpha(SN1)\",interface=\"eth0\",device_id=\"beta\",port=\"eth0\"} 170",
      "tav_neighbour_last_change_time_seconds{local_device_id=\"alpha(SN1)\",interface=\"eth0\",device_id=\"beta\","
      "port=\"eth0\"} 1700000060",
      "tav_neighbour_series_dropped 0",
      "tav_module_loaded 1",
      "tavd_frames_received_total 41",
      "tavd_frames_dropped_total 12",
      "# TYPE tavd_ring_freezes_total counter",
      "tavd_ring_freezes_total 3",
      "tavd_timer_late_max_seconds 0.0015",
      "tavd_metrics_scrapes_total 7",
      "tavd_build_info{version=\"1.0\"} 1",
      "process_resident_memory_bytes 4096",
      "process_start_time_seconds 1700000000",
  };
  for (const char* line : expected) EXPECT_TRUE(has_line(text, line)) << line << "\nin:\n" << text;
}

// Every line is a comment or one sample; every family is typed once, before its samples.
TEST(MetricsFormat, EveryLineIsACommentOrOneSample) {
  Snapshot s = known_snapshot();
  std::string id(TAV_STATUS_ID_MAX, '\n');
  s.neighbours.push_back(neighbour(id, std::string(TAV_PORT_ID_MAX, '\xff'), 2, "eth0"));
  const std::string text = format_metrics(s);
  ASSERT_TRUE(tav_text::is_utf8(text));
  std::vector<std::string> typed;
  for (const std::string& line : lines_of(text)) {
    SCOPED_TRACE(line);
    if (line.starts_with("# HELP ")) continue;
    if (line.starts_with("# TYPE ")) {
      const std::string name = line.substr(7, line.find(' ', 7) - 7);
      for (const std::string& t : typed) EXPECT_NE(t, name);
      typed.push_back(name);
      continue;
    }
    ASSERT_FALSE(typed.empty());
    const std::string name = line.substr(0, line.find_first_of("{ "));
    EXPECT_EQ(name, typed.back());
    EXPECT_LE(line.size(), 7 * (2 * kLabelValueMax + 20) + 64);
  }
}

TEST(MetricsFormat, LabelsThatCollideOnceMadeSafeMakeOneSeries) {
  Snapshot s = known_snapshot();
  s.neighbours = {neighbour("x\xff", "p", 2, "eth0"), neighbour("x\xfe", "p", 2, "eth0"),
                  neighbour(std::string(200, 'a') + "1", "p", 2, "eth0"),
                  neighbour(std::string(200, 'a') + "2", "p", 2, "eth0"), neighbour("x\xff", "p", 3, "eth1")};
  const std::string text = format_metrics(s);
  int info = 0, seconds = 0;
  for (const std::string& line : lines_of(text)) {
    info += line.starts_with("tav_neighbour_info{");
    seconds += line.starts_with("tav_neighbour_seconds_left{");
  }
  EXPECT_EQ(info, 3);
  EXPECT_EQ(seconds, 3);
  EXPECT_TRUE(has_line(text, "tav_neighbour_series_dropped 2"));
}

// "host" and "host" with the NUL that the views leave out are two neighbours: two series,
// the NUL shown. Only a neighbour that spells the escape out reads like it.
TEST(MetricsFormat, ADeviceIdEndingInANulIsASeriesOfItsOwn) {
  Snapshot s = known_snapshot();
  s.neighbours = {neighbour("host", "p", 2, "eth0"), neighbour("host", "p", 2, "eth0"),
                  neighbour("host\\x00", "p", 2, "eth0")};
  s.neighbours[1].device_id_terminated = 1;
  const std::string text = format_metrics(s);
  const std::string local = "tav_neighbour_seconds_left{local_device_id=\"alpha(SN1)\",interface=\"eth0\",";
  EXPECT_TRUE(has_line(text, local + "device_id=\"host\",port=\"p\"} 170"));
  EXPECT_TRUE(has_line(text, local + "device_id=\"host\\\\x00\",port=\"p\"} 170"));
  EXPECT_TRUE(has_line(text, "tav_neighbour_series_dropped 1"));
}

// The state in force is the one series of three at 1, whatever the view holds; the link
// is its own series, so that a rule tells a port switched off from a link that is down.
TEST(MetricsFormat, InterfaceStateAndLink) {
  struct Case {
    const char* what;
    int enabled;
    boolean up, carrier;
    const char* in_force;
    bool link_up;
  };
  const Case cases[] = {
      {"off, link up", 0, 1, 1, "off", true},
      {"on, link up", 1, 1, 1, "on", true},
      {"on, interface down", 1, 0, 1, "on", false},
      {"on, no carrier", 1, 1, 0, "on", false},
      {"waiting for all-multicast", 2, 1, 1, "waiting", true},
      {"a value no state has", 7, 0, 0, "off", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Snapshot s = known_snapshot();
    s.interfaces[0].enabled = c.enabled;
    s.interfaces[0].up = c.up;
    s.interfaces[0].carrier = c.carrier;
    const std::string text = format_metrics(s);
    for (const std::string state : {"on", "waiting", "off"})
      EXPECT_TRUE(has_line(text, "tav_interface_state{interface=\"eth0\",state=\"" + state + "\"} " +
                                     (state == c.in_force ? "1" : "0")));
    EXPECT_TRUE(has_line(text, std::string("tav_interface_link_up{interface=\"eth0\"} ") + (c.link_up ? "1" : "0")));
    EXPECT_TRUE(has_line(text, std::string("tav_interface_admin_up{interface=\"eth0\"} ") + (c.up ? "1" : "0")))
        << "a port set down is told from one that lost its carrier";
  }
}

TEST(MetricsFormat, NeighbourChangesPerInterface) {
  Snapshot s = known_snapshot();
  s.interfaces[0].neighbour_changes = 3;
  EXPECT_TRUE(has_line(format_metrics(s), "tav_interface_neighbour_changes_total{interface=\"eth0\"} 3"));
}

TEST(MetricsFormat, NeighbourVlanAndDuplex) {
  struct Case {
    ushort native_vlan, duplex;
    const char* labels;
  };
  const Case cases[] = {
      {0, 1, "native_vlan=\"\",duplex=\"\""},
      {1, 2, "native_vlan=\"1\",duplex=\"half\""},
      {4094, 3, "native_vlan=\"4094\",duplex=\"full\""},
      {65535, 9, "native_vlan=\"65535\",duplex=\"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.labels);
    Snapshot s = known_snapshot();
    s.neighbours.resize(1);
    s.neighbours[0].native_vlan = c.native_vlan;
    s.neighbours[0].duplex = c.duplex;
    const std::string text = format_metrics(s);
    EXPECT_NE(text.find(std::string("capabilities=\"Router,Switch,IGMP\",") + c.labels + "} 1\n"), std::string::npos)
        << text;
  }
}

// Series that change at every scrape are left out unless asked for: a full mesh then has
// one series per neighbour, not three.
TEST(MetricsFormat, NeighbourTimesOnlyOnRequest) {
  Snapshot s = known_snapshot();
  s.neighbour_times = false;
  const std::string text = format_metrics(s);
  int info = 0;
  for (const std::string& line : lines_of(text)) info += line.starts_with("tav_neighbour_info{");
  EXPECT_EQ(info, 2);
  EXPECT_EQ(text.find("tav_neighbour_seconds_left"), std::string::npos);
  EXPECT_EQ(text.find("tav_neighbour_last_change_time_seconds"), std::string::npos);
}

TEST(MetricsFormat, ModuleNotRunningShowsTheDaemonOnly) {
  Snapshot s;
  s.version = "1.0";
  const std::string text = format_metrics(s);
  EXPECT_TRUE(has_line(text, "tav_module_loaded 0"));
  EXPECT_TRUE(has_line(text, "tavd_build_info{version=\"1.0\"} 1"));
  EXPECT_EQ(text.find("tav_neighbour"), std::string::npos);
}

}  // namespace
