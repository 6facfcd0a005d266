#include "core/proc_registry.h"

#include <cerrno>
#include <deque>

namespace host {

namespace {

constexpr int kMaxLinkHops = 8;
constexpr unsigned kDirectoryMode = S_IFDIR | 0555;
constexpr unsigned kLinkMode = S_IFLNK | 0777;

std::deque<std::string> split(std::string_view path) {
  std::deque<std::string> parts;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty()) parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

// The part of an absolute /proc path after "/proc", or nothing for another path.
std::optional<std::string_view> below_proc(std::string_view path) {
  constexpr std::string_view kRoot = "/proc";
  if (!path.starts_with(kRoot)) return std::nullopt;
  path.remove_prefix(kRoot.size());
  if (!path.empty() && path.front() != '/') return std::nullopt;
  return path;
}

bool is_table_end(const ctl_table* row) { return row->ctl_name == 0 && row->procname == nullptr; }

}  // namespace

bool may_access(unsigned mode, unsigned uid, Access access) {
  const unsigned bits = uid == 0 ? (mode >> 6) & 7 : mode & 7;
  return (bits & (access == Access::read ? 4u : 2u)) != 0;
}

// ---------------------------------------------------------------------------------------
// The proc tree.

struct ProcRegistry::Node {
  Node(std::string_view entry_name, unsigned entry_mode, Node* up)
      : name(entry_name), mode(entry_mode), parent(up) {
    entry.name = name.c_str();
    entry.mode = entry_mode;
  }
  bool is_dir() const { return S_ISDIR(mode); }
  bool is_link() const { return S_ISLNK(mode); }
  Node* child(std::string_view child_name) const {
    for (const auto& c : children)
      if (c->name == child_name) return c.get();
    return nullptr;
  }
  const Node* holding(const proc_dir_entry* e) const {
    if (&entry == e) return this;
    for (const auto& c : children)
      if (const Node* found = c->holding(e)) return found;
    return nullptr;
  }
  bool busy() const {
    if (users > 0) return true;
    for (const auto& c : children)
      if (c->busy()) return true;
    return false;
  }
  ProcEntryInfo info() const { return {name, mode, target}; }

