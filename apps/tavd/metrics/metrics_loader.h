// The daemon's side of /metrics: loads tavd's metrics module (metrics_module.h) when the
// metrics are switched on, lends it the scrape, and drives its server. Without a load,
// every call does nothing, and the module's libraries are never mapped.
#pragma once

#include <optional>
#include <string>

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
  // Reads and checks the web configuration FILE, when there is one: an empty text, or
  // what is wrong, naming the file (and the line).
  std::string configure(const std::optional<std::string>& file);
  // As metrics::Server::start and stop (metrics_server.h), on the listening socket the
  // service manager passes as "metrics" when it is one for LISTEN: true when it listens now.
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
