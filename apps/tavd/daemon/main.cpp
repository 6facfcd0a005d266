// tavd: the module on this machine. Starts it on launch, serves its files, stops it on
// SIGTERM or SIGINT, or when its files are taken away.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "config.h"
#include "control_protocol.h"
#include "control_server.h"
#include "least_privilege.h"
#include "linux_host/files.h"
#include "linux_host/host.h"
#include "metrics_loader.h"
#include "metrics_snapshot.h"
#include "mount_step.h"
#include "options.h"
#include "service_manager.h"
#include "settings.h"
#include "signals.h"
#include "state_file.h"
#include "tav.h"

#ifndef TAVD_VERSION
#define TAVD_VERSION "1.0"
#endif

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "tavd: %s\n", message.c_str());
  return 1;
}

void print_stats() {
  const linux_host::Stats s = linux_host::stats();
  std::fprintf(stderr,
               "tavd: frames received %lu, dropped %lu, ring freezes %lu, sent %lu, send errors %lu; "
               "timer passes %lu, latest start %ld us after its tick; netlink resyncs %lu\n",
               s.frames_received, s.frames_dropped, s.ring_freezes, s.frames_sent, s.send_errors,
               s.timer_passes, s.timer_late_max_us, s.netlink_resyncs);
  std::fprintf(stderr, "tavd: neighbour table bound %d; new neighbours refused %lu\n", tav_table_bound.load(),
               tav_cache_refused.load());
}

// One line per interface record, to compare with what `ip link` shows.
void print_interfaces() {
  for (const auto& itf : linux_host::interfaces()) {
    std::string addresses;
    for (const auto& a : itf.ipv4) addresses += " " + a;
    std::fprintf(stderr, "tavd: interface %d %s %s mtu %u%s\n", itf.ifindex, itf.name.c_str(),
                 itf.up ? "up" : "down", itf.mtu, addresses.c_str());
  }
}

// The room for the longest report follows the module's bound on the table, which is
// known once the module has started; a bound that follows the interfaces may grow up to
// the limit. The room is only reserved addresses until a report is written into it.
linux_host::FileOptions file_options(const tavd::Options& options, tavd::LeastPrivilege& privilege) {
  linux_host::FileOptions files;
  const int bound = tav_bound_fixed(tav_max_neighbours) ? tav_table_bound.load() : TAV_LIMIT_MAX_NEIGHBOURS;
  files.snapshot_room = linux_host::snapshot_room_for(static_cast<size_t>(bound), TAV_DUMP_ENTRY_ROOM);
  files.snapshot_memory = linux_host::mib(options.snapshot_memory_mib);
  files.fuse_fd = options.fuse_fd;
  files.unmount = privilege.unmount();
  return files;
}

// The interfaces of this network namespace, the loopback apart: a line each in its
// /proc/self/net/dev after two lines of headings.
int namespace_interfaces() {
  std::ifstream dev("/proc/self/net/dev");
  int interfaces = 0;
  std::string line;
  for (int n = 0; std::getline(dev, line); ++n) {
    const size_t colon = line.find(':');
    const size_t name = line.find_first_not_of(' ');
    if (n < 2 || colon == std::string::npos || name >= colon) continue;
    interfaces += line.compare(name, colon - name, "lo") != 0;
  }
  return interfaces;
}

// The table bound the module will take at its start: the one given, or the one that
// follows the interfaces there are now.
unsigned ring_neighbours(int max_neighbours) {
  if (tav_bound_fixed(max_neighbours)) return static_cast<unsigned>(max_neighbours);
  return static_cast<unsigned>(tav_bound_for_interfaces(namespace_interfaces()));
}

std::string state_path(const tavd::Options& options) {
  if (options.no_state) return {};
  return options.state.empty() ? tavd::state_path_for_root(options.root) : options.state;
}

// One line once the daemon serves, one when it has stopped: what an operator looks for.
void log_start(const tavd::Options& options, const std::string& socket, const tavd::Config& config,
               bool metrics_served) {
  const std::string settings = options.config ? std::to_string(config.settings.size()) + " settings applied from " +
                                                    *options.config
                                              : std::string("no settings file");
  std::string metrics = !options.metrics_listen ? "off"
                        : metrics_served       ? *options.metrics_listen
                                               : "not served (see above)";
  if (metrics_served && options.metrics_web_config) metrics += " as " + *options.metrics_web_config + " says";
  std::fprintf(stderr, "tavd: serving %s; control socket %s (changes: %s); metrics %s; %s\n",
               options.root.c_str(), socket.c_str(), tav_control::admin_socket_path_for(socket).c_str(),
               metrics.c_str(), settings.c_str());
}

// What became of the mount: taken away, or not (a mount handed over by the mount step is
// that step's to take away once tavd has ended).
const char* mount_after_stop(const tavd::Options& options, const tavd::LeastPrivilege& privilege) {
  if (options.fuse_fd >= 0) return "served no more (its mount is for the unmount step to detach)";
  return privilege.unmounted() ? "unmounted" : "left mounted (the next start detaches it)";
}