  std::string name;
  unsigned mode;
  std::string target;
  Node* parent;
  std::vector<std::unique_ptr<Node>> children;
  proc_dir_entry entry;
  int users = 0;
};

// ---------------------------------------------------------------------------------------
// The sysctl tables: the rows of one directory level may come from several registrations.

namespace {

struct TableLevel {
  ctl_table_header* header;
  ctl_table* rows;
};

struct SysHit {
  int error = 0;
  bool directory = false;
  std::vector<TableLevel> level;  // a directory's tables
  ctl_table_header* header = nullptr;
  ctl_table* row = nullptr;  // a setting, or the first row naming a directory
};

template <class Match>
SysHit descend(std::vector<TableLevel> level, size_t count, Match match_at) {
  SysHit hit{.directory = true, .level = std::move(level)};
  for (size_t i = 0; i < count; ++i) {
    std::vector<TableLevel> next;
    ctl_table_header* leaf_header = nullptr;
    ctl_table* leaf = nullptr;
    ctl_table* first = nullptr;
    for (const TableLevel& t : hit.level) {
      for (ctl_table* row = t.rows; !is_table_end(row); ++row) {
        if (!match_at(i, row)) continue;
        if (!first) first = row;
        if (row->child) {
          next.push_back({t.header, row->child});
        } else if (!leaf) {
          leaf_header = t.header;
          leaf = row;
        }
      }
    }
    if (!first) return {.error = -ENOENT};
    const bool last = i + 1 == count;
    if (!next.empty()) {
      hit = {.directory = true, .level = std::move(next), .row = first};
    } else if (!last) {
      return {.error = -ENOTDIR};
    } else {
      hit = {.directory = false, .header = leaf_header, .row = leaf};
    }
  }
  return hit;
}

std::vector<TableLevel> top_level(const std::vector<std::unique_ptr<ctl_table_header>>& tables) {
  std::vector<TableLevel> level;
  for (const auto& h : tables) level.push_back({h.get(), h->table});
  return level;
}

std::vector<ProcEntryInfo> list_level(const std::vector<TableLevel>& level) {
  std::vector<ProcEntryInfo> out;
  for (const TableLevel& t : level) {
    for (const ctl_table* row = t.rows; !is_table_end(row); ++row) {
      if (!row->procname) continue;
      bool seen = false;
      for (const auto& e : out) seen = seen || e.name == row->procname;
      if (seen) continue;
      const unsigned type = row->child ? S_IFDIR : S_IFREG;
      out.push_back({row->procname, type | (row->mode & 07777), {}});
    }
  }
  return out;
}

}  // namespace

// Where a path leads: a proc entry, or a place under /proc/sys.
struct ProcRegistry::Target {
  int error = 0;
  Node* node = nullptr;
  bool in_sys = false;
  std::vector<std::string> sys_path;
};

ProcRegistry::ProcRegistry() : root_(std::make_unique<Node>("proc", kDirectoryMode, nullptr)) {
  root_->children.push_back(std::make_unique<Node>("net", kDirectoryMode, root_.get()));
  net_ = root_->children.back().get();
}

ProcRegistry::~ProcRegistry() = default;

proc_dir_entry* ProcRegistry::net_directory() { return &net_->entry; }

ProcRegistry::Target ProcRegistry::find(std::string_view path, bool follow_last) const {
  const auto below = below_proc(path);
  if (!below) return {.error = -ENOENT};
  std::deque<std::string> parts = split(*below);
  Target t{.node = root_.get()};
  int hops = 0;
  while (!parts.empty()) {
    const std::string part = std::move(parts.front());
    parts.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      if (t.in_sys && !t.sys_path.empty()) {
        t.sys_path.pop_back();
      } else if (t.in_sys) {
        t.in_sys = false;
      } else if (t.node->parent) {
        t.node = t.node->parent;
      }
      continue;
    }
    if (t.in_sys) {
      t.sys_path.push_back(part);
      continue;
    }
    if (!t.node->is_dir()) return {.error = -ENOTDIR};
    if (t.node == root_.get() && part == "sys") {
      t.in_sys = true;
      continue;
    }
    Node* next = t.node->child(part);
    if (!next) return {.error = -ENOENT};
    if (next->is_link() && (follow_last || !parts.empty())) {
      if (++hops > kMaxLinkHops) return {.error = -ELOOP};
      std::string_view link = next->target;
      if (link.starts_with('/')) {
        const auto target_below = below_proc(link);
        if (!target_below) return {.error = -ENOENT};
        link = *target_below;
        t.node = root_.get();
      }
      std::deque<std::string> more = split(link);
      parts.insert(parts.begin(), more.begin(), more.end());
      continue;
    }
    t.node = next;
  }
  if (t.in_sys) t.node = nullptr;
  return t;
}

namespace {

SysHit find_sys(const std::vector<std::unique_ptr<ctl_table_header>>& tables,
                const std::vector<std::string>& path) {
  return descend(top_level(tables), path.size(), [&](size_t i, const ctl_table* row) {
    return row->procname && path[i] == row->procname;
  });
}

}  // namespace

std::optional<ProcEntryInfo> ProcRegistry::lookup(std::string_view path) const {
  std::lock_guard lock(mutex_);
  const Target t = find(path, false);
  if (t.error) return std::nullopt;
  if (t.node) return t.node->info();
  if (t.sys_path.empty()) return ProcEntryInfo{"sys", kDirectoryMode, {}};
  const SysHit hit = find_sys(tables_, t.sys_path);
  if (hit.error) return std::nullopt;
  const unsigned type = hit.directory ? S_IFDIR : S_IFREG;
  return ProcEntryInfo{t.sys_path.back(), type | (hit.row->mode & 07777), {}};
}

