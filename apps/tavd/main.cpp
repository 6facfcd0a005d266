// tavd: the module on this machine. Starts it on launch, serves its files, stops it on
// SIGTERM or SIGINT.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "config.h"
#include "linux_host/files.h"
#include "linux_host/host.h"
#include "options.h"
#include "tav.h"

#ifndef TAVD_VERSION
#define TAVD_VERSION "1.0"
#endif

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "tavd: %s\n", message.c_str());
  return 1;
}

// A settings file is a few lines; anything longer than this (or endless, such as a
// device) is refused rather than read into memory.
constexpr std::streamsize kLongestConfig = 1 << 20;

std::string read_config_file(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot read " + path + ": " + std::strerror(errno);
  text.resize(static_cast<size_t>(kLongestConfig) + 1);
  in.read(text.data(), kLongestConfig + 1);
  if (in.bad()) return "cannot read " + path + ": " + std::strerror(errno);
  text.resize(static_cast<size_t>(in.gcount()));
  if (in.gcount() > kLongestConfig) return path + " is longer than 1 MiB";
  return {};
}

// Each entry is one write to its settings file, in file order. The module takes no setting
// before a platform text, so an entry ahead of the first platform line is lost: say so.
std::string apply_config(const std::string& file, const tavd::Config& config) {
  bool platform_seen = false;
  for (const auto& s : config.settings) {
    const bool platform = s.path == "/proc/sys/net/tav/tav_tlv_platform";
    if (!platform && !platform_seen)
      std::fprintf(stderr, "tavd: %s:%d: %s comes before net.tav.tav_tlv_platform and has no effect\n",
                   file.c_str(), s.line, s.name.c_str());
    platform_seen = platform_seen || platform;
    const std::string text = s.value + "\n";
    const long status = linux_host::write_proc_file(s.path, text);
    if (status >= 0 || s.may_fail) continue;
    const char* why = status == -ENOENT ? "no such setting" : std::strerror(static_cast<int>(-status));
    return file + ":" + std::to_string(s.line) + ": " + s.name + ": " + why;
  }
  return {};
}

void print_stats() {
  const linux_host::Stats s = linux_host::stats();
  std::fprintf(stderr,
               "tavd: frames received %lu, dropped %lu, sent %lu, send errors %lu; "
               "timer passes %lu, latest start %ld us after its tick; netlink resyncs %lu\n",
               s.frames_received, s.frames_dropped, s.frames_sent, s.send_errors,
               s.timer_passes, s.timer_late_max_us, s.netlink_resyncs);
}

void stop_module() {
  linux_host::ModuleContext context;
  cleanup_module();
}

// SIGUSR1 prints the host's figures and starts a new period for their peaks.
void wait_for_stop_signal(const sigset_t& signals) {
  for (;;) {
    int sig = 0;
    if (sigwait(&signals, &sig) != 0) continue;
    if (sig != SIGUSR1) return;
    print_stats();
    linux_host::reset_peaks();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const tavd::ParsedOptions parsed = tavd::parse_options({argv + 1, argv + argc});
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "tavd: %s\n%s", parsed.error.c_str(), tavd::usage_text());
    return 2;
  }
  const tavd::Options& options = parsed.options;
  if (options.help) {
    std::fputs(tavd::usage_text(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("tavd %s\n", TAVD_VERSION);
    return 0;
  }
  if (geteuid() != 0) return fail("must run as root (raw sockets, rtnetlink and FUSE mounts)");

  tavd::Config config;
  if (options.config) {
    std::string text;
    if (std::string error = read_config_file(*options.config, text); !error.empty())
      return fail(error);
    config = tavd::parse_config(text);
    if (config.error)
      return fail(*options.config + ":" + std::to_string(config.error->line) + ": " +
                  config.error->message);
  }
  if (std::string error = linux_host::check_mount_point(options.root); !error.empty())
    return fail(error);

  // Every thread started from here on inherits the block; the main thread takes them.
  sigset_t handled_signals;
  sigemptyset(&handled_signals);
  sigaddset(&handled_signals, SIGTERM);
  sigaddset(&handled_signals, SIGINT);
  sigaddset(&handled_signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &handled_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  linux_host::Options host_options;
  host_options.receive_threads = options.receive_threads;
  if (std::string error = linux_host::start(host_options); !error.empty()) return fail(error);

  tav_dev_debug = options.dev_debug;
  int started = 0;
  {
    linux_host::ModuleContext context;
    started = init_module();
  }
  if (started != 0) {
    linux_host::stop();
    return fail("module start failed (" + std::to_string(started) + ")");
  }
  std::string error = linux_host::mount_files(options.root);
  if (error.empty() && options.config) error = apply_config(*options.config, config);
  if (!error.empty()) {
    stop_module();
    linux_host::unmount_files();
    linux_host::stop();
    return fail(error);
  }

  wait_for_stop_signal(handled_signals);
  stop_module();
  linux_host::unmount_files();
  if (options.stats) print_stats();
  linux_host::stop();
  return 0;
}
