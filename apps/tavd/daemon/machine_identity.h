// What this machine is, as the system says, for the settings file's "%P" (platform) and
// "%V" (software version) values.
#pragma once

#include <string>

namespace tavd {

struct MachineIdentity {
  // The DMI product name where the firmware gives a real one, else the device tree's model,
  // else "Linux" and the machine type ("Linux x86_64"); at most what the platform holds.
  std::string platform;
  // os-release's PRETTY_NAME and the kernel's release, as two lines of the version text
  // ("Debian GNU/Linux 12 (bookworm)!Linux 6.1.0-28-amd64").
  std::string software;
};

// Read once, at the first call (the settings file's first reading, before the privilege
// drop), and kept: none of it changes while the system runs.
const MachineIdentity& machine_identity();

}  // namespace tavd
