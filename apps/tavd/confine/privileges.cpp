#include "privileges.h"

#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tavd {

namespace {

std::string failure(const std::string& what) { return what + ": " + std::strerror(errno); }

// capget and capset have no C library wrapper.
bool get_capabilities(__user_cap_data_struct (&data)[_LINUX_CAPABILITY_U32S_3]) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return syscall(SYS_capget, &header, data) == 0;
}

bool set_capabilities(const __user_cap_data_struct (&data)[_LINUX_CAPABILITY_U32S_3]) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return syscall(SYS_capset, &header, data) == 0;
}

bool no_capability_left() {
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (!get_capabilities(data)) return false;
  for (const auto& word : data)
    if (word.effective != 0 || word.permitted != 0 || word.inheritable != 0) return false;
  return true;  // the ambient set is within the permitted one
}

bool ids_are(const DaemonUser& user) {
  uid_t ruid = 0, euid = 0, suid = 0;
  gid_t rgid = 0, egid = 0, sgid = 0;
  if (getresuid(&ruid, &euid, &suid) != 0 || getresgid(&rgid, &egid, &sgid) != 0) return false;
  return ruid == user.uid && euid == user.uid && suid == user.uid && rgid == user.gid && egid == user.gid &&
         sgid == user.gid && getgroups(0, nullptr) == 0;
}

}  // namespace

bool started_as_root() { return geteuid() == 0; }

std::string find_daemon_user(const std::string& name, DaemonUser& user) {
  long room = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(room > 0 ? static_cast<size_t>(room) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  const int error = getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
  if (!found)
    return "user " + name + (error ? std::string(": ") + std::strerror(error) : " does not exist") +
           " (--user names the system user that tavd drops to)";
  if (entry.pw_uid == 0) return "--user " + name + " is root: nothing would be dropped";
  user = {name, entry.pw_uid, entry.pw_gid};
  return {};
}

std::string clear_bounding_set() {
  for (int cap = 0; prctl(PR_CAPBSET_READ, cap, 0, 0, 0) >= 0; ++cap)
    if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0)
      return failure("emptying the capability bounding set (needs CAP_SETPCAP)");
  return {};
}

std::string keep_only_capability(int capability) {
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (capability >= 0) {
    const unsigned bit = 1u << (capability % 32);
    data[capability / 32].effective = bit;
    data[capability / 32].permitted = bit;
  }
  if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 || !set_capabilities(data))
    return failure("dropping the privileged part's capabilities");
  return {};
}

// The C library makes every thread take the new IDs; the kernel clears the capabilities
// of a thread whose user IDs all leave root.
std::string drop_to(const DaemonUser& user) {
  if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0) return failure("clearing ambient capabilities");
  if (setgroups(0, nullptr) != 0) return failure("dropping the supplementary groups");
  if (setresgid(user.gid, user.gid, user.gid) != 0) return failure("becoming group " + std::to_string(user.gid));
  if (setresuid(user.uid, user.uid, user.uid) != 0) return failure("becoming user " + user.name);
  if (!ids_are(user)) return "the IDs of user " + user.name + " did not take";
  if (setresuid(0, 0, 0) == 0 || setresgid(0, 0, 0) == 0) return "root could be taken back after the drop";
  if (!no_capability_left()) return "capabilities left after the drop to " + user.name;
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return failure("setting no_new_privs");
#if defined(TAVD_SANITIZER_SYSCALLS)
  // The leak check at exit stops the threads with ptrace from a task of its own, which the
  // kernel refuses on a process made undumpable by the change of user. Sanitizer builds
  // only: a release build stays undumpable.
  prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
#endif
  return {};
}

}  // namespace tavd
