#include "options.h"

#include <algorithm>
#include <charconv>

#include "boot_id.h"
#include "listen_fds.h"
#include "metrics_address.h"

namespace tavd {

namespace {

// Each takes a value; the flags (--stats, --no-state) and the paths that name the files
// themselves (--root, --socket, --config) stay on the command line.
constexpr std::string_view kFileOptions[] = {"metrics_listen", "metrics_web_config", "snapshot_memory",
                                             "receive_threads", "state"};
constexpr std::string_view kFileParameters[] = {"tav_max_neighbours", "tav_fast_count", "tav_leave",
                                                "tav_dev_debug", "tav_mgmt_address"};

template <typename Number>
bool parse_number(const std::string& text, Number& out) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end && !text.empty();
}

// 32 hexadecimal digits, dashes anywhere (systemd's %b has none, the kernel's file four),
// as the kernel writes them: lower case, 8-4-4-4-12.
}  // namespace

const char* usage_text() {
  return "Usage: tavd [OPTION]... [tav_dev_debug=N] [tav_max_neighbours=N] [tav_fast_count=N]\n"
         "            [tav_leave=N] [tav_mgmt_address=IF|ADDR]\n"
         "Runs the TAV neighbour discovery module on this machine's interfaces and serves\n"
         "its files under DIR: DIR/net/tav/ (ctl_cmd, traffic, cache_dump, cache_dump_mib)\n"
         "and DIR/sys/net/tav/ (the settings).\n"
         "\n"
         "  --root DIR            mount the files at DIR, which must exist (default\n"
         "                        /run/tav, made when missing)\n"
         "  --socket PATH         the control socket for tavctl (default DIR.sock, beside\n"
         "                        the root: /run/tav.sock); any user may connect, only\n"
         "                        root may change settings through it\n"
         "  --state FILE          keep the neighbour table in FILE across a restart\n"
         "                        (default DIR.state: /run/tav.state): written at stop,\n"
         "                        read back and removed at start\n"
         "  --no-state            start with an empty table and save none at stop\n"
         "  --boot-id ID          this boot's identifier for the state file, where\n"
         "                        /proc/sys/kernel/random/boot_id is hidden (the unit\n"
         "                        passes systemd's %b)\n"
         "  --config FILE         apply \"net.tav.NAME = VALUE\" lines after start\n"
         "  --metrics-listen ADDR:PORT\n"
         "                        serve Prometheus metrics at http://ADDR:PORT/metrics\n"
         "                        (off by default; [ADDR]:PORT for IPv6): counters,\n"
         "                        interfaces, the table, one tav_neighbour_info series per\n"
         "                        neighbour (label values escaped, at most 128 bytes) and\n"
         "                        the daemon's figures; a port that is taken is tried again\n"
         "                        in the background (see tavd(8), METRICS)\n"
         "  --metrics-web-config FILE\n"
         "                        serve the metrics over TLS to users with a password, as\n"
         "                        the YAML FILE says, in the form Prometheus exporters\n"
         "                        read (tls_server_config, basic_auth_users)\n"
         "  --metrics-neighbour-times\n"
         "                        add each neighbour's seconds left and last change time\n"
         "                        to the metrics (two series more per neighbour)\n"
         "  --user NAME           started as root, set up, then parse the frames, files,\n"
         "                        control requests and HTTP as NAME, without capabilities\n"
         "                        and under a system-call filter (default tav)\n"
         "  --receive-threads N   threads that take frames in (default 2)\n"
         "  --snapshot-memory MIB memory that open report and setting files may hold\n"
         "                        together, 1 to 65536 MiB (default 32); an open past it\n"
         "                        fails with EMFILE (\"Too many open files\") and is logged;\n"
         "                        users other than root may fill three quarters of it\n"
         "  --check               read the --config file and the metrics' web configuration\n"
         "                        it names as a start would, and exit: status 0, or 1 with\n"
         "                        the first mistake and its line\n"
         "  --mount-only          mount DIR, hand its /dev/fuse descriptor to the service\n"
         "                        manager's store (FDSTORE=1, named fuse) and exit: the\n"
         "                        privileged step before a tavd sandboxed in a mount\n"
         "                        namespace of its own, whose mount nobody else would see;\n"
         "                        with --config, also the metrics' listening socket that\n"
         "                        the file names (named metrics). FUSE mounts left at DIR\n"
         "                        are detached first\n"
         "  --fuse-fd N|NAME      serve the files on descriptor N, or on the one the service\n"
         "                        manager passes as NAME, /dev/fuse already mounted at DIR\n"
         "                        by --mount-only, instead of mounting; the service\n"
         "                        manager's copy is dropped (FDSTOREREMOVE=1)\n"
         "  --unmount-only        detach the FUSE mounts at DIR and drop the service\n"
         "                        manager's copies of the descriptors, and exit\n"
         "  --stats               print the host's frame and timer figures on exit\n"
         "  -h, --help            show this text\n"
         "  -V, --version         show the version\n"
         "  tav_dev_debug=N       the module's trace switch, as on a module load\n"
         "  tav_max_neighbours=N  the most neighbours the table holds, 16 to 4096 (default\n"
         "                        256, or 4 per interface when that is more); a new\n"
         "                        neighbour past it is not learnt\n"
         "  tav_fast_count=N      advertisements sent 1 s apart, the first at once, when an\n"
         "                        interface starts being advertised, 0 to 10 (default 3)\n"
         "  tav_mgmt_address=IF|ADDR  the interface whose IPv4 address, or the IPv4 address,\n"
         "                        that a port without an address of its own advertises\n"
         "                        (default none: 0.0.0.0)\n"
         "  tav_leave=N           0: no advertisement with a hold time of 0 when advertising\n"
         "                        stops (default 1: one on every interface that stops)\n"
         "\n"
         "SIGUSR1 prints the host's frame and timer figures and its interface records.\n"
         "SIGHUP reads the --config file again and applies what it sets, one log line per\n"
         "changed setting; a file with an error changes nothing. Stops on SIGTERM or SIGINT,\n"
         "and with exit status 1 when its files are unmounted under it. A FUSE mount left\n"
         "at DIR by a daemon that died is detached at start. One tavd runs per network\n"
         "namespace: a second one says which root the first serves and exits.\n"
         "Options with a value take it as \"--name VALUE\" or \"--name=VALUE\".\n"
         "The --config file may set them too, as \"tavd.metrics_listen = ADDR:PORT\" (the\n"
         "option's name with \"_\" for \"-\", or the module parameter's: see tavd.conf(5));\n"
         "the command line wins.\n"
         "Once the files serve and the settings file is applied, tavd tells the service\n"
         "manager it is ready (sd_notify READY=1, when $NOTIFY_SOCKET is set). Started in a\n"
         "mount namespace other than PID 1's (as `ip netns exec` makes), it warns that\n"
         "nobody outside will see its files; `nsenter --net=/run/netns/NAME tavd` enters\n"
         "only the network namespace.\n"
         "Exit status: 0 after SIGTERM or SIGINT, 1 on a failure, 2 on a bad command line.\n"
         "Needs root and /dev/fuse.\n";
}

