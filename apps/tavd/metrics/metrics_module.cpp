// tavd's metrics module (tavd-metrics.so): the /metrics server and its web configuration
// behind the plain records of metrics_module.h. Nothing thrown leaves it.
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "metrics_module.h"
#include "metrics_server.h"
#include "metrics_web.h"
#include "settings.h"

namespace {

const tavd_metrics_daemon* lender = nullptr;  // the daemon that opened the server

}  // namespace

// The web configuration and the files it names are read as the daemon reads small files.
std::string tavd::read_small_file(const std::string& path, std::string& text) {
  tavd_metrics_text read{};
  const bool ok = lender->read_file(path.c_str(), &read);
  std::string got(read.data, read.size);
  lender->release(read.owner);
  if (!ok) return got;
  text = std::move(got);
  return {};
}

struct tavd_metrics_server {
  tavd_metrics_server(const tavd_metrics_daemon& daemon, const char* version) : server(version, daemon) {}

  tavd::metrics::Server server;
  std::optional<std::string> file;  // the web configuration's
  tavd::metrics::WebSetup in_force;
  std::string listen;
};

namespace {

using tavd::metrics::WebSetup;

using tavd::metrics::lend;

constexpr char kNoMemory[] = "no memory for the metrics web configuration";

tavd_metrics_server* open(const tavd_metrics_daemon* daemon, const char* version) {
  lender = daemon;
  return new (std::nothrow) tavd_metrics_server(*daemon, version);
}

bool configure(tavd_metrics_server* self, const char* file, tavd_metrics_text* error) try {
  if (!file) return true;
  self->file = file;
  std::string why = tavd::metrics::load_web_setup(*self->file, self->in_force);
  if (why.empty()) return true;
  *error = lend(std::move(why));
  return false;
} catch (const std::bad_alloc&) {
  *error = {kNoMemory, sizeof kNoMemory - 1, nullptr};
  return false;
}

int start(tavd_metrics_server* self, const char* listen) try {
  self->listen = listen;
  return self->server.start(self->listen, self->in_force);
} catch (const std::bad_alloc&) {
  std::fprintf(stderr, "tavd: metrics: not served: no memory\n");
  return -1;
}

// A web configuration that reads differently is served from now on (the server starts
// anew, its connections closed); a bad one leaves the one in force.
void reload(tavd_metrics_server* self) try {
  if (!self->file) return;
  const char* file = self->file->c_str();
  WebSetup fresh;
  if (std::string error = tavd::metrics::load_web_setup(*self->file, fresh); !error.empty()) {
    std::fprintf(stderr, "tavd: SIGHUP: %s; the metrics keep the web configuration in force\n", error.c_str());
    return;
  }
  if (fresh == self->in_force) {
    std::fprintf(stderr, "tavd: SIGHUP: %s read again, unchanged\n", file);
    return;
  }
  self->server.stop();
  self->in_force = std::move(fresh);
  self->server.start(self->listen, self->in_force);
  std::fprintf(stderr, "tavd: SIGHUP: %s read again; the metrics are served as it says\n", file);
} catch (const std::bad_alloc&) {
  std::fprintf(stderr, "tavd: SIGHUP: no memory; the metrics keep the web configuration in force\n");
}

void stop(tavd_metrics_server* self) { self->server.stop(); }

void close(tavd_metrics_server* self) { delete self; }

constexpr tavd_metrics_module kModule = {
    .abi = TAVD_METRICS_ABI,
    .open = open,
    .configure = configure,
    .start = start,
    .reload = reload,
    .stop = stop,
    .close = close,
    .release = tavd::metrics::release_lent,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const tavd_metrics_module* tavd_metrics_open_module() {
  return &kModule;
}
