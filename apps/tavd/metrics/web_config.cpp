#include "web_config.h"

#include <crypt.h>
#include <yaml.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>

namespace tavd::metrics {

namespace {

// Above this cost one check would keep the server from every other scrape for seconds.
constexpr int kHighestCost = 14;

struct Parser {
  yaml_parser_t parser{};
  Parser() { yaml_parser_initialize(&parser); }
  ~Parser() { yaml_parser_delete(&parser); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
};

struct Document {
  yaml_document_t document{};
  bool loaded = false;
  ~Document() {
    if (loaded) yaml_document_delete(&document);
  }
};

// A walk over one loaded document; the first fault found is kept as "LINE: message".
class Reader {
 public:
  Reader(yaml_document_t& document, std::string directory) : document_(document), directory_(std::move(directory)) {}

  std::string read(WebConfig& out) {
    const yaml_node_t* root = yaml_document_get_root_node(&document_);
    if (!root || is_null(root)) return {};
    each_pair(root, "the file", [&](std::string_view key, const yaml_node_t* value) {
      if (key == "tls_server_config")
        read_tls(value, out);
      else if (key == "basic_auth_users")
        read_users(value, out);
      else
        refuse(value, "\"" + std::string(key) +
                          "\" is not a key tavd takes (it takes tls_server_config and basic_auth_users)");
    });
    return error_;
  }

 private:
  static std::string text(const yaml_node_t* node) {
    return {reinterpret_cast<const char*>(node->data.scalar.value), node->data.scalar.length};
  }
  static bool is_null(const yaml_node_t* node) {
    if (node->type != YAML_SCALAR_NODE || node->data.scalar.style != YAML_PLAIN_SCALAR_STYLE) return false;
    const std::string value = text(node);
    return value.empty() || value == "~" || value == "null" || value == "Null" || value == "NULL";
  }
  const yaml_node_t* node(int index) { return yaml_document_get_node(&document_, index); }

  void refuse(const yaml_node_t* at, const std::string& message) {
    if (error_.empty()) error_ = std::to_string(at->start_mark.line + 1) + ": " + message;
  }

  // A plain text without NUL bytes, or nothing (and the fault kept).
  std::optional<std::string> scalar(const yaml_node_t* at, const std::string& what) {
    if (at->type != YAML_SCALAR_NODE) {
      refuse(at, what + " must be a text");
      return std::nullopt;
    }
    std::string value = text(at);
    if (value.empty() || value.find('\0') != std::string::npos) {
      refuse(at, what + " must be a text without NUL bytes, not empty");
      return std::nullopt;
    }
    return value;
  }

  // Calls visit(key, value) for each pair of a mapping, each key once.
  template <typename Visit>
  void each_pair(const yaml_node_t* map, const std::string& what, Visit visit) {
    if (map->type != YAML_MAPPING_NODE) return refuse(map, what + " must be a mapping of keys to values");
    std::vector<std::string> seen;
    for (const yaml_node_pair_t* pair = map->data.mapping.pairs.start; pair < map->data.mapping.pairs.top; ++pair) {
      const yaml_node_t* key = node(pair->key);
      const yaml_node_t* value = node(pair->value);
      if (!key || !value) return refuse(map, what + " is broken");
      const std::optional<std::string> name = scalar(key, "a key of " + what);
      if (!name) return;
      if (std::find(seen.begin(), seen.end(), *name) != seen.end())
        return refuse(key, "\"" + *name + "\" appears twice in " + what);
      seen.push_back(*name);
      visit(*name, value);
      if (!error_.empty()) return;
    }
  }

  std::string path(const std::string& name) const {
    return name.front() == '/' || directory_.empty() ? name : directory_ + "/" + name;
  }

