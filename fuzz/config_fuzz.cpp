// Arbitrary texts and commands through the control files of a module loaded on the simulated
// host, interleaved with reads, time and received advertisements.
//
// Input: byte 0 sets the developer traces (bit 0); then operations, each an opcode byte and
// its arguments (see run_op). A written text is given by a length byte: bits 6-7 pick a
// literal of up to 63 bytes, a literal of up to 1200 bytes (two length bytes), a pattern of
// 1-8 bytes repeated to up to 1200 bytes, or one of a few known texts. Writes as an ordinary
// user must be refused and change nothing. After every operation the settings, the map and
// every frame sent must be consistent; at the end every report must read to its end, and
// unloading must give back every block.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "host/sim.h"
#include "support/tav_frames.h"
#include "tav.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "config_fuzz: %s\n", what);
  std::abort();
}

constexpr int kSettings = 10;
constexpr const char* kSettingNames[kSettings] = {
    "tav_hold_time",   "tav_timer",      "tav_global_run",  "tav_hostname",     "tav_int_enable",
    "tav_int_disable", "tav_tlv_version", "tav_interfaces", "tav_tlv_platform", "tav_serial_num"};
constexpr size_t kSettingRoom[kSettings] = {32, 32, 32, 64, 32, 32, 512, 512, 32, 32};
constexpr int kFirstCtlName = 99;
enum Setting { SetHoldTime, SetTimer, SetGlobalRun, SetHostname, SetIntEnable, SetIntDisable, SetVersion, SetInterfaces,
               SetPlatform, SetSerial };

constexpr const char* kInterfaces[] = {"eth0", "eth1", "eth2", "eth3"};
constexpr const char* kReports[] = {"ctl_cmd", "cache_dump", "cache_dump_mib", "traffic"};
const std::string kSys = "/proc/sys/net/tav/";
const std::string kNet = "/proc/net/tav/";
constexpr unsigned kUser = 1000;

constexpr size_t kMaxText = 1200;
constexpr ulong kTimeBudgetMs = 1000 * 1000;
constexpr long kCycleBudget = 60;

constexpr const char* kKnownTexts[] = {
    "0 Ethernet 1/0#1 Ethernet 2/0#2 InlinePort 1/0/lan#3 InlinePort 1/0/wan#",
    "0 Ethernet 1/0",
    "MRX",
    "Line one!Line two",
    "eth1",
    "0x10",
    "12abc",
    "1",
    "0",
    "8\n",
    "010",
    "2 InlinePort 1/0/lanwan#",
    "1 InlinePort 99999999999/77/lan#",
    "0 X -1/-2#1 Y 2147483647/2147483647#",
    "3 InlinePort 1/0/wan extra#",
};

// ---------------------------------------------------------------------------------------
// Reading the input.

struct Input {
  const uint8_t* p;
  size_t n;

  bool empty() const { return n == 0; }
  uint8_t byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  uint16_t word() { return static_cast<uint16_t>(byte() | (byte() << 8)); }
  std::string bytes(size_t count) {
    if (count > n) count = n;
    std::string out(reinterpret_cast<const char*>(p), count);
    p += count;
    n -= count;
    return out;
  }
  std::string text() {
    const uint8_t head = byte();
    switch (head >> 6) {
      case 0:
        return bytes(head & 0x3f);
      case 1:
        return bytes(word() % (kMaxText + 1));
      case 2: {
        const std::string pattern = bytes((head & 7) + 1);
        const size_t total = word() % (kMaxText + 1);
        std::string out;
        while (!pattern.empty() && out.size() < total) out += pattern;
        out.resize(std::min(out.size(), total));
        return out;
      }
      default:
        return kKnownTexts[(head & 0x3f) % std::size(kKnownTexts)];
    }
  }
};

// ---------------------------------------------------------------------------------------
// What the harness expects, tracked from the writes that must have been decoded.

struct Expected {
  bool decoded[kSettings] = {};
  const char* builtin_platform = nullptr;
  const char* builtin_version = nullptr;
  const char* builtin_serial = nullptr;
  ulong time_used_ms = 0;
  long cycles_left = kCycleBudget;
};

Expected expected;

