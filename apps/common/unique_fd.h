// An owned file descriptor, closed when it goes: the host's own, which needs no linking.
#pragma once

#include "linux_host/file_descriptor.h"

namespace tav_control {

using UniqueFd = linux_host::FileDescriptor;

}  // namespace tav_control