  void read_tls(const yaml_node_t* map, WebConfig& out) {
    if (is_null(map)) return;
    each_pair(map, "tls_server_config", [&](std::string_view key, const yaml_node_t* value) {
      std::string* file = key == "cert_file" ? &out.cert_file : key == "key_file" ? &out.key_file : nullptr;
      if (!file)
        return refuse(value, "tls_server_config: \"" + std::string(key) +
                                 "\" is not a key tavd takes (it takes cert_file and key_file)");
      if (auto name = scalar(value, "tls_server_config: " + std::string(key))) *file = path(*name);
    });
    if (error_.empty() && (out.cert_file.empty() || out.key_file.empty()))
      refuse(map, "tls_server_config needs both cert_file and key_file");
  }

  void read_users(const yaml_node_t* map, WebConfig& out) {
    if (is_null(map)) return;
    each_pair(map, "basic_auth_users", [&](std::string_view user, const yaml_node_t* value) {
      if (user.find(':') != std::string_view::npos)
        return refuse(value, "basic_auth_users: \"" + std::string(user) + "\": a user name cannot hold a colon");
      const std::optional<std::string> hash = scalar(value, "basic_auth_users: " + std::string(user));
      if (!hash) return;
      if (std::string why = bcrypt_fault(*hash); !why.empty())
        return refuse(value, "basic_auth_users: " + std::string(user) + ": " + why);
      out.users.emplace_back(user, *hash);
    });
  }

  // "$2a$", "$2b$" or "$2y$", a cost of two digits, "$", 53 characters of bcrypt's base64.
  static std::string bcrypt_fault(const std::string& hash) {
    const bool prefix = hash.size() > 4 && hash.compare(0, 2, "$2") == 0 &&
                        (hash[2] == 'a' || hash[2] == 'b' || hash[2] == 'y') && hash[3] == '$';
    if (!prefix) return "not a bcrypt hash (\"$2b$\", \"$2y$\" or \"$2a$\" and a cost, as htpasswd -B writes it)";
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    auto base64 = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '/'; };
    if (hash.size() != 60 || !digit(hash[4]) || !digit(hash[5]) || hash[6] != '$' ||
        !std::all_of(hash.begin() + 7, hash.end(), base64))
      return "not a whole bcrypt hash (60 characters)";
    const int cost = (hash[4] - '0') * 10 + (hash[5] - '0');
    if (cost < 4 || cost > kHighestCost)
      return "a bcrypt cost of " + std::to_string(cost) + "; tavd takes 4 to " + std::to_string(kHighestCost);
    return {};
  }

  yaml_document_t& document_;
  std::string directory_;
  std::string error_;
};

bool same_bytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char differ = 0;
  for (size_t i = 0; i < a.size(); ++i) differ |= static_cast<unsigned char>(a[i] ^ b[i]);
  return differ == 0;
}

}  // namespace

std::string parse_web_config(std::string_view text, const std::string& directory, WebConfig& out) {
  out = WebConfig{};
  Parser p;
  yaml_parser_set_input_string(&p.parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  auto load = [&](Document& d) {
    d.loaded = yaml_parser_load(&p.parser, &d.document) != 0;
    if (d.loaded) return std::string();
    return std::to_string(p.parser.problem_mark.line + 1) + ": not YAML: " +
           (p.parser.problem ? p.parser.problem : "unreadable");
  };
  Document first;
  if (std::string error = load(first); !error.empty()) return error;
  Document second;
  if (std::string error = load(second); !error.empty()) return error;
  if (yaml_document_get_root_node(&second.document))
    return std::to_string(second.document.start_mark.line + 1) + ": a second document; the file holds one";
  return Reader(first.document, directory).read(out);
}

bool password_matches(const WebConfig& config, std::string_view user, std::string_view password) {
  if (config.users.empty()) return false;
  const auto known = std::find_if(config.users.begin(), config.users.end(),
                                  [&](const auto& u) { return same_bytes(u.first, user); });
  const std::string& hash = known == config.users.end() ? config.users.front().second : known->second;
  const std::string phrase(password);
  if (phrase.find('\0') != std::string::npos) return false;
  auto data = std::make_unique<crypt_data>();
  const char* made = crypt_rn(phrase.c_str(), hash.c_str(), data.get(), sizeof(crypt_data));
  return made && same_bytes(made, hash) && known != config.users.end();
}

}  // namespace tavd::metrics
