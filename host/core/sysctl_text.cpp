// The string handlers of sysctl rows, shared by both hosts.
#include <cerrno>
#include <algorithm>
#include <cstring>
#include <string>

#include "host/proc.h"
#include "host/uaccess.h"

namespace {

size_t text_length(const ctl_table* table) {
  return strnlen(static_cast<const char*>(table->data), static_cast<size_t>(table->maxlen));
}

// Stores `count` bytes as the row's text, cut to maxlen - 1 characters, NUL-terminated.
void store_text(ctl_table* table, const char* bytes, size_t count) {
  const size_t room = static_cast<size_t>(table->maxlen) - 1;
  if (count > room) count = room;
  char* data = static_cast<char*>(table->data);
  std::memcpy(data, bytes, count);
  data[count] = '\0';
}

// Fetches a write into private memory first, so a failed copy leaves the row unchanged.
bool fetch(std::string& into, const void* from, size_t count) {
  into.assign(count, '\0');
  return copy_from_user(into.data(), from, count) == 0;
}

int write_string(ctl_table* table, const void* buffer, size_t* lenp, loff_t* ppos) {
  // Only the first maxlen - 1 bytes can be kept; the text ends at a NUL or a line feed.
  const size_t wanted = std::min(*lenp, static_cast<size_t>(table->maxlen) - 1);
  std::string bytes;
  if (!fetch(bytes, buffer, wanted)) return -EFAULT;
  const size_t end = bytes.find_first_of(std::string_view("\0\n", 2));
  store_text(table, bytes.data(), end == std::string::npos ? bytes.size() : end);
  *ppos += static_cast<loff_t>(*lenp);
  return 0;
}

int read_string(ctl_table* table, void* buffer, size_t* lenp, loff_t* ppos) {
  std::string text(static_cast<const char*>(table->data), text_length(table));
  text += '\n';
  if (text.size() > *lenp) text.resize(*lenp);
  if (copy_to_user(buffer, text.data(), text.size()) != 0) return -EFAULT;
  *lenp = text.size();
  *ppos += static_cast<loff_t>(text.size());
  return 0;
}

}  // namespace

int proc_dostring(ctl_table* table, int write, file*, void* buffer, size_t* lenp, loff_t* ppos) {
  if (!table->data || table->maxlen <= 0 || *lenp == 0 || (*ppos != 0 && !write)) {
    *lenp = 0;
    return 0;
  }
  return write ? write_string(table, buffer, lenp, ppos) : read_string(table, buffer, lenp, ppos);
}

int sysctl_string(ctl_table* table, int*, int, void* oldval, size_t* oldlenp, void* newval,
                  size_t newlen) {
  if (!table->data || table->maxlen <= 0) return -ENOTDIR;
  if (oldval && oldlenp) {
    size_t room = 0;
    if (copy_from_user(&room, oldlenp, sizeof room) != 0) return -EFAULT;
    if (room > 0) {
      const size_t given = std::min(text_length(table), room - 1);
      std::string text(static_cast<const char*>(table->data), given);
      text += '\0';
      if (copy_to_user(oldval, text.data(), text.size()) != 0) return -EFAULT;
      if (copy_to_user(oldlenp, &given, sizeof given) != 0) return -EFAULT;
    }
  }
  if (newval && newlen) {
    std::string bytes;
    if (!fetch(bytes, newval, std::min(newlen, static_cast<size_t>(table->maxlen)))) return -EFAULT;
    store_text(table, bytes.data(), bytes.size());
  }
  return 0;
}
