// The daemon's side of /metrics: loads tavd's metrics module (metrics_module.h) when the
// metrics are switched on, lends it the scrape, and drives its server. Without a load,
// every call does nothing, and the module's libraries are never mapped.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "settings.h"

struct tavd_metrics_module;
struct tavd_metrics_server;

namespace tavd::metrics {

class Metrics {
 public:
  explicit Metrics(std::string version);
  ~Metrics();
  Metrics(const Metrics&) = delete;
  Metrics& operator=(const Metrics&) = delete;

  // Loads the module from its installed place (or, for a tavd run from its build tree,
  // the one built beside it): an empty text or why not. Before the privilege drop.
  std::string load();
  // Who opens the web configuration FILE from now on (tavd's privileged part, or root
  // through trusted directories); the TLS files it names are opened by the daemon.
  void open_web_config_with(const std::string& file, std::function<OpenedFile()> open);
  // The files read besides the web configuration (the TLS files it names), read again on
  // SIGHUP.
  std::vector<std::string> files_read() const;
  // Reads and checks the web configuration FILE, when there is one: an empty text, or
  // what is wrong, naming the file (and the line).
  std::string configure(const std::optional<std::string>& file);
  // Binds the listener at LISTEN now, while the daemon may (before the privilege drop), or
  // takes the one the service manager passes as "metrics" when it is one for LISTEN; the
  // server takes it at start, which logs what failed here and tries again.
  void bind(const std::string& listen);
  // Where a listener bound after the drop comes from (tavd's privileged part): BIND gives
  // the descriptor, or -1 and why not. Without it the daemon binds itself.
  void bind_later_with(std::function<int(std::string& error)> bind);
  // As metrics::Server::start and stop (metrics_server.h): true when it listens now.
  bool start(const std::string& listen);
  void stop();
  // SIGHUP: the web configuration read again; served from now on if it reads differently.
  void reload();

 private:
  std::string version_;
  const tavd_metrics_module* module_ = nullptr;
  tavd_metrics_server* server_ = nullptr;
};

}  // namespace tavd::metrics
