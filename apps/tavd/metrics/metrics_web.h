// The web configuration of /metrics as the server uses it: the parsed file with the
// certificate and key it names, read and checked as a pair, so that a bad file is an error
// at start (or on SIGHUP) rather than a server that answers nothing.
#pragma once

#include <string>

#include "web_config.h"

namespace tavd::metrics {

struct WebSetup {
  WebConfig config;
  std::string cert_pem;  // when config.tls()
  std::string key_pem;

  bool operator==(const WebSetup& other) const {
    return config.cert_file == other.config.cert_file && config.key_file == other.config.key_file &&
           config.users == other.config.users && cert_pem == other.cert_pem && key_pem == other.key_pem;
  }
};

// An empty text, or what is wrong, naming the file (and the line).
std::string load_web_setup(const std::string& file, WebSetup& out);

}  // namespace tavd::metrics