ulong base0_number(std::string_view text) {
  unsigned base = 10;
  size_t i = 0;
  auto at = [&](size_t k) { return k < text.size() ? text[k] : '\0'; };
  auto digit = [](char c) -> unsigned {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    return 99;
  };
  if (at(0) == '0') {
    base = 8;
    if ((at(1) == 'x' || at(1) == 'X') && digit(at(2)) < 16) {
      base = 16;
      i = 2;
    }
  }
  ulong value = 0;
  for (; i < text.size() && digit(text[i]) < base; ++i) value = value * base + digit(text[i]);
  return value;
}

// The stored text of a setting, as a whole read of its file shows it, without the line feed.
std::string setting_text(int setting) {
  const auto r = sim::read_file(kSys + kSettingNames[setting], 0, 4096);
  if (r.status <= 0 || static_cast<size_t>(r.status) != r.data.size()) fail("a setting file unreadable");
  if (r.data.size() > kSettingRoom[setting]) fail("a setting longer than its buffer");
  if (r.data.back() != '\n') fail("a setting read without its line feed");
  return r.data.substr(0, r.data.size() - 1);
}

std::string locked_text(const std::atomic<const char*>& field, const char* builtin, size_t room) {
  spin_guard_irqsave guard(&tav_settings_lock);
  const char* p = field.load();
  if (p == builtin) return "<built-in>";
  if (!p) return "<null>";
  if (!std::memchr(p, '\0', room)) fail("a settings text without its NUL");
  return p;
}

std::string hostname_text() {
  spin_guard_irqsave guard(&tav_settings_lock);
  if (!std::memchr(tavcommon->hostname, '\0', sizeof tavcommon->hostname)) fail("the host name without its NUL");
  return tavcommon->hostname;
}

std::string with_line_feeds(std::string text) {
  for (char& c : text)
    if (c == '!') c = '\n';
  return text;
}

void check_number(int setting, long value) {
  if (!expected.decoded[setting]) return;
  if (value != static_cast<int>(base0_number(setting_text(setting)))) fail("a number differs from its setting text");
}

// The interval and the hold time are always in their ranges; a text that reads as such a
// number is the value in force, any other left the one before it.
void check_seconds(int setting, int value, ulong most) {
  if (value < 1 || static_cast<ulong>(value) > most) fail("a number of seconds out of its range");
  if (!expected.decoded[setting]) return;
  const std::string text = setting_text(setting);
  const size_t digits_from = text.find_first_not_of("0xX");
  const size_t digits = text.find_first_not_of("0123456789abcdefABCDEF", digits_from);
  if (digits_from == std::string::npos || std::min(digits, text.size()) - digits_from > 12) return;
  const ulong seconds = base0_number(text);
  if (seconds >= 1 && seconds <= most && value != static_cast<int>(seconds))
    fail("a usable number of seconds differs from its setting text");
}

void check_texts() {
  const std::string platform = locked_text(tavcommon->logical_platform, expected.builtin_platform, 32);
  if (tav_platform_known) {
    if (platform != setting_text(SetPlatform)) fail("the platform differs from its setting text");
  } else if (platform != "<built-in>") {
    fail("a platform in force before one was accepted");
  }
  const std::string version = locked_text(tavcommon->logical_version, expected.builtin_version, 512);
  if (expected.decoded[SetVersion] && version != with_line_feeds(setting_text(SetVersion)))
    fail("the version differs from its setting text");
  const std::string serial = locked_text(tavcommon->serial_number, expected.builtin_serial, 32);
  if (expected.decoded[SetSerial] && serial != setting_text(SetSerial)) fail("the serial number differs from its text");
  if (expected.decoded[SetHostname] && hostname_text() != setting_text(SetHostname))
    fail("the host name differs from its setting text");
}

void check_map() {
  spin_guard_irqsave guard(&tav_settings_lock);
  if (nTotalEthInterfaceNumber < 0 || nTotalEthInterfaceNumber >= TAV_MAX_ETH_INTERFACES)
    fail("a map count out of range");
  for (const tav_eth& entry : EthInterfaces) {
    if (!std::memchr(entry.eth_name, '\0', sizeof entry.eth_name)) fail("an interface name without its NUL");
    if (!std::memchr(entry.tav_name, '\0', sizeof entry.tav_name)) fail("a display name without its NUL");
    if (entry.eth_name[0] != '\0' && std::strncmp(entry.eth_name, "eth", 3) != 0)
      fail("an interface name not beginning with eth");
  }
}

