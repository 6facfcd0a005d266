// Placeholder until the proc and sysctl trees exist.
#include "sim_files.h"

#include "host/sim.h"

namespace sim {

void reset_files() {}

ReadResult read_file(std::string_view, loff_t, size_t, unsigned) { return {-ENOENT, {}}; }
long write_file(std::string_view, std::string_view, unsigned) { return -ENOENT; }
std::vector<DirEntry> list_dir(std::string_view) { return {}; }
bool path_exists(std::string_view) { return false; }

}  // namespace sim