ParsedOptions parse_options(const std::vector<std::string>& args) {
  ParsedOptions parsed;
  Options& o = parsed.options;
  for (size_t i = 0; i < args.size(); ++i) {
    // "--name=value" is "--name value".
    const size_t equals = args[i].starts_with("--") ? args[i].find('=') : std::string::npos;
    const std::string arg = args[i].substr(0, equals);
    const std::optional<std::string> inline_value =
        equals == std::string::npos ? std::nullopt : std::optional(args[i].substr(equals + 1));
    auto value = [&](std::string& out) {
      if (inline_value) {
        out = *inline_value;
        return true;
      }
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    std::string text;
    if (arg == "--help" || arg == "-h") {
      o.help = true;
    } else if (inline_value && (arg == "--help" || arg == "--version" || arg == "--stats" || arg == "--no-state" ||
                                arg == "--mount-only" || arg == "--unmount-only" || arg == "--check" ||
                                arg == "--metrics-neighbour-times")) {
      parsed.error = arg + " takes no value";
    } else if (arg == "--version" || arg == "-V") {
      o.version = true;
    } else if (arg == "--stats") {
      o.stats = true;
    } else if (arg == "--mount-only") {
      o.mount_only = true;
    } else if (arg == "--unmount-only") {
      o.unmount_only = true;
    } else if (arg == "--check") {
      o.check = true;
    } else if (arg == "--fuse-fd") {
      if (!value(text))
        parsed.error = "--fuse-fd needs a descriptor number, 3 or more, or a name";
      else if (!parse_number(text, o.fuse_fd) && (o.fuse_fd = passed_descriptor(text)) < 0)
        parsed.error = "--fuse-fd " + text + ": the service manager passed no descriptor of that name";
      else if (o.fuse_fd < 3)
        parsed.error = "--fuse-fd needs a descriptor number, 3 or more, or a name";
    } else if (arg == "--root") {
      if (!value(o.root) || o.root.empty()) parsed.error = "--root needs a directory";
    } else if (arg == "--user") {
      if (!value(o.user) || o.user.empty()) parsed.error = "--user needs a user name";
    } else if (arg == "--socket") {
      if (!value(o.socket) || o.socket.empty()) parsed.error = "--socket needs a path";
    } else if (arg == "--state") {
      if (!value(o.state) || o.state.empty()) parsed.error = "--state needs a file";
    } else if (arg == "--boot-id") {
      if (!value(text) || (o.boot_id = boot_id_digits(text)).empty()) parsed.error = "--boot-id needs 32 hexadecimal digits";
    } else if (arg == "--no-state") {
      o.no_state = true;
    } else if (arg == "--config") {
      if (!value(text)) parsed.error = "--config needs a file";
      o.config = text;
    } else if (arg == "--metrics-listen") {
      if (!value(text) || !metrics::parse_listen_address(text))
        parsed.error = "--metrics-listen needs ADDR:PORT or [ADDR]:PORT, a port from 1 to 65535";
      o.metrics_listen = text;
    } else if (arg == "--metrics-web-config") {
      if (!value(text) || text.empty()) parsed.error = "--metrics-web-config needs a file";
      o.metrics_web_config = text;
    } else if (arg == "--metrics-neighbour-times") {
      o.metrics_neighbour_times = true;
    } else if (arg == "--receive-threads") {
      if (!value(text) || !parse_number(text, o.receive_threads) || o.receive_threads == 0 ||
          o.receive_threads > linux_host::kMostReceiveThreads)
        parsed.error = "--receive-threads needs a number from 1 to " + std::to_string(linux_host::kMostReceiveThreads);
    } else if (arg == "--snapshot-memory") {
      if (!value(text) || !parse_number(text, o.snapshot_memory_mib) ||
          o.snapshot_memory_mib == 0 || o.snapshot_memory_mib > linux_host::kMostSnapshotMemoryMib)
        parsed.error = "--snapshot-memory needs a number of MiB from 1 to " +
                       std::to_string(linux_host::kMostSnapshotMemoryMib);
    } else if (arg.starts_with("tav_max_neighbours=")) {
      if (!parse_number(arg.substr(19), o.max_neighbours))
        parsed.error = "tav_max_neighbours needs a number: " + arg;
    } else if (arg.starts_with("tav_fast_count=")) {
      if (!parse_number(arg.substr(15), o.fast_count))
        parsed.error = "tav_fast_count needs a number: " + arg;
    } else if (arg.starts_with("tav_leave=")) {
      if (!parse_number(arg.substr(10), o.leave))
        parsed.error = "tav_leave needs a number: " + arg;
    } else if (arg.starts_with("tav_mgmt_address=")) {
      o.mgmt_address = arg.substr(17);
      if (o.mgmt_address.size() >= size_t{TAV_MGMT_ADDRESS_LEN})
        parsed.error = "tav_mgmt_address takes an interface name or an IPv4 address: " + arg;
    } else if (arg.starts_with("tav_dev_debug=")) {
      if (!parse_number(arg.substr(14), o.dev_debug))
        parsed.error = "tav_dev_debug needs a number: " + arg;
    } else {
      parsed.error = "unknown argument: " + args[i];
    }
    if (!parsed.error.empty()) return parsed;
  }
  if (o.mount_only + o.unmount_only + (o.fuse_fd >= 0) + o.check > 1)
    parsed.error = "--mount-only, --unmount-only, --fuse-fd and --check exclude one another";
  else if (o.check && !o.config)
    parsed.error = "--check needs --config FILE";
  return parsed;
}

std::optional<std::string> file_option_argument(std::string_view name, std::string_view value) {
  for (std::string_view option : kFileOptions) {
    if (name != option) continue;
    std::string argument = "--" + std::string(option) + "=" + std::string(value);
    std::replace(argument.begin(), argument.begin() + static_cast<long>(2 + option.size()), '_', '-');
    return argument;
  }
  for (std::string_view parameter : kFileParameters)
    if (name == parameter) return std::string(parameter) + "=" + std::string(value);
  return std::nullopt;
}

}  // namespace tavd
