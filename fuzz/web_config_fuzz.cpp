// Any bytes as the web configuration file of /metrics. A file that is taken names both TLS
// files or neither, and only whole bcrypt hashes under user names without a colon; one
// that is refused says on which line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "web_config.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "web_config_fuzz: %s\n", what);
  std::abort();
}

void check_taken(const tavd::metrics::WebConfig& config) {
  if (config.cert_file.empty() != config.key_file.empty()) fail("one TLS file without the other");
  for (const auto& [user, hash] : config.users) {
    if (user.empty() || user.find(':') != std::string::npos) fail("a user name that basic authentication cannot carry");
    if (hash.size() != 60 || hash.compare(0, 2, "$2") != 0) fail("not a whole bcrypt hash");
  }
}

void check_refused(const std::string& error) {
  const size_t colon = error.find(": ");
  if (colon == 0 || colon == std::string::npos || error.find_first_not_of("0123456789") != colon)
    fail("an error without its line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  tavd::metrics::WebConfig config;
  const std::string error = tavd::metrics::parse_web_config(text, "/etc/tav", config);
  if (error.empty())
    check_taken(config);
  else
    check_refused(error);
  return 0;
}
