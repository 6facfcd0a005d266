// The web configuration file of /metrics, in the form Prometheus exporters read:
//
//   tls_server_config:
//     cert_file: server.crt   # PEM; a relative path is taken from the file's directory
//     key_file: server.key
//   basic_auth_users:
//     prometheus: $2y$10$...  # a bcrypt hash, as htpasswd -B makes it
//
// Either part may be left out; an empty file serves plain HTTP to anyone. A key tavd does
// not serve (client certificates, cipher lists, http_server_config) is an error rather
// than ignored, so that nothing is served less guarded than the file reads.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavd::metrics {

struct WebConfig {
  std::string cert_file;  // both or neither
  std::string key_file;
  std::vector<std::pair<std::string, std::string>> users;  // name, bcrypt hash

  bool tls() const { return !cert_file.empty(); }
  bool authenticates() const { return !users.empty(); }
};

// Parses TEXT; relative file names are taken from DIRECTORY. An empty text, or what is
// wrong as "LINE: message".
std::string parse_web_config(std::string_view text, const std::string& directory, WebConfig& out);

// Whether PASSWORD is USER's. An unknown user costs as much as a known one, so that the
// time of an answer does not tell which names exist.
bool password_matches(const WebConfig& config, std::string_view user, std::string_view password);

}  // namespace tavd::metrics
