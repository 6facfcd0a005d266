// tavd: the module on this machine. Starts it on launch, serves its files, stops it on
// SIGTERM or SIGINT, or when its files are taken away.
#include <unistd.h>

#include <cstdio>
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
  std::fprintf(stderr, "tavd: neighbour table bound %d; new neighbours refused %lu\n", tav_max_neighbours,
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
// known once the module has started.
linux_host::FileOptions file_options(const tavd::Options& options, tavd::LeastPrivilege& privilege) {
  linux_host::FileOptions files;
  files.snapshot_room = static_cast<size_t>(tav_max_neighbours) * TAV_DUMP_ENTRY_ROOM + 4096;
  files.snapshot_memory = static_cast<size_t>(options.snapshot_memory_mib) << 20;
  files.fuse_fd = options.fuse_fd;
  files.unmount = privilege.unmount();
  return files;
}

// The table bound the module will take (it uses its default for one out of range).
unsigned ring_neighbours(int max_neighbours) {
  const bool taken = max_neighbours >= TAV_MIN_MAX_NEIGHBOURS && max_neighbours <= TAV_LIMIT_MAX_NEIGHBOURS;
  return static_cast<unsigned>(taken ? max_neighbours : TAV_DEFAULT_MAX_NEIGHBOURS);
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

void log_stop(const char* why, ulong last_words, const std::string& root) {
  std::fprintf(stderr, "tavd: %s: module stopped, %lu last advertisement%s with hold time 0 sent, %s unmounted\n",
               why, last_words, last_words == 1 ? "" : "s", root.c_str());
}

void stop_module(const tavd::Options& options, tavd::LeastPrivilege& privilege) {
  linux_host::ModuleContext context;
  if (!state_path(options).empty()) tavd::save_state(state_path(options), privilege.state_writer());
  cleanup_module();
}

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
    switch (signals.wait(linux_host::files_lost_fd())) {
      case tavd::Wake::figures:
        print_stats();
        print_interfaces();
        linux_host::reset_peaks();
        break;
      case tavd::Wake::reload:
        if (options.config)
          tavd::reload(*options.config, served.config, served.privilege.open_config());
        else
          std::fprintf(stderr, "tavd: SIGHUP: no --config file to read again\n");
        served.metrics.reload();
        break;
      case tavd::Wake::files_lost:
        std::fprintf(stderr, "tavd: the files at %s are gone; stopping\n", options.root.c_str());
        return 1;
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
  return metrics.configure(options.metrics_web_config);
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
  if (std::string error = tavd::read_options_file(args, options, config); !error.empty()) return fail(error);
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
  int started = 0;
  {
    linux_host::ModuleContext context;
    started = init_module();
    if (started == 0 && !state_path(options).empty()) tavd::restore_state(state_path(options));
  }
  if (started != 0) {
    linux_host::stop();
    return fail("module start failed (" + std::to_string(started) + ")");
  }
  // The events queue outlives the module (its hook may run until the module stops); the
  // server stops first, while the module's views still answer.
  tavd::EventQueue events(1024);
  tavd::ControlServer control(control_socket, tav_control::admin_socket_path_for(control_socket),
                              {.version = TAVD_VERSION, .root = options.root}, events);
  std::string error = linux_host::mount_files(options.root, file_options(options, privilege));
  if (error.empty() && options.config) error = tavd::apply_at_start(*options.config, config);
  if (error.empty()) error = events.install();
  if (error.empty()) error = control.start();
  tavd::metrics::show_neighbour_times(options.metrics_neighbour_times);
  bool metrics_served = false;
  if (error.empty() && options.metrics_listen) metrics_served = metrics.start(*options.metrics_listen);  // never fatal
  if (error.empty()) error = linux_host::wait_for_rings();  // a ring that fails fails the start
  if (error.empty()) error = privilege.drop();
  if (!error.empty()) {
    metrics.stop();
    control.stop();
    stop_module(options, privilege);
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
  stop_module(options, privilege);
  log_stop(status == 0 ? signals.last_signal() : "files lost", tavtraffic[TRAFFIC_OUTPUT].load() - sent_before_stop,
           options.root);
  if (options.stats) print_stats();
  linux_host::stop();
  return status;
}