void log_stop(const char* why, ulong last_words, const std::string& root, const char* mount) {
  std::fprintf(stderr, "tavd: %s: module stopped, %lu last advertisement%s with hold time 0 sent, %s %s\n", why,
               last_words, last_words == 1 ? "" : "s", root.c_str(), mount);
}

// SAVE: the table is saved, which the daemon does once its state file was read (an unread
// one is not overwritten) and while its privileged part is there to open the file.
void stop_module(const tavd::Options& options, tavd::LeastPrivilege& privilege, bool save) {
  linux_host::ModuleContext context;
  if (save && !state_path(options).empty())
    tavd::save_state(state_path(options), privilege.state_access(state_path(options)));
  cleanup_module();
}

// The exit status when the privileged part ended under the daemon (2 is a bad command line).
constexpr int kPartLost = 3;

struct Served {
  const tavd::Options& options;
  const tavd::Config& config;  // as read at start
  tavd::metrics::Metrics& metrics;
  tavd::LeastPrivilege& privilege;
};

// SIGUSR1 prints the host's figures and starts a new period for their peaks; SIGHUP reads
// the settings file and the metrics' web configuration again. The exit status: 0 after
// SIGTERM or SIGINT, 1 when the files were taken away, so that a supervisor starts the
// daemon again.
int serve_until_stopped(tavd::Signals& signals, const Served& served) {
  const tavd::Options& options = served.options;
  for (;;) {
    switch (signals.wait(linux_host::files_lost_fd(), served.privilege.part_gone_fd())) {
      case tavd::Wake::figures:
        print_stats();
        print_interfaces();
        linux_host::reset_peaks();
        break;
      case tavd::Wake::reload:
        if (options.config)
          tavd::reload(*options.config, served.config, served.privilege.open_config(*options.config),
                       served.privilege.drop_ins());
        else
          std::fprintf(stderr, "tavd: SIGHUP: no --config file to read again\n");
        served.metrics.reload();
        break;
      case tavd::Wake::files_lost:
        std::fprintf(stderr, "tavd: the files at %s are gone; stopping\n", options.root.c_str());
        return 1;
      case tavd::Wake::part_lost:
        served.privilege.part_lost(options.root, !state_path(options).empty());
        return kPartLost;
      case tavd::Wake::stop:
        return 0;
    }
  }
}

int bad_command_line(const std::string& error) {
  std::fprintf(stderr, "tavd: %s\nTry 'tavd --help' for more information.\n", error.c_str());
  return 2;
}

// The metrics' libraries are loaded only when the metrics are switched on.
std::string load_metrics(const tavd::Options& options, tavd::metrics::Metrics& metrics) {
  if (options.metrics_web_config && !options.metrics_listen)
    return "a metrics web configuration needs a metrics address (--metrics-listen)";
  if (!options.metrics_listen) return {};
  if (std::string error = metrics.load(); !error.empty()) return error;
  if (options.metrics_web_config)
    metrics.open_web_config_with(*options.metrics_web_config,
                                 [&] { return tavd::open_root_file(*options.metrics_web_config); });
  return metrics.configure(options.metrics_web_config);
}

// What the start sets up, once the module runs.
struct Started {
  const tavd::Options& options;
  const tavd::Config& config;
  tavd::EventQueue& events;
  tavd::ControlServer& control;
  tavd::metrics::Metrics& metrics;
  tavd::LeastPrivilege& privilege;
};

// Everything that needs root, opened while the daemon has it, reading no outside byte: the
// mount, the control sockets, the metrics listener (the notification socket follows with
// the drop).
std::string open_with_power(const Started& s) {
  const tavd::Options& options = s.options;
  std::string error = linux_host::mount_files(options.root, file_options(options, s.privilege));
  if (error.empty() && options.config) error = tavd::apply_at_start(*options.config, s.config);
  if (error.empty()) error = s.events.install();
  if (error.empty()) error = s.control.open();
  tavd::metrics::show_neighbour_times(options.metrics_neighbour_times);
  if (error.empty() && options.metrics_listen) {
    s.metrics.bind(*options.metrics_listen);
    s.metrics.bind_later_with(s.privilege.metrics_listener());
    if (options.metrics_web_config)
      s.metrics.open_web_config_with(*options.metrics_web_config,
                                     [&s] { return s.privilege.open_web_config(*s.options.metrics_web_config); });
  }
  return error;
}

