#include "help.h"

#include <algorithm>

namespace tavctl {

namespace {

constexpr CommandHelp kCommands[] = {
    {"neighbours", "[IFACE]", "the neighbours, or those heard on IFACE (the default)",
     "One row per neighbour: the local interface it was heard on, its device ID, its port,\n"
     "its first address, its platform, its capabilities, and the seconds left before it is\n"
     "forgotten (TTL). An interface tavd does not know is an error.\n"
     "With --json: an array of objects with every field the daemon holds (see JSON below).\n"},
    {"show", "DEVICE-ID", "one neighbour in full",
     "Every field of the neighbours whose device ID is DEVICE-ID (its bytes, or the escaped\n"
     "form the tables show), byte for byte (one per interface it was heard on). None: exit\n"
     "status 1.\n"
     "With --json: an array of the matching neighbour objects.\n"},
    {"status", "", "settings in force, interfaces, the table and the daemon",
     "The effective value of every setting (while no platform is set, a line says that the\n"
     "module ignores every other setting until tav_tlv_platform is written); every interface\n"
     "tavd knows: kernel name, advertised name, state (on, waiting for all-multicast, off),\n"
     "link up or down, the IPv4 address it advertises, its neighbours, frames in, out and\n"
     "refused; the table's size, limit and refusals; the debug switches; the daemon's\n"
     "version, pid, root, socket and figures.\n"
     "With --json: the whole status object.\n"},
    {"stats", "[IFACE]", "the twelve counters and the per-interface ones",
     "The module's twelve counters (the traffic report's), then per interface: frames in,\n"
     "refused (not taken into the table), out, and its neighbours. With IFACE: that\n"
     "interface's figures only.\n"
     "With --json: {\"counters\": {...}, \"interfaces\": [...]}.\n"},
    {"get", "NAME", "the value in force of one setting",
     "NAME is a file under sys/net/tav/, with or without its \"tav_\" prefix (and\n"
     "\"tav_tlv_\" for version and platform): tav_hold_time, tav_timer, tav_global_run,\n"
     "tav_hostname, tav_serial_num, tav_tlv_version, tav_tlv_platform, tav_interfaces.\n"
     "Prints the value in force (numbers as the module holds them, which the files do\n"
     "not show); an unset text prints an empty line\n"
     "(tav_tlv_version unset: the built-in text is advertised). tav_interfaces prints one\n"
     "\"KERNEL-NAME ADVERTISED-NAME\" line per entry of the interface-name map.\n"
     "With --json: {\"name\": NAME, \"value\": VALUE}, null for an unset text.\n"},
    {"set", "[--save] NAME VALUE", "change a setting (root)",
     "Writes VALUE to the setting's file, as `echo VALUE > FILE` would, and says what\n"
     "changed (\"tav_timer: 60 -> 30\"). NAME as for get. Not saved: a reload of tavd\n"
     "puts back what its settings file says. With --save, also written into the drop-in\n"
     "FILE.d/90-tavctl.conf of tavd's settings file (--config FILE, default\n"
     "/etc/tav/tavd.conf), which tavd reads after the file on every reload and start.\n"
     "Fails, with exit status 1, when the change did not take: no platform is set yet\n"
     "(the module ignores every other setting until tav_tlv_platform is written),\n"
     "tav_hold_time, tav_timer or tav_global_run not a decimal number, an interval the\n"
     "module refuses (below 1 or above 2147483 seconds), a first platform text without a\n"
     "letter, a text longer than the setting holds (the module keeps what fits, which is\n"
     "then in force), a value with control characters. Warns when the interval is not\n"
     "below the hold time.\n"},
    {"enable", "IFACE", "advertise and listen on IFACE (root)",
     "Writes IFACE to tav_int_enable and says the interface's state before and after. Fails\n"
     "for an interface tavd does not know, and while no platform is set. Warns while\n"
     "tav_global_run is 0.\n"},
    {"disable", "IFACE", "stop advertising and listening on IFACE (root)",
     "Writes IFACE to tav_int_disable; as enable otherwise.\n"},
    {"clear", "neighbours|counters", "empty the table or zero the counters (root)",
     "Control codes 8 (clear the neighbour table) and 9 (clear the counters) to\n"
     "net/tav/ctl_cmd.\n"},
    {"debug", "KIND on|off", "switch a module trace on or off (root)",
     "KIND: pkt (control codes 0 on, 1 off), event (2, 3), adj (4, 5) or ip (6, 7), written\n"
     "to net/tav/ctl_cmd; checked against the switches in force; says the switch before\n"
     "and after.\n"},
    {"monitor", "[--follow]", "a line per neighbour added, changed or removed",
     "Waits for changes of the neighbour table and prints one line each as it happens:\n"
     "TIME EVENT INTERFACE DEVICE-ID DETAILS, EVENT being added (DETAILS: its port and\n"
     "platform), changed (DETAILS: what changed, e.g. port,platform) or removed (DETAILS:\n"
     "its port, then why: expired, down, no carrier, gone or cleared). A port's new\n"
     "neighbour in place of the one it lost is TIME changed INTERFACE OLD-DEVICE-ID\n"
     "OLD-PORT -> DEVICE-ID PORT. \"lost N\" says that N events were dropped because they\n"
     "came faster than they could be passed on. Runs until interrupted (exit status 0) or\n"
     "until tavd stops (exit status 1). With --follow, a tavd that goes away is waited for,\n"
     "and a line on standard error says when the monitor reconnected.\n"
     "With --json: one event object per line: {\"event\": \"added\"|\"changed\"|\"removed\",\n"
     "\"changed\": [...], \"neighbour\": {...}}, a removal with \"reason\", a port's new\n"
     "neighbour with \"previous\", or {\"event\": \"lost\", \"count\": N}.\n"},
    {"help", "[COMMAND]", "this text, or a command's", ""},
};

constexpr const char* kCommon =
    "Options (anywhere on the line):\n"
    "  --root DIR     the tavd whose files are at DIR (default /run/tav)\n"
    "  --socket PATH  its control socket (default DIR.sock, beside the root:\n"
    "                 /run/tav.sock); tavd's --socket moves it; a PATH ending in\n"
    "                 .admin.sock names the socket for changes itself\n"
    "  --config FILE  tavd's settings file, for set --save (default /etc/tav/tavd.conf)\n"
    "  --json         JSON instead of text\n"
    "  --no-legend    no table headers and no footers\n"
    "  -h, --help     help: tavctl's, or the command's (tavctl COMMAND --help)\n"
    "  -V, --version  the version\n"
    "  --             what follows is no option (a word that starts with - and a digit\n"
    "                 never is one)\n"
    "\n"
    "Output: on a terminal, tables have aligned columns and a footer; to a pipe, fields are\n"
    "separated by a tab, without footer. Texts from neighbours are shown byte for byte\n"
    "except that control characters (0x00-0x1f, 0x7f, U+0080-U+009F), the backslash and\n"
    "bytes that are not UTF-8 are written as \\xHH, one per byte, as the reports do. In\n"
    "JSON, such a text is a string in which every byte that is not UTF-8 is replaced by\n"
    "U+FFFD, and, when one was, \"FIELD_hex\" beside it holds the bytes as received.\n"
    "JSON is indented on a terminal and one line to a pipe.\n"
    "\n"
    "Any user may read; set, enable, disable, clear and debug need root (the daemon checks\n"
    "the caller of the socket), and go only to a socket of root's that a server made as\n"
    "root. Whatever a server answers is shown escaped, within one deadline of 10 s.\n"
    "\n"
    "Exit status: 0 success, 1 failure (tavd not reachable, a change that did not take,\n"
    "nothing found), 2 a command line that cannot be understood.\n";

}  // namespace

const CommandHelp* find_help(const std::string& command) {
  for (const auto& help : kCommands)
    if (command == help.name) return &help;
  return nullptr;
}

std::string program_help() {
  std::string text =
      "Usage: tavctl [OPTION]... [COMMAND [ARG]...]\n"
      "Shows and changes what a running tavd (the TAV neighbour discovery daemon) does,\n"
      "through its control socket.\n"
      "\n"
      "Commands:\n";
  for (const auto& help : kCommands) {
    std::string left = std::string("  ") + help.name + " " + help.synopsis;
    left.resize(std::max<size_t>(left.size() + 1, 32), ' ');
    text += left + help.summary + "\n";
  }
  text += "\n";
  text += kCommon;
  text +=
      "\n"
      "JSON of a neighbour: interface, ifindex, device_id, device_id_length (as received;\n"
      "bytes past 512 are not kept), port, platform, version (null: none sent),\n"
      "capabilities (names), capability_bits, addresses ([{family: ip|clns|NUMBER,\n"
      "address}]), addresses_total, hellos ([{oui, protocol_id, payload_length, payload}],\n"
      "hexadecimal), hellos_total, vtp_domain, native_vlan, duplex (half, full or null),\n"
      "ad_version, source_mac, seconds_left, device_number.\n";
  return text;
}

std::string command_help(const CommandHelp& help) {
  std::string text = std::string("Usage: tavctl [OPTION]... ") + help.name + (*help.synopsis ? " " : "") +
                     help.synopsis + "\n" + help.summary + ".\n";
  if (*help.details) text += std::string("\n") + help.details;
  return text + "\n" + kCommon;
}

}  // namespace tavctl
