// The texts that open files are read from. A read handler gives a whole report at
// position 0 only, so each open file is served from one snapshot of its text, as the
// kernel's seq_file layer would serve it. A snapshot holds just its text, copied by the
// handler straight into a buffer of its size (user_capture.h); opens of a file whose text
// is the same as that of its latest snapshot share it; the memory held by snapshots is
// bounded, and an open past the bound is refused; a quarter of it is kept for root.
// Between opens each file keeps one released buffer for its next text (the largest of its
// latest, never above the room the longest text may need), so that reading the reports
// over and over, one after another, maps and faults no fresh memory; nothing else
// outlives the last open file.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "host/proc.h"
#include "linux_host/defaults.h"
#include "user_capture.h"

namespace linux_host {

class Snapshots;
class Snapshot;

// What a file keeps between its opens: its latest snapshot, shared while the text stays
// the same, and a released buffer for its next text.
struct KeptTexts {
  std::weak_ptr<const Snapshot> latest;
  TextBuffer spare;
};

// One file's text at one moment. It gives its bytes back to the bound when the last open
// file reading it is released.
class Snapshot {
 public:
  Snapshot(Snapshots& owner, KeptTexts& kept, TextBuffer text);
  ~Snapshot();
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;

  std::string_view text() const { return {text_.bytes.get(), text_.size}; }
  // What it counts against the bound.
  static size_t cost_of(size_t length) { return length + sizeof(Snapshot); }
  size_t cost() const { return cost_of(text_.size); }

 private:
  Snapshots& owner_;
  KeptTexts& kept_;  // its file's, where its buffer goes back
  TextBuffer text_;
};

struct Taken {
  long status = 0;  // the text's length, or the handler's negative error number
  std::shared_ptr<const Snapshot> snapshot;  // when status >= 0
  bool refused = false;  // by the bound, or for want of memory: no handler error
};

class Snapshots {
 public:
  // room: what the longest text may need while the handler writes it; bound: the most
  // memory that the snapshots of open files may hold together.
  void configure(size_t room, size_t bound);

  // Reads the file as the kernel's read loop would, up to its end, as a process of that
  // uid. Shares the latest snapshot of the path when the text is unchanged.
  Taken take(const std::string& path, file* f, unsigned uid);

  size_t held() const;

 private:
  friend class Snapshot;
  void release(KeptTexts& kept, size_t cost, TextBuffer buffer);
  Taken take_text(const std::string& path, file* f, unsigned uid);
  TextBuffer spare_buffer(KeptTexts& kept);
  void spare(KeptTexts& kept, TextBuffer buffer);
  Taken keep(const std::string& path, KeptTexts& kept, TextBuffer text, unsigned uid);
  size_t allowed_for(unsigned uid) const;
  void note_refusal(const std::string& path, const std::string& why);

  mutable std::mutex mutex_;
  size_t room_ = linux_host::kDefaultSnapshotRoom;
  size_t bound_ = linux_host::mib(linux_host::kDefaultSnapshotMemoryMib);
  size_t held_ = 0;
  size_t peak_held_ = 0;  // the most held at once since the heap was last trimmed
  size_t live_ = 0;
  std::shared_ptr<const UserWindow> window_;  // the handlers' buffer, `room_` long
  // One a file that was opened: never removed, so that the snapshots hold on to theirs.
  std::map<std::string, KeptTexts, std::less<>> kept_;
  ulong last_refusal_log_ = 0;
  bool refusal_logged_ = false;
  unsigned refusals_unlogged_ = 0;
};

}  // namespace linux_host
