// The web configuration file of /metrics: what it takes, what it refuses and on which line,
// and the bcrypt check of a password.
#include <gtest/gtest.h>

#include "web_config.h"

namespace {

using tavd::metrics::WebConfig;

// "scrape-secret" at cost 10, "other" at cost 4; $2y$ and $2a$ read as $2b$.
constexpr char kHash[] = "$2b$10$2oVpD5uMb4zwY./I58RO.Ov5Ex82ykXUBLc8DDCNdHghE5y.HtNya";
constexpr char kOtherHash[] = "$2b$04$lBL2q3hX2N3OAKxYPn12dungg7syZogRW/Lb0SZvTDpxo0dlBAcFS";

std::string users(const std::string& hash) { return "basic_auth_users:\n  prometheus: " + hash + "\n"; }

TEST(WebConfig, TakesTheExportersForm) {
  struct Case {
    std::string text;
    std::string cert, key;
    size_t users;
  } cases[] = {
      {"", "", "", 0},
      {"# nothing set\n", "", "", 0},
      {"---\n", "", "", 0},
      {"tls_server_config:\n  cert_file: tls/server.crt\n  key_file: /etc/ssl/server.key\n", "/etc/tav/tls/server.crt",
       "/etc/ssl/server.key", 0},
      {"tls_server_config: {cert_file: 'a.pem', key_file: \"b.pem\"}\n", "/etc/tav/a.pem", "/etc/tav/b.pem", 0},
      {users(kHash), "", "", 1},
      {"basic_auth_users:\n  alice: " + std::string(kHash) + "\n  bob: '" + kOtherHash + "'\n", "", "", 2},
      {"tls_server_config:\nbasic_auth_users: ~\n", "", "", 0},  // empty sections: none
      {"tls_server_config:\n  cert_file: c\n  key_file: k\n" + users(kHash), "/etc/tav/c", "/etc/tav/k", 1},
  };
  for (const auto& c : cases) {
    WebConfig config;
    ASSERT_EQ(tavd::metrics::parse_web_config(c.text, "/etc/tav", config), "") << c.text;
    EXPECT_EQ(config.cert_file, c.cert) << c.text;
    EXPECT_EQ(config.key_file, c.key) << c.text;
    EXPECT_EQ(config.tls(), !c.cert.empty()) << c.text;
    EXPECT_EQ(config.users.size(), c.users) << c.text;
  }
}

// Each fault is the file's error, with the line it is on: nothing in the file is ignored.
TEST(WebConfig, RefusesWhatItCannotServeAsWritten) {
  struct Case {
    std::string text;
    const char* error;  // the start of the error
  } cases[] = {
      {"tls_server_config:\n  cert_file: c\n", "2: tls_server_config needs both cert_file and key_file"},
      {"tls_server_config:\n  key_file: k\n", "2: tls_server_config needs both"},
      {"tls_server_config:\n  cert_file: c\n  key_file: k\n  client_ca_file: ca\n",
       "4: tls_server_config: \"client_ca_file\" is not a key tavd takes"},
      {"tls_server_config:\n  cert_file: c\n  key_file: k\n  cert_file: d\n",
       "4: \"cert_file\" appears twice in tls_server_config"},
      {"tls_server_config:\n  cert_file: [c]\n  key_file: k\n", "2: tls_server_config: cert_file must be a text"},
      {"tls_server_config:\n  cert_file: \"\"\n  key_file: k\n", "2: tls_server_config: cert_file must be a text"},
      {"tls_server_config:\n  cert_file: \"c\\0d\"\n  key_file: k\n", "2: tls_server_config: cert_file must be a text"},
      {"tls_server_config: yes\n", "1: tls_server_config must be a mapping"},
      {"http_server_config:\n  http2: true\n", "2: \"http_server_config\" is not a key tavd takes"},
      {"basic_auth_user:\n  a: b\n", "2: \"basic_auth_user\" is not a key tavd takes"},
      {"basic_auth_users:\n  prometheus: secret\n", "2: basic_auth_users: prometheus: not a bcrypt hash"},
      {"basic_auth_users:\n  prometheus: $1$abc$def\n", "2: basic_auth_users: prometheus: not a bcrypt hash"},
      {users(std::string(kHash).substr(0, 59)), "2: basic_auth_users: prometheus: not a whole bcrypt hash"},
      {users(std::string(kHash) + "x"), "2: basic_auth_users: prometheus: not a whole bcrypt hash"},
      {users("$2b$03" + std::string(kHash).substr(6)), "2: basic_auth_users: prometheus: a bcrypt cost of 3"},
      {users("$2b$15" + std::string(kHash).substr(6)), "2: basic_auth_users: prometheus: a bcrypt cost of 15"},
      {users("$2x$10" + std::string(kHash).substr(6)), "2: basic_auth_users: prometheus: not a bcrypt hash"},
      {"basic_auth_users:\n  \"a:b\": " + std::string(kHash) + "\n", "2: basic_auth_users: \"a:b\": a user name"},
      {"basic_auth_users:\n  a: " + std::string(kHash) + "\n  a: " + kHash + "\n", "3: \"a\" appears twice"},
      {"basic_auth_users:\n  - a\n", "2: basic_auth_users must be a mapping"},
      {"basic_auth_users:\n  a: [b]\n", "2: basic_auth_users: a must be a text"},
      {"- tls_server_config\n", "1: the file must be a mapping"},
      {"just text\n", "1: the file must be a mapping"},
      {"basic_auth_users: [a, b\n", "2: not YAML"},
      {"a: b: c\n", "1: not YAML"},
      {"\t- x\n", "1: not YAML"},
      {"basic_auth_users: ~\n---\nbasic_auth_users: ~\n", "2: a second document"},
  };
  for (const auto& c : cases) {
    WebConfig config;
    const std::string error = tavd::metrics::parse_web_config(c.text, "/etc/tav", config);
    EXPECT_TRUE(error.starts_with(c.error)) << c.text << "\ngave: " << error;
  }
}

// The password of each user, no other; an unknown user and a password with a NUL are
// refused; a configuration without users lets no one in by password.
TEST(WebConfig, ChecksPasswordsWithBcrypt) {
  WebConfig config;
  ASSERT_EQ(tavd::metrics::parse_web_config("basic_auth_users:\n  alice: " + std::string(kHash) + "\n  bob: '$2y$" +
                                                std::string(kOtherHash).substr(4) + "'\n",
                                            "", config),
            "");
  struct Case {
    const char* user;
    std::string password;
    bool matches;
  } cases[] = {
      {"alice", "scrape-secret", true},
      {"bob", "other", true},  // a $2y$ hash
      {"alice", "other", false},
      {"bob", "scrape-secret", false},
      {"alice", "scrape-secre", false},
      {"alice", "scrape-secret ", false},
      {"alice", "", false},
      {"Alice", "scrape-secret", false},
      {"carol", "scrape-secret", false},
      {"", "", false},
      {"alice", std::string("scrape-secret\0x", 15), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tavd::metrics::password_matches(config, c.user, c.password), c.matches) << c.user << " " << c.password;
  EXPECT_FALSE(tavd::metrics::password_matches(WebConfig{}, "alice", "scrape-secret"));
}

}  // namespace
