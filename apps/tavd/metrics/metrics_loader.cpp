#include "metrics_loader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <functional>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "linux_host/file_descriptor.h"
#include "linux_host/host.h"
#include "listen_fds.h"
#include "metrics_address.h"
#include "metrics_format.h"
#include "metrics_module.h"
#include "metrics_snapshot.h"
#include "service_manager.h"
#include "settings.h"

namespace tavd::metrics {

namespace {

std::string_view shown_version;  // the daemon's, in every scrape

bool scrape(double start_time, uint64_t scrapes, tavd_metrics_text* text) try {
  Snapshot snapshot = take_snapshot();
  snapshot.version = shown_version;
  snapshot.start_time = start_time;
  snapshot.scrapes = scrapes;
  *text = lend(format_metrics(snapshot));
  return true;
} catch (const std::bad_alloc&) {
  return false;
}

constexpr char kNoMemory[] = "no memory to read the file";

// Who opens the web configuration, when not the daemon itself (its privileged part); the
// other files read (the TLS files it names).
struct WebConfigOpener {
  std::string path;
  std::function<OpenedFile()> open;
  std::vector<std::string> others_read;
};

WebConfigOpener& web_config_opener() {
  static WebConfigOpener the_opener;
  return the_opener;
}

bool read_file(const char* path, tavd_metrics_text* text) try {
  std::string read;
  WebConfigOpener& opener = web_config_opener();
  const bool web_config = opener.open && opener.path == path;
  if (!web_config && std::find(opener.others_read.begin(), opener.others_read.end(), path) == opener.others_read.end())
    opener.others_read.emplace_back(path);
  std::string error = web_config ? read_config_file(path, read, opener.open()) : read_small_file(path, read);
  const bool ok = error.empty();
  *text = lend(ok ? std::move(read) : std::move(error));
  return ok;
} catch (const std::bad_alloc&) {
  *text = {kNoMemory, sizeof kNoMemory - 1, nullptr};
  return false;
}

// The socket that the mount step made for the metrics, taken from the service manager, whose
// copy is dropped (a restart's step makes a new one); -1 when none was passed, or one for
// another address, which is said.
int passed_listener(const std::string& listen) {
  const int fd = passed_socket("metrics");
  if (fd < 0) return -1;
  notify_service_manager("FDSTOREREMOVE=1\nFDNAME=metrics");
  const std::optional<ListenAddress> wanted = parse_listen_address(listen);
  sockaddr_storage bound{};
  socklen_t size = sizeof bound;
  const bool usable = wanted && getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size) == 0 &&
                      bound.ss_family == wanted->storage.ss_family && fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
  // Unbound (port 0), or bound to the very address.
  const auto* port = bound.ss_family == AF_INET6 ? &reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                 : &reinterpret_cast<sockaddr_in*>(&bound)->sin_port;
  if (usable && (*port == 0 || std::memcmp(&bound, &wanted->storage, size) == 0)) return fd;
  std::fprintf(stderr,
               "tavd: metrics: the listening socket passed by the service manager is not one for %s; not used\n",
               listen.c_str());
  close(fd);
  return -1;
}

// The listener bound at start, before the privilege drop, or why it was not; the mount
// step's socket, when it could not be bound then; then where later ones come from.
struct Listeners {
  linux_host::FileDescriptor bound;
  std::string bind_error;
  bool refused = false;  // the sandbox lets this process make no IP socket, and none was passed
  linux_host::FileDescriptor passed;
  std::function<int(std::string&)> later;
};

Listeners& listeners() {
  static Listeners the_listeners;
  return the_listeners;
}

int listen_socket(const char* listen, tavd_metrics_text* text) try {
  Listeners& l = listeners();
  std::string error;
  int fd = -1;
  if (l.refused) {
    *text = lend(kSandboxRefusal);
    return TAVD_METRICS_LISTEN_REFUSED;
  }
  if (l.bound) {
    fd = l.bound.release();
  } else if (!l.bind_error.empty()) {
    error = std::exchange(l.bind_error, {});
  } else if (l.later) {
    fd = l.later(error);
  } else if (const std::optional<ListenAddress> address = parse_listen_address(listen); l.passed && address) {
    fd = listen_on_given(l.passed.get(), *address);
    if (fd < 0) error = std::strerror(errno);
  } else {
    fd = metrics::listen_socket(std::string_view(listen), error);
  }
  *text = lend(std::move(error));
  return fd;
} catch (const std::bad_alloc&) {
  constexpr char kNoMemoryToBind[] = "no memory";
  *text = {kNoMemoryToBind, sizeof kNoMemoryToBind - 1, nullptr};
  return -1;
}

void check_input(const char* name) { linux_host::check_unprivileged_input(name); }

constexpr tavd_metrics_daemon kDaemon = {.scrape = scrape,
                                         .read_file = read_file,
                                         .listen_socket = listen_socket,
                                         .check_input = check_input,
                                         .release = release_lent};

std::string real_path(const char* path) {
  char resolved[PATH_MAX];
  return realpath(path, resolved) ? std::string(resolved) : std::string();
}

// The installed module, or the one built beside this tavd when this is the build tree's:
// places fixed when tavd was built, never one from the environment.
const char* module_path() {
#ifdef TAVD_BUILD_TAVD
  if (const std::string self = real_path("/proc/self/exe"); !self.empty() && self == real_path(TAVD_BUILD_TAVD))
    return TAVD_BUILD_METRICS_MODULE;
#endif
  return TAVD_METRICS_MODULE;
}

// Code that runs as root must be changeable only by root or by the user who runs it.
std::string unsafe(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (st.st_uid != 0 && st.st_uid != geteuid()) return "owned by another user";
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return "writable by others";
  return {};
}

std::string cannot_load(const char* path, const std::string& why) {
  return std::string("metrics: cannot load ") + path + ": " + why;
}

}  // namespace

