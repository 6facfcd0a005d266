// The reference of the report-read benchmark: a minimal FUSE server (libfuse's high-level
// API, its own loop, its defaults) that serves fixed bytes read from files at start.
//   fuse_reference [--direct-io] MOUNT FILE...   serves each FILE's bytes as MOUNT/<its base name>
// With --direct-io every read goes to the server, past the page cache, as it must for a
// server that gives each open its own text (tavd's reports): the read that finds the end
// is then a request too. Unmounts and ends on SIGTERM or SIGINT.
#define FUSE_USE_VERSION 31
#include <fuse.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

namespace {

std::map<std::string, std::string>& files() {
  static std::map<std::string, std::string> all;
  return all;
}

const std::string* find(const char* path) {
  const auto it = files().find(path);
  return it == files().end() ? nullptr : &it->second;
}

int ref_getattr(const char* path, struct stat* st, fuse_file_info*) {
  std::memset(st, 0, sizeof *st);
  if (std::strcmp(path, "/") == 0) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
    return 0;
  }
  const std::string* text = find(path);
  if (!text) return -ENOENT;
  st->st_mode = S_IFREG | 0444;
  st->st_nlink = 1;
  st->st_size = static_cast<off_t>(text->size());
  return 0;
}

bool direct_io = false;

int ref_open(const char* path, fuse_file_info* fi) {
  fi->direct_io = direct_io;
  return find(path) ? 0 : -ENOENT;
}

int ref_read(const char* path, char* buf, size_t size, off_t offset, fuse_file_info*) {
  const std::string* text = find(path);
  if (!text) return -ENOENT;
  if (offset < 0 || static_cast<size_t>(offset) >= text->size()) return 0;
  const size_t n = std::min(size, text->size() - static_cast<size_t>(offset));
  std::memcpy(buf, text->data() + offset, n);
  return static_cast<int>(n);
}

}  // namespace

int main(int argc, char** argv) {
  char* const program = argv[0];
  if (argc > 1 && std::strcmp(argv[1], "--direct-io") == 0) {
    direct_io = true;
    --argc;
    ++argv;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: fuse_reference [--direct-io] MOUNT FILE...\n");
    return 2;
  }
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string path = argv[i];
    files()[path.substr(path.find_last_of('/'))] = bytes.str();
  }
  fuse_operations ops{};
  ops.getattr = ref_getattr;
  ops.open = ref_open;
  ops.read = ref_read;
  char* args[] = {program, const_cast<char*>("-f"), const_cast<char*>("-s"), argv[1]};
  return fuse_main(4, args, &ops, nullptr);
}