std::string mapped_name(const char* dev) {
  char to[TAV_NAME_BUF_LEN];
  std::memset(to, 0x55, sizeof to);
  tav_mapif_hton(dev, to);
  if (!std::memchr(to, '\0', TAV_MAPPED_NAME_ROOM)) fail("a mapped name without its NUL");
  return to;
}

void check_settings() {
  check_seconds(SetHoldTime, tavcommon->tavHoldTime, 255);
  check_seconds(SetTimer, tavcommon->tavMessageInterval, 2147483);
  check_number(SetGlobalRun, tavcommon->tavGlobalRun);
  if (!tavcommon->tavGlobalRun && sim::timer_armed(&tav_timer)) fail("the cycle armed while switched off");
  check_texts();
  check_map();
}

// ---------------------------------------------------------------------------------------
// The frames sent.

struct Tlv {
  ushort code;
  std::string value;
};

std::vector<Tlv> split_tlvs(const std::vector<uchar>& bytes, size_t at) {
  std::vector<Tlv> tlvs;
  while (at < bytes.size()) {
    if (bytes.size() - at < 4) fail("a TLV header cut short");
    const ushort code = static_cast<ushort>(bytes[at] << 8 | bytes[at + 1]);
    const size_t len = static_cast<size_t>(bytes[at + 2] << 8 | bytes[at + 3]);
    if (len < 4 || len > bytes.size() - at) fail("a TLV length beyond the frame");
    tlvs.push_back({code, std::string(reinterpret_cast<const char*>(&bytes[at + 4]), len - 4)});
    at += len;
  }
  return tlvs;
}

std::string builtin_text(const char* text, size_t len) { return std::string(text, len); }

void check_tlvs(const sim::SentFrame& sent, const std::vector<Tlv>& tlvs) {
  if (tlvs.size() != 6) fail("an advertisement without its six TLVs");
  const std::string platform = locked_text(tavcommon->logical_platform, expected.builtin_platform, 32);
  const std::string version = locked_text(tavcommon->logical_version, expected.builtin_version, 512);
  const std::string serial = locked_text(tavcommon->serial_number, expected.builtin_serial, 32);
  const std::string want_platform = platform == "<built-in>" ? builtin_text(PLATFORM, PLATFORM_LEN) : platform;
  const std::string want_version = version == "<built-in>" ? builtin_text(VERSION, VERSION_LEN) : version;
  const std::string host = hostname_text();
  const std::string want_id = serial == "<built-in>" ? host : host + "(" + serial + ")";
  if (tlvs[0].code != ::DeviceID || tlvs[0].value != want_id) fail("a device ID not from the settings");
  if (tlvs[2].code != ::PortID || tlvs[2].value != mapped_name(sent.dev.c_str()))
    fail("a port ID not from the map");
  if (tlvs[4].code != ::Version || tlvs[4].value != want_version) fail("a version not from the settings");
  if (tlvs[5].code != ::Platform || tlvs[5].value != want_platform) fail("a platform not from the settings");
}

// Only an interface switched on and up advertises.
bool may_send(const std::string& dev) {
  read_guard_bh guard(&tavdevice_lock);
  for (const tav_netdevice* device = tavdevice_list; device; device = device->next)
    if (dev == device->name) return device->tav_enabled == TAV_IF_ON && device->interface_status == 1;
  return false;
}

void check_sent() {
  constexpr size_t kPduAt = ETH_HLEN + 8;
  for (const auto& sent : sim::take_sent()) {
    const auto& b = sent.bytes;
    // A hold time of 0 is the last word of an interface just switched off.
    const bool leave = b.size() > kPduAt + 1 && b[kPduAt + 1] == 0;
    if (!leave && !may_send(sent.dev)) fail("a frame from an interface switched off or down");
    if (b.size() < kPduAt + 4) fail("a frame shorter than its headers");
    if (b.size() - ETH_HLEN > 1500) fail("a frame longer than the MTU");
    if (static_cast<size_t>(b[12] << 8 | b[13]) != b.size() - ETH_HLEN) fail("an 802.3 length that is not the frame's");
    if (b[14] != 0xAA || b[15] != 0xAA || b[16] != 0x03) fail("a frame without its LLC header");
    if (tav_checksum(b.data() + kPduAt, static_cast<int>(b.size() - kPduAt)) != 0) fail("a frame with a bad checksum");
    if (b[kPduAt] != 1) fail("a frame of another version");
    if (!leave && b[kPduAt + 1] != static_cast<uchar>(tavcommon->tavHoldTime & 0xff)) fail("a ttl not from the hold time");
    check_tlvs(sent, split_tlvs(b, kPduAt + 4));
  }
}

