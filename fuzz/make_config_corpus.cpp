// Writes the seed corpus of the control-file fuzz target: the usual settings of an appliance,
// the map and version examples, the control commands, and a few texts at the limits, each as
// the operation bytes the target reads.
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

namespace {

enum Op : char { SysWrite, LinkWrite, CtlWrite, SysctlWrite, Read, SysctlRead, Advance, Receive, SetUp, NoMemory };
enum Setting : char { HoldTime, Timer, GlobalRun, Hostname, IntEnable, IntDisable, Version, Interfaces, Platform, Serial };
constexpr char kAsUser = static_cast<char>(0x80);

std::string word(unsigned value) { return {static_cast<char>(value & 0xff), static_cast<char>(value >> 8)}; }

std::string text(std::string_view t) {
  if (t.size() < 64) return static_cast<char>(t.size()) + std::string(t);
  return '\x40' + word(static_cast<unsigned>(t.size())) + std::string(t);
}

// A pattern of 1 to 8 bytes.
std::string repeated(std::string_view pattern, unsigned total) {
  return static_cast<char>(0x80 | (pattern.size() - 1)) + std::string(pattern) + word(total);
}

std::string set(Setting s, std::string_view t, Op how = SysWrite) { return std::string{how, s} + text(t); }
std::string ctl(std::string_view t) { return std::string{CtlWrite} + text(t); }
std::string seconds(unsigned s) { return std::string{Advance} + word(s * 250); }
// Reads: 0-29 the settings through /proc/sys and their links, then ctl_cmd, cache_dump,
// cache_dump_mib and traffic.
std::string read_report(int report, unsigned offset = 0, unsigned len = 4096) {
  return std::string{Read, static_cast<char>(2 + 3 * report)} + word(offset) + word(len);
}
std::string heard(char pick, char ttl = static_cast<char>(180)) { return {Receive, pick, ttl}; }

constexpr std::string_view kMap = "0 Ethernet 1/0#1 Ethernet 2/0#2 InlinePort 1/0/lan#3 InlinePort 1/0/wan#";

std::string running() { return set(Platform, "MRX") + set(GlobalRun, "1"); }

void write_seed(const std::string& dir, const std::string& name, bool traces, const std::string& ops) {
  std::ofstream out(dir + "/" + name, std::ios::binary);
  out.put(traces ? 1 : 0);
  out << ops;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  write_seed(dir, "map", true,
             running() + set(Interfaces, kMap) + seconds(60) + heard(4) + read_report(1) + read_report(2) +
                 set(Interfaces, "0 Ethernet 1/0") + seconds(60));
  write_seed(dir, "version", false,
             set(Platform, "MRX") + set(Version, "Line one!Line two") + set(GlobalRun, "1") + seconds(30) +
                 set(Version, "x", LinkWrite) + seconds(30) + std::string{Read, 3 * Version} + word(0) + word(600));
  write_seed(dir, "ctl-commands", true,
             running() + heard(1) + heard(6) + read_report(2) + ctl("8\n") + read_report(1) + ctl("9") +
                 read_report(3) + ctl("0x9") + ctl("010") + ctl("12345") + ctl("-1") + read_report(0, 0, 10) +
                 read_report(0, 10, 100) + read_report(0));
  write_seed(dir, "gate", false,
             set(GlobalRun, "1") + set(Platform, "1234") + set(GlobalRun, "1", SysctlWrite) + seconds(10) +
                 set(Platform, "MRX") + set(GlobalRun, "1") + seconds(40) + set(GlobalRun, "0") + seconds(40));
  write_seed(dir, "numbers", false,
             running() + set(HoldTime, "0x10") + set(Timer, "12abc") + seconds(30) + set(Timer, "0") + seconds(1) +
                 set(Timer, "-1") + seconds(1) + set(Timer, "2147484") + seconds(5) + set(HoldTime, "abc"));
  write_seed(dir, "long-words", true,
             set(Platform, "MRX") + std::string{SysWrite, Version} + repeated("A!", 1200) +
                 set(Interfaces, "1 InlinePort 1/0/lanwan#2 InlinePort 1/0/lan/x#", SysctlWrite) +
                 std::string{SysctlWrite, Interfaces} + repeated("1 E 1/0#", 1200) +
                 std::string{SysWrite, Hostname} + repeated("h", 1200) + std::string{LinkWrite, Serial} +
                 repeated("S", 200) + set(GlobalRun, "1") + seconds(60));
  write_seed(dir, "many-entries", false,
             set(Platform, "MRX") + std::string{SysWrite, Interfaces} + repeated("1 X 1/0#", 500) +
                 set(Interfaces, "0 Ethernet 1/0#100 Ethernet 1/0#2 E 1/0#") +
                 set(Interfaces, "0 Ethernet 1/0#1 Ethernet1/0#") + set(GlobalRun, "1") + seconds(30));
  write_seed(dir, "switches", true,
             running() + set(IntDisable, "eth1") + seconds(30) + set(IntDisable, "Ethernet2/0") +
                 set(IntEnable, "eth1") + std::string{SetUp, 2} + seconds(30) + std::string{SetUp, 6} +
                 std::string{NoMemory, 0, SetUp, 1} + std::string{NoMemory, 1, Advance} + word(7500) + seconds(30));
  write_seed(dir, "users", false,
             set(Platform, "MRX") + std::string{static_cast<char>(SysWrite | kAsUser), GlobalRun} + text("1") +
                 std::string{static_cast<char>(SysctlWrite | kAsUser), Hostname} + text("evil") +
                 std::string{static_cast<char>(CtlWrite | kAsUser)} + text("8") +
                 std::string{SysctlRead, Platform} + word(10) + std::string{SysctlRead, Platform} + word(0));
  write_seed(dir, "serial-and-name", false,
             running() + set(Serial, "", SysctlWrite) + set(Hostname, "appliance-1") + seconds(30) +
                 set(Serial, "SN42") + set(Hostname, std::string("a\0b", 3), SysctlWrite) + seconds(30));
  return 0;
}
