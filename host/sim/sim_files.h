// The simulated host's proc and sysctl files.
#pragma once

namespace sim {

// Forgets every registered proc entry and sysctl table (part of reset()).
void reset_files();

}  // namespace sim