// ---------------------------------------------------------------------------------------
// The operations.

// Whether a write of this setting through its file reaches the decoder.
bool file_write_decoded(int setting) { return tav_platform_known || setting == SetPlatform; }

std::string settings_picture() {
  std::string out;
  for (int s = 0; s < kSettings; ++s) out += setting_text(s) + '\x01';
  out += locked_text(tavcommon->logical_platform, expected.builtin_platform, 32) + '\x01';
  out += std::to_string(tavcommon->tavHoldTime) + ' ' + std::to_string(tavcommon->tavMessageInterval) + ' ' +
         std::to_string(tavcommon->tavGlobalRun);
  return out;
}

void write_setting(Input& in, const std::string& dir, bool as_user) {
  const int setting = in.byte() % kSettings;
  const std::string text = in.text();
  const std::string path = dir + kSettingNames[setting];
  const std::string before = settings_picture();
  if (as_user) {
    if (sim::write_file(path, text, kUser) != -EACCES) fail("a user's setting write not refused");
    if (settings_picture() != before) fail("a refused write changed the settings");
    return;
  }
  const bool decoded = file_write_decoded(setting);
  const long status = sim::write_file(path, text, 0);
  if (status != static_cast<long>(text.size())) fail("a setting write not taken whole");
  if (!decoded && settings_picture() != before) fail("a write before the platform changed the settings");
  if (decoded && !text.empty()) expected.decoded[setting] = true;
}

void sysctl_write(Input& in, bool as_user) {
  const uint8_t pick = in.byte();
  const int setting = pick % kSettings;
  const std::string text = in.text();
  std::vector<int> name = {CTL_NET, 98, kFirstCtlName + setting};
  if (pick >= 250) name = {CTL_NET, 98, kFirstCtlName + setting, 1};
  if (pick >= 253) name = {CTL_NET, 98};
  const long status = sim::sysctl_write(name, text, as_user ? kUser : 0);
  if (pick >= 250) {
    if (status != -ENOTDIR) fail("a sysctl call on no setting not refused");
  } else if (as_user) {
    if (status != -EPERM) fail("a user's sysctl call not refused");
  } else {
    if (status != 0) fail("a sysctl write failed");
    if (!text.empty()) expected.decoded[setting] = true;
  }
}

void write_ctl(Input& in, bool as_user) {
  const std::string text = in.text();
  const long status = sim::write_file(kNet + "ctl_cmd", text, as_user ? kUser : 0);
  const bool command = !text.empty() && text[0] >= '0' && text[0] <= '9';
  const long want = as_user ? -EACCES : command ? static_cast<long>(std::min<size_t>(text.size(), 5)) : -EINVAL;
  if (status != want) fail("a control write not answered as it should");
}

void read_some(Input& in) {
  const uint8_t pick = in.byte();
  const loff_t offset = static_cast<int16_t>(in.word());
  const size_t len = in.word() % 9000;
  std::string path;
  if (pick % 3 == 0) {
    path = kSys + kSettingNames[(pick / 3) % kSettings];
  } else if (pick % 3 == 1) {
    path = kNet + kSettingNames[(pick / 3) % kSettings];
  } else {
    path = kNet + kReports[(pick / 3) % std::size(kReports)];
  }
  const auto r = sim::read_file(path, offset, len);
  if (r.status > static_cast<long>(len)) fail("a read gave more than asked");
  // A neighbour report refuses reads past position 0 or into a buffer too small, and
  // answers -ENOMEM without memory or with more neighbours than it shows.
  if (r.status < 0 && r.status != -EINVAL && r.status != -EFAULT && r.status != -ENOMEM) fail("a read failed");
}

void sysctl_read(Input& in) {
  const int setting = in.byte() % kSettings;
  const size_t len = in.word() % 1100;
  const auto r = sim::sysctl_read({CTL_NET, 98, kFirstCtlName + setting}, len);
  if (r.status != 0) fail("a sysctl read failed");
  if (r.data.size() > len || (len > 0 && r.data.size() >= kSettingRoom[setting])) fail("a sysctl read too long");
}

