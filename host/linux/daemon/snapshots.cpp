#include "snapshots.h"

#include <malloc.h>

#include <cerrno>
#include <new>
#include <span>
#include <utility>

#include "../core/proc_registry.h"
#include "host/log.h"
#include "linux_host.h"
#include "timer_loop.h"

namespace linux_host {

namespace {

constexpr int kMaxReadCalls = 4096;
constexpr ulong kRefusalLogTicks = 10 * 1000;  // one line per 10 s at most
constexpr size_t kTrimWorthy = size_t{1} << 20;  // bytes held by snapshots at once

// Reads the file up to the end (a call that gives 0) into `room`. A handler that answers a
// whole report at position 0 and leaves the position alone has given everything in its
// first call. The byte count, or the handler's error when it gave nothing. The clock is
// read once: a report stands at one tick, however many entries tell their times.
long read_whole(const std::string& path, file* f, std::span<char> room, unsigned uid) {
  size_t total = 0;
  loff_t pos = 0;
  ModuleContext context;
  HeldTick tick;
  for (int call = 0; call < kMaxReadCalls && total < room.size(); ++call) {
    const loff_t before = pos;
    const long n = host::proc_registry().read(path, f, room.subspan(total), &pos, uid);
    if (n < 0 && total == 0) return n;
    if (n <= 0) break;
    total += std::min(static_cast<size_t>(n), room.size() - total);
    if (pos == before) break;
  }
  return static_cast<long>(total);
}

}  // namespace

Snapshot::Snapshot(Snapshots& owner, KeptTexts& kept, TextBuffer text)
    : owner_(owner), kept_(kept), text_(std::move(text)) {}

Snapshot::~Snapshot() { owner_.release(kept_, cost(), std::move(text_)); }

void Snapshots::configure(size_t room, size_t bound) {
  std::lock_guard guard(mutex_);
  room_ = room;
  bound_ = bound;
  window_.reset();
  for (auto& [path, kept] : kept_) kept.spare = {};
}

size_t Snapshots::held() const {
  std::lock_guard guard(mutex_);
  return held_;
}

Taken Snapshots::take(const std::string& path, file* f, unsigned uid) {
  try {
    return take_text(path, f, uid);
  } catch (const std::bad_alloc&) {
    try {
      note_refusal(path, "no memory for its text");
    } catch (const std::bad_alloc&) {
    }
    return {.status = -ENOMEM, .refused = true};
  }
}

Taken Snapshots::take_text(const std::string& path, file* f, unsigned uid) {
  // Held here: another take may put a fresh window in place of one whose addresses could
  // not be reserved.
  std::shared_ptr<const UserWindow> window;
  KeptTexts* kept = nullptr;
  {
    std::lock_guard guard(mutex_);
    if (!window_ || window_->addresses().empty()) window_ = std::make_shared<const UserWindow>(room_);
    window = window_;
    kept = &kept_[path];
  }
  if (window->addresses().empty()) {
    note_refusal(path, "no addresses for the room its handler needs");
    return {.status = -ENOMEM, .refused = true};
  }
  TextBuffer text = spare_buffer(*kept);
  long status = 0;
  {
    Capture capture(*window, text);
    status = read_whole(path, f, window->addresses(), uid);
    spare(*kept, capture.set_aside());
    if (capture.failed()) {
      note_refusal(path, "no memory for its text");
      return {.status = -ENOMEM, .refused = true};
    }
  }
  if (status < 0) {
    spare(*kept, std::move(text));
    return {.status = status};
  }
  text.size = std::min(text.size, static_cast<size_t>(status));
  return keep(path, *kept, std::move(text), uid);
}

TextBuffer Snapshots::spare_buffer(KeptTexts& kept) {
  std::lock_guard guard(mutex_);
  return std::exchange(kept.spare, TextBuffer{});
}

// The bigger buffer stays, so that the file's longest text read over and over finds its
// room; each file keeps its own, so that files of different lengths read in turn do too.
void Snapshots::spare(KeptTexts& kept, TextBuffer buffer) {
  std::lock_guard guard(mutex_);
  if (buffer.capacity > room_ || buffer.capacity <= kept.spare.capacity) return;
  kept.spare = std::move(buffer);
}

// Other users together may fill only three quarters of the bound: whoever holds many files
// open cannot keep root from reading, or tavctl's root from changing, what it needs.
size_t Snapshots::allowed_for(unsigned uid) const { return uid == 0 ? bound_ : bound_ - bound_ / 4; }

Taken Snapshots::keep(const std::string& path, KeptTexts& kept, TextBuffer text, unsigned uid) {
  std::shared_ptr<const Snapshot> latest;  // released after the lock, should it be the last
  std::unique_lock guard(mutex_);
  latest = kept.latest.lock();
  const long status = static_cast<long>(text.size);
  if (latest && latest->text() == std::string_view(text.bytes.get(), text.size)) {
    guard.unlock();
    spare(kept, std::move(text));
    return {.status = status, .snapshot = latest};
  }
  const size_t wanted = Snapshot::cost_of(text.size);
  const size_t allowed = allowed_for(uid);
  if (held_ + wanted > allowed) {
    const std::string why = "open files hold " + std::to_string(held_ / 1024) + " KiB of the " +
                            std::to_string(allowed / 1024) + " KiB allowed" + (uid ? " to users other than root" : "") +
                            ", its text needs " +
                            std::to_string(wanted / 1024 + 1) + " KiB";
    guard.unlock();
    note_refusal(path, why);
    return {.status = -EMFILE, .refused = true};
  }
  std::shared_ptr<const Snapshot> fresh;
  try {
    fresh = std::make_shared<const Snapshot>(*this, kept, std::move(text));
  } catch (const std::bad_alloc&) {
    guard.unlock();
    note_refusal(path, "no memory for its text");
    return {.status = -ENOMEM, .refused = true};
  }
  held_ += fresh->cost();
  peak_held_ = std::max(peak_held_, held_);
  ++live_;
  kept.latest = fresh;
  return {.status = status, .snapshot = std::move(fresh)};
}

// The last snapshot gone, the heap's free memory goes back to the system too (large texts
// are mapped blocks of their own, and go back as they are freed), when the snapshots held
// enough since the last time to be worth the walk; the spare buffers stay.
void Snapshots::release(KeptTexts& kept, size_t cost, TextBuffer buffer) {
  spare(kept, std::move(buffer));
  std::lock_guard guard(mutex_);
  held_ -= std::min(cost, held_);
  if (live_ == 0 || --live_ > 0 || peak_held_ < kTrimWorthy) return;
  peak_held_ = 0;
  malloc_trim(0);
}

void Snapshots::note_refusal(const std::string& path, const std::string& why) {
  std::unique_lock guard(mutex_);
  const ulong now = monotonic_ticks();
  if (refusal_logged_ && now - last_refusal_log_ < kRefusalLogTicks) {
    ++refusals_unlogged_;
    return;
  }
  const unsigned unlogged = refusals_unlogged_;
  refusal_logged_ = true;
  last_refusal_log_ = now;
  refusals_unlogged_ = 0;
  guard.unlock();
  printk("<4>host: an open of %s is refused: %s (%u more refused since the last such line)\n",
         path.c_str(), why.c_str(), unlogged);
}

}  // namespace linux_host