Metrics::Metrics(std::string version) : version_(std::move(version)) { shown_version = version_; }

Metrics::~Metrics() {
  if (server_) module_->close(server_);
}

// The file is checked through the descriptor that is then loaded, so that what is loaded
// is what was checked. The module stays loaded until the process ends.
std::string Metrics::load() {
  const char* path = module_path();
  linux_host::FileDescriptor fd(open(path, O_RDONLY | O_CLOEXEC));
  struct stat st{};
  if (!fd || fstat(fd.get(), &st) != 0) return cannot_load(path, std::strerror(errno));
  if (std::string why = unsafe(st); !why.empty()) return cannot_load(path, why);
  const std::string by_descriptor = "/proc/self/fd/" + std::to_string(fd.get());
  void* handle = dlopen(by_descriptor.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) return cannot_load(path, dlerror());
  const auto entry = reinterpret_cast<tavd_metrics_entry>(dlsym(handle, TAVD_METRICS_ENTRY));
  const tavd_metrics_module* module = entry ? entry() : nullptr;
  if (!module || module->abi != TAVD_METRICS_ABI) return cannot_load(path, "not a metrics module of this tavd");
  server_ = module->open(&kDaemon, version_.c_str());
  if (!server_) return cannot_load(path, "no memory");
  module_ = module;
  return {};
}

std::string Metrics::configure(const std::optional<std::string>& file) {
  if (!server_) return {};
  tavd_metrics_text error{};
  if (module_->configure(server_, file ? file->c_str() : nullptr, &error)) return {};
  std::string why(error.data, error.size);
  module_->release(error.owner);
  return why;
}

void Metrics::open_web_config_with(const std::string& file, std::function<OpenedFile()> open) {
  web_config_opener().path = file;
  web_config_opener().open = std::move(open);
}

std::vector<std::string> Metrics::files_read() const { return web_config_opener().others_read; }

void Metrics::bind(const std::string& listen) {
  if (!server_) return;
  Listeners& l = listeners();
  l.passed.reset(passed_listener(listen));
  const std::optional<ListenAddress> address = parse_listen_address(listen);
  if (l.passed && address) {
    l.bound.reset(listen_on_given(l.passed.get(), *address));
    if (!l.bound) l.bind_error = std::strerror(errno);
    return;
  }
  l.bound.reset(metrics::listen_socket(std::string_view(listen), l.bind_error));
  l.refused = !l.bound && errno == EAFNOSUPPORT;
}

void Metrics::bind_later_with(std::function<int(std::string&)> bind) { listeners().later = std::move(bind); }

bool Metrics::start(const std::string& listen) {
  return server_ && module_->start(server_, listen.c_str()) > 0;
}

void Metrics::stop() {
  if (server_) module_->stop(server_);
}

void Metrics::reload() {
  if (server_) module_->reload(server_);
}

}  // namespace tavd::metrics