// Ticks between two cycles as the module arms them (32-bit, may wrap to zero or below).
long cycle_ticks() {
  const int interval = tavcommon->tavMessageInterval;
  const long ticks = static_cast<int32_t>(static_cast<uint32_t>(interval) * static_cast<uint32_t>(HZ));
  return ticks < 1 ? 1 : ticks;
}

// Up to 200 s in steps of 4 ms, bounded per input in time and in cycles: an interval of 0 or below runs a
// cycle every tick, which is the setting's meaning, not a fault.
void advance(Input& in) {
  ulong ms = (in.word() % 50001) * 4;
  ms = std::min(ms, kTimeBudgetMs - expected.time_used_ms);
  const long ticks = cycle_ticks();
  const long cycles = static_cast<long>(ms * HZ / 1000) / ticks + 1;
  if (cycles > expected.cycles_left) ms = static_cast<ulong>(expected.cycles_left * ticks) * 1000 / HZ;
  expected.cycles_left -= std::min(cycles, expected.cycles_left);
  expected.time_used_ms += ms;
  sim::advance_ms(ms);
}

void receive(Input& in) {
  const uint8_t pick = in.byte();
  const uint8_t ttl = in.byte();
  const std::string device_id = "R" + std::to_string(pick >> 2);
  sim::receive(kInterfaces[pick & 3], tavtest::advertisement(device_id, "Gi0/" + std::to_string(pick & 7), ttl));
}

void switch_interface(Input& in) {
  const uint8_t pick = in.byte();
  sim::set_up(kInterfaces[pick & 3], (pick & 4) != 0);
}

void run_op(Input& in, uint8_t op);

// The next operation with the (n+1)th allocation from now on failing.
void run_op_without_memory(Input& in) {
  sim::fail_alloc_after(in.byte() % 8);
  run_op(in, in.byte() % 9);
  sim::clear_faults();
}

void run_op(Input& in, uint8_t op) {
  const bool as_user = (op & 0x80) != 0;
  switch (op % 10) {
    case 0: return write_setting(in, kSys, as_user);
    case 1: return write_setting(in, kNet, as_user);
    case 2: return write_ctl(in, as_user);
    case 3: return sysctl_write(in, as_user);
    case 4: return read_some(in);
    case 5: return sysctl_read(in);
    case 6: return advance(in);
    case 7: return receive(in);
    case 8: return switch_interface(in);
    default: return run_op_without_memory(in);
  }
}

// ---------------------------------------------------------------------------------------
// Start and end of one input.

void load_module() {
  sim::reset();
  for (const char* name : kInterfaces) {
    sim::InterfaceSpec itf{.name = name, .ipv4 = "192.0.2.1"};
    itf.mac.back() = static_cast<uchar>(0x10 + name[3]);
    if (name[3] == '3') itf.mtu = 576;
    sim::add_interface(itf);
  }
  if (init_module() != 0) fail("the module did not load");
  expected = Expected{};
  expected.builtin_platform = tavcommon->logical_platform;
  expected.builtin_version = tavcommon->logical_version;
  expected.builtin_serial = tavcommon->serial_number;
}

// Reads a report from position 0 to its end in pieces of `piece` bytes.
void read_to_end(const std::string& path, size_t piece) {
  loff_t pos = 0;
  for (int reads = 0; reads < 100000; ++reads) {
    const auto r = sim::read_file(path, pos, piece);
    if (r.status < 0) fail("a report unreadable");
    if (r.status == 0) return;
    pos += r.status;
  }
  fail("a report without end");
}

// The neighbour reports come whole from one read at position 0 into a buffer large enough;
// the others read in pieces.
void check_reports() {
  for (const char* report : {"cache_dump", "cache_dump_mib"})
    if (sim::read_file(kNet + report, 0, 1 << 20).status < 0 && tav_cache_entries <= 256)
      fail("a neighbour report unreadable");
  for (const char* report : {"ctl_cmd", "traffic"}) {
    read_to_end(kNet + report, 4096);
    read_to_end(kNet + report, 7);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Input in{data, size};
  const bool traces = in.byte() & 1;
  load_module();
  tav_dev_debug = traces;
  while (!in.empty()) {
    run_op(in, in.byte());
    check_sent();
    check_settings();
    sim::take_log();
  }
  check_reports();
  check_settings();
  cleanup_module();
  tav_dev_debug = 0;
  sim::take_log();
  if (sim::allocations_outstanding() != 0) fail("blocks left behind after unloading");
  return 0;
}
