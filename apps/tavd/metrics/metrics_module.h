// The boundary between tavd and its metrics module (tavd-metrics.so), which holds the HTTP
// server with its TLS and web-configuration libraries, so that a daemon without
// --metrics-listen never maps them. Plain C records and functions: each side carries its
// own copy of the C++ runtime, so no C++ object, allocation or exception crosses. A text
// lent across goes back through the lender's release().
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

extern "C" {

// Bumped whenever a record below changes, so that a module of another build is refused.
#define TAVD_METRICS_ABI 3
#define TAVD_METRICS_ENTRY "tavd_metrics_open_module"
#define TAVD_METRICS_LISTEN_REFUSED (-2)

struct tavd_metrics_text {
  const char* data;
  size_t size;
  void* owner;  // handed back to the lender's release()
};

// What the daemon lends the module: the scrape, which copies the module's views in the
// daemon, and the daemon's reading of small files.
struct tavd_metrics_daemon {
  // One scrape's exposition text; false when out of memory.
  bool (*scrape)(double start_time, uint64_t scrapes, tavd_metrics_text* text);
  // A regular file of at most 64 KiB whole; on false, the text is why not.
  bool (*read_file)(const char* path, tavd_metrics_text* text);
  // A socket listening at LISTEN ("ADDR:PORT"), bound by the daemon (which may no longer
  // bind itself once it has dropped its rights); -1 and why not in TEXT otherwise, or
  // TAVD_METRICS_LISTEN_REFUSED when none can ever be had (asking again is no use).
  int (*listen_socket)(const char* listen, tavd_metrics_text* text);
  // Called as a request is taken in: debug builds of a daemon started as root end it
  // when the request would be handled as root.
  void (*check_input)(const char* name);
  void (*release)(void* owner);
};

struct tavd_metrics_server;

struct tavd_metrics_module {
  unsigned abi;  // TAVD_METRICS_ABI
  // A server that serves nothing yet; null when out of memory. DAEMON outlives it.
  tavd_metrics_server* (*open)(const tavd_metrics_daemon* daemon, const char* version);
  // Reads and checks the web configuration FILE (null: none) for the starts that follow;
  // on false, ERROR says what is wrong.
  bool (*configure)(tavd_metrics_server* server, const char* file, tavd_metrics_text* error);
  // Serves at LISTEN, on the daemon's listen_socket: 1 when it listens now, 0 when it tries
  // again in the background, -1 when it will not serve (logged).
  int (*start)(tavd_metrics_server* server, const char* listen);
  // SIGHUP: the web configuration read again and served if it reads differently.
  void (*reload)(tavd_metrics_server* server);
  void (*stop)(tavd_metrics_server* server);
  void (*close)(tavd_metrics_server* server);
  void (*release)(void* owner);
};

typedef const tavd_metrics_module* (*tavd_metrics_entry)(void);

}  // extern "C"

namespace tavd::metrics {

// A text lent across the boundary, owned by a std::string of the lending side.
inline tavd_metrics_text lend(std::string text) {
  auto* owned = new std::string(std::move(text));
  return {owned->data(), owned->size(), owned};
}
inline void release_lent(void* owner) { delete static_cast<std::string*>(owner); }

}  // namespace tavd::metrics