std::optional<std::vector<ProcEntryInfo>> ProcRegistry::list_dir(std::string_view path) const {
  std::lock_guard lock(mutex_);
  const Target t = find(path, true);
  if (t.error) return std::nullopt;
  if (t.node) {
    if (!t.node->is_dir()) return std::nullopt;
    std::vector<ProcEntryInfo> out;
    for (const auto& c : t.node->children) out.push_back(c->info());
    if (t.node == root_.get()) out.push_back({"sys", kDirectoryMode, {}});
    return out;
  }
  const SysHit hit = find_sys(tables_, t.sys_path);
  if (hit.error || !hit.directory) return std::nullopt;
  return list_level(hit.level);
}

std::optional<std::string> ProcRegistry::resolve(std::string_view path) const {
  std::lock_guard lock(mutex_);
  const Target t = find(path, true);
  if (t.error) return std::nullopt;
  std::string out;
  if (t.node) {
    for (const Node* n = t.node; n->parent; n = n->parent) out = "/" + n->name + out;
  } else {
    out = "/sys";
    for (const auto& part : t.sys_path) out += "/" + part;
  }
  return "/proc" + out;
}

// ---------------------------------------------------------------------------------------
// Calls into handlers: counted, and made without the registry's lock.

namespace {

template <class Call>
long call_unlocked(std::unique_lock<std::mutex>& lock, std::condition_variable& idle,
                   int& users, Call call) {
  ++users;
  lock.unlock();
  const long result = call();
  lock.lock();
  --users;
  idle.notify_all();
  return result;
}

}  // namespace

long ProcRegistry::read(std::string_view path, file* f, std::span<char> buf, loff_t* pos,
                        unsigned uid) {
  return transfer(path, Access::read, uid, f, buf.data(), buf.size(), pos);
}

long ProcRegistry::write(std::string_view path, file* f, std::span<const char> data,
                         loff_t* pos, unsigned uid) {
  return transfer(path, Access::write, uid, f, const_cast<char*>(data.data()), data.size(), pos);
}

long ProcRegistry::transfer(std::string_view path, Access access, unsigned uid, file* f,
                            char* buf, size_t len, loff_t* pos) {
  std::unique_lock lock(mutex_);
  const Target t = find(path, true);
  if (t.error) return t.error;
  if (t.node) {
    Node& node = *t.node;
    if (node.is_dir()) return -EISDIR;
    if (!may_access(node.mode, uid, access)) return -EACCES;
    const file_operations* fops = node.entry.proc_fops.load();
    if (access == Access::read) {
      if (!fops || !fops->read) return -EINVAL;
      return call_unlocked(lock, idle_, node.users, [&] { return fops->read(f, buf, len, pos); });
    }
    if (!fops || !fops->write) return -EINVAL;
    return call_unlocked(lock, idle_, node.users, [&] { return fops->write(f, buf, len, pos); });
  }
  const SysHit hit = find_sys(tables_, t.sys_path);
  if (hit.error) return hit.error;
  if (hit.directory) return -EISDIR;
  ctl_table* row = hit.row;
  if (!may_access(row->mode, uid, access)) return -EACCES;
  if (!row->proc_handler) return -EINVAL;
  const int write = access == Access::write ? 1 : 0;
  return call_unlocked(lock, idle_, hit.header->users, [&]() -> long {
    size_t count = len;
    const int rc = row->proc_handler(row, write, f, buf, &count, pos);
    return rc != 0 ? rc : static_cast<long>(count);
  });
}

long ProcRegistry::sysctl(std::span<const int> name, void* oldval, size_t* oldlenp,
                          const void* newval, size_t newlen, unsigned uid) {
  std::unique_lock lock(mutex_);
  if (name.empty()) return -ENOTDIR;
  const SysHit hit = descend(top_level(tables_), name.size(),
                             [&](size_t i, const ctl_table* row) { return row->ctl_name == name[i]; });
  if (hit.error || hit.directory) return -ENOTDIR;
  ctl_table* row = hit.row;
  if (oldval && !may_access(row->mode, uid, Access::read)) return -EPERM;
  if (newval && !may_access(row->mode, uid, Access::write)) return -EPERM;
  if (!row->strategy) return -EINVAL;
  std::vector<int> name_copy(name.begin(), name.end());
  return call_unlocked(lock, idle_, hit.header->users, [&]() -> long {
    const int rc = row->strategy(row, name_copy.data(), static_cast<int>(name_copy.size()), oldval,
                                 oldlenp, const_cast<void*>(newval), newlen);
    return rc < 0 ? rc : 0;
  });
}

