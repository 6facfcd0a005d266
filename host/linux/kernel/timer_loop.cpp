#include "timer_loop.h"

#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "host/log.h"
#include "host/timer.h"
#include "linux_host.h"

namespace linux_host {

namespace {

thread_local bool tick_held = false;
thread_local ulong held_tick = 0;

long monotonic_us() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000L + ts.tv_nsec / 1000;
}

}  // namespace

ulong monotonic_ticks() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<ulong>(ts.tv_sec) * 1000UL + static_cast<ulong>(ts.tv_nsec) / 1000000UL;
}

HeldTick::HeldTick() {
  held_tick = monotonic_ticks();
  tick_held = true;
}

HeldTick::~HeldTick() { tick_held = false; }

std::string TimerLoop::start() {
  stop_.clear();
  timerfd_.reset(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
  epoll_.reset(epoll_create1(EPOLL_CLOEXEC));
  if (!timerfd_ || !epoll_) return std::string("timer loop: ") + std::strerror(errno);
  for (int fd : {timerfd_.get(), stop_.fd()}) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &ev) != 0)
      return std::string("timer loop: ") + std::strerror(errno);
  }
  set_wakeup();
  thread_ = std::thread([this] { run(); });
  return {};
}

void TimerLoop::stop() {
  if (!thread_.joinable()) return;
  stop_.raise();
  thread_.join();
}

int TimerLoop::arm(timer_list* t, ulong expires) {
  const int was_pending = timers_.arm(t, expires, monotonic_ticks());
  set_wakeup();
  return was_pending;
}

int TimerLoop::cancel(timer_list* t) {
  const int was_pending = timers_.cancel(t);
  if (was_pending) set_wakeup();
  return was_pending;
}

int TimerLoop::cancel_sync(timer_list* t) {
  const int was_pending = cancel(t);
  timers_.wait_not_running(t);
  return was_pending;
}

// The timerfd fires at the start of the earliest pending tick; without timers it is off.
void TimerLoop::set_wakeup() {
  std::lock_guard guard(wakeup_mutex_);
  if (!timerfd_) return;
  itimerspec when{};
  if (auto next = timers_.next_fire_at()) {
    when.it_value.tv_sec = static_cast<time_t>(*next / 1000);
    when.it_value.tv_nsec = static_cast<long>(*next % 1000) * 1000000L;
    if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
  }
  timerfd_settime(timerfd_.get(), TFD_TIMER_ABSTIME, &when, nullptr);
}

void TimerLoop::run() {
  for (;;) {
    epoll_event events[2];
    const int n = epoll_wait(epoll_.get(), events, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      printk("<3>host: timer loop stopped: epoll_wait: %s\n", std::strerror(errno));
      return;
    }
    if (stop_.raised()) return;
    std::uint64_t expirations = 0;
    [[maybe_unused]] ssize_t r = read(timerfd_.get(), &expirations, sizeof expirations);
    run_due_timers();
    set_wakeup();
  }
}

// One pass: the timers due at the pass's tick, in expiry order. A callback that arms a
// timer for now or earlier gets the next tick, so it runs in the next pass, not this one.
void TimerLoop::run_due_timers() {
  ModuleContext context;
  const ulong now = monotonic_ticks();
  bool first = true;
  ulong fire_at = 0;
  while (timer_list* t = timers_.take_due(now, &fire_at)) {
    if (first) note_lateness(fire_at);
    first = false;
    t->function(t->data);
    timers_.finished(t);
  }
  if (!first) passes_.fetch_add(1);
}

void TimerLoop::note_lateness(ulong due_tick) {
  const long late = monotonic_us() - static_cast<long>(due_tick) * 1000L;
  long seen = late_max_us_.load();
  while (late > seen && !late_max_us_.compare_exchange_weak(seen, late)) {
  }
}

}  // namespace linux_host

ulong host_jiffies() {
  return linux_host::tick_held ? linux_host::held_tick : linux_host::monotonic_ticks();
}

void init_timer(timer_list* timer) {
  timer->pending = false;
  timer->fire_at = 0;
}

int mod_timer(timer_list* timer, ulong expires) {
  return linux_host::instance().timers.arm(timer, expires);
}

int del_timer(timer_list* timer) { return linux_host::instance().timers.cancel(timer); }

int del_timer_sync(timer_list* timer) { return linux_host::instance().timers.cancel_sync(timer); }

int timer_pending(const timer_list* timer) {
  return linux_host::instance().timers.pending(timer) ? 1 : 0;
}