// The drop, and only then the outside bytes: the state file's (which the parser wrote),
// then the frames', the file requests', the control requests' and HTTP, which waited in
// their sockets and in the kernel until now. Once the rings are up, the serving limits.
// RESTORED: the state file was read (from then on the table is saved at stop); METRICS_SERVED:
// the metrics listen now.
std::string drop_and_serve(const Started& s, bool& restored, bool& metrics_served) {
  const tavd::Options& options = s.options;
  if (std::string error = s.privilege.drop(s.metrics.files_read()); !error.empty()) return error;
  restored = true;
  if (!state_path(options).empty()) {
    linux_host::ModuleContext context;
    tavd::restore_state(state_path(options), s.privilege.state_access(state_path(options)));
  }
  linux_host::open_inputs();
  s.control.start();
  if (options.metrics_listen) metrics_served = s.metrics.start(*options.metrics_listen);  // never fatal
  if (std::string error = linux_host::wait_for_rings(); !error.empty()) return error;  // a ring that fails fails the start
  return s.privilege.narrow();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  tavd::ParsedOptions parsed = tavd::parse_options(args);
  if (!parsed.error.empty()) return bad_command_line(parsed.error);
  tavd::Options& options = parsed.options;
  if (options.help) {
    std::fputs(tavd::usage_text(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("tavd %s\n", TAVD_VERSION);
    return 0;
  }
  if (options.mount_only || options.unmount_only) {
    if (!tavd::started_as_root()) return fail("--mount-only and --unmount-only must run as root");
    return tavd::run_mount_step(options, args);
  }

  if (!options.boot_id.empty()) tavd::set_boot_id(options.boot_id);
  tavd::Config config;
  tavd::OpenedFile settings_file = options.config ? tavd::open_root_file(*options.config) : tavd::OpenedFile{};
  if (std::string error = tavd::read_options_file(args, options, config, std::move(settings_file)); !error.empty())
    return fail(error);
  tavd::metrics::Metrics metrics(TAVD_VERSION);
  if (std::string error = load_metrics(options, metrics); !error.empty()) return fail(error);
  if (options.check) return 0;  // before anything is mounted: a mistake fails the start at once
  // Every thread started from here on inherits the block; the main thread takes them.
  tavd::Signals signals;
  if (std::string error = linux_host::claim_namespace_and_root(options.root); !error.empty())
    return fail(error);
  const std::string control_socket =
      options.socket.empty() ? tav_control::socket_path_for_root(options.root) : options.socket;
  tavd::LeastPrivilege privilege;
  if (std::string error = privilege.prepare(options, control_socket); !error.empty()) return fail(error);
  if (std::string error = tavd::prepare_mount_point(options); !error.empty()) return fail(error);

  linux_host::Options host_options;
  host_options.receive_threads = options.receive_threads;
  host_options.max_neighbours = ring_neighbours(options.max_neighbours);
  if (std::string error = linux_host::start(host_options); !error.empty()) return fail(error);

  tav_dev_debug = options.dev_debug;
  tav_max_neighbours = options.max_neighbours;
  tav_fast_count = options.fast_count;
  tav_leave = options.leave;
  std::snprintf(tav_mgmt_address, sizeof tav_mgmt_address, "%s", options.mgmt_address.c_str());
  int started = 0;
  {
    linux_host::ModuleContext context;
    started = init_module();
  }
  if (started != 0) {
    linux_host::stop();
    return fail("module start failed (" + std::to_string(started) + ")");
  }
  tavd::read_boot_id();
  // The events queue outlives the module (its hook may run until the module stops); the
  // server stops first, while the module's views still answer.
  tavd::EventQueue events(1024);
  tavd::ControlServer control(control_socket, tav_control::admin_socket_path_for(control_socket),
                              {.version = TAVD_VERSION, .root = options.root}, events);
  const Started start{options, config, events, control, metrics, privilege};
  bool restored = false, metrics_served = false;
  std::string error = open_with_power(start);
  if (error.empty()) error = drop_and_serve(start, restored, metrics_served);
  if (!error.empty()) {
    metrics.stop();
    control.stop();
    stop_module(options, privilege, restored);
    linux_host::unmount_files();
    linux_host::stop();
    return fail(error);
  }

  tavd::tell_service_manager("READY=1");
  linux_host::finish_start();  // so that the start's pages are not touched again once released
  linux_host::release_startup_pages();
  log_start(options, control_socket, config, metrics_served);
  const int status = serve_until_stopped(signals, {options, config, metrics, privilege});
  tavd::tell_service_manager("STOPPING=1");
  linux_host::stop_receiving();  // the rings' slow closes overlap the rest of the stop
  linux_host::unmount_files();
  metrics.stop();
  control.stop();
  const ulong sent_before_stop = tavtraffic[TRAFFIC_OUTPUT].load();
  stop_module(options, privilege, status != kPartLost);
  if (status != kPartLost)
    log_stop(status == 0 ? signals.last_signal() : "files lost", tavtraffic[TRAFFIC_OUTPUT].load() - sent_before_stop,
           options.root, mount_after_stop(options, privilege));
  if (options.stats) print_stats();
  privilege.finish();  // tavd-privileged's removals and its end, while the rings' closes wait
  linux_host::stop();
  return status;
}