// ---------------------------------------------------------------------------------------
// Building and taking apart.

ProcRegistry::Node* ProcRegistry::place(std::string_view name, proc_dir_entry* parent,
                                        std::string& last) {
  Node* dir = root_.get();
  if (parent) {
    dir = const_cast<Node*>(root_->holding(parent));
    if (!dir) return nullptr;
  }
  std::deque<std::string> parts = split(name);
  if (parts.empty()) return nullptr;
  last = parts.back();
  parts.pop_back();
  for (const auto& part : parts) {
    dir = dir->child(part);
    if (!dir || !dir->is_dir()) return nullptr;
  }
  return dir;
}

proc_dir_entry* ProcRegistry::add(std::string_view name, proc_dir_entry* parent, unsigned mode,
                                  std::string_view target) {
  std::lock_guard lock(mutex_);
  std::string last;
  Node* dir = place(name, parent, last);
  if (!dir || !dir->is_dir() || last == "." || last == "..") return nullptr;
  if (dir->child(last) || (dir == root_.get() && last == "sys")) return nullptr;
  auto node = std::make_unique<Node>(last, mode, dir);
  node->target = target;
  dir->children.push_back(std::move(node));
  return &dir->children.back()->entry;
}

proc_dir_entry* ProcRegistry::make_directory(std::string_view name, proc_dir_entry* parent) {
  return add(name, parent, kDirectoryMode, {});
}

proc_dir_entry* ProcRegistry::make_file(std::string_view name, mode_t mode,
                                        proc_dir_entry* parent) {
  if ((mode & S_IFMT) == 0) mode |= S_IFREG;
  if ((mode & 07777) == 0) mode |= 0444;
  return add(name, parent, mode, {});
}

proc_dir_entry* ProcRegistry::make_symlink(std::string_view name, proc_dir_entry* parent,
                                           std::string_view target) {
  return add(name, parent, kLinkMode, target);
}

void ProcRegistry::remove(std::string_view name, proc_dir_entry* parent) {
  std::unique_lock lock(mutex_);
  std::string last;
  Node* dir = place(name, parent, last);
  if (!dir) return;
  auto& siblings = dir->children;
  for (auto it = siblings.begin(); it != siblings.end(); ++it) {
    if ((*it)->name != last || it->get() == net_) continue;
    if (!(*it)->children.empty()) return;  // left in place: a forgotten entry stays visible
    std::unique_ptr<Node> gone = std::move(*it);
    siblings.erase(it);
    idle_.wait(lock, [&] { return !gone->busy(); });
    return;
  }
}

ctl_table_header* ProcRegistry::register_table(ctl_table* table) {
  if (!table) return nullptr;
  std::lock_guard lock(mutex_);
  tables_.push_back(std::make_unique<ctl_table_header>(ctl_table_header{table, 0}));
  return tables_.back().get();
}

void ProcRegistry::unregister_table(ctl_table_header* header) {
  std::unique_lock lock(mutex_);
  for (auto it = tables_.begin(); it != tables_.end(); ++it) {
    if (it->get() != header) continue;
    std::unique_ptr<ctl_table_header> gone = std::move(*it);
    tables_.erase(it);
    idle_.wait(lock, [&] { return gone->users == 0; });
    return;
  }
}

void ProcRegistry::clear() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] {
    if (root_->busy()) return false;
    for (const auto& h : tables_)
      if (h->users > 0) return false;
    return true;
  });
  std::erase_if(root_->children, [&](const auto& c) { return c.get() != net_; });
  net_->children.clear();
  tables_.clear();
}

ProcRegistry& proc_registry() {
  static ProcRegistry registry;
  return registry;
}

}  // namespace host

proc_dir_entry* const proc_net = host::proc_registry().net_directory();
