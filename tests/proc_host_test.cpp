// The host's proc and sysctl trees on their own: the string handlers, path resolution,
// dispatch, and removal while a call is running.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "host/proc.h"
#include "host/sim.h"
#include "support/case_label.h"

namespace {

// ---------------------------------------------------------------------------------------
// proc_dostring and sysctl_string.

struct WriteCase {
  std::string written;
  loff_t start;
  std::string stored;
};

class DostringWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(DostringWrite, StoresUpToMaxlenMinusOneAndConsumesAll) {
  sim::reset();
  char data[8];
  std::memset(data, 'Z', sizeof data);
  ctl_table row{.ctl_name = 1, .procname = "x", .data = data, .maxlen = sizeof data};
  const auto& c = GetParam();
  std::string written = c.written;
  size_t len = written.size();
  loff_t pos = c.start;
  EXPECT_EQ(proc_dostring(&row, 1, nullptr, written.data(), &len, &pos), 0);
  EXPECT_EQ(len, c.written.size());
  EXPECT_EQ(pos, c.start + static_cast<loff_t>(c.written.size()));
  EXPECT_STREQ(data, c.stored.c_str());
}

INSTANTIATE_TEST_SUITE_P(Texts, DostringWrite,
                         ::testing::Values(WriteCase{"abc", 0, "abc"}, WriteCase{"abcdefghij", 0, "abcdefg"},
                                           WriteCase{"ab\ncd", 0, "ab"}, WriteCase{std::string("a\0b", 3), 0, "a"},
                                           WriteCase{"\n", 0, ""}, WriteCase{"later", 3, "later"}),
    [](const auto& info) { return tavtest::case_label(info.param.written, info.index); });

TEST(Dostring, EmptyWriteStoresNothing) {
  sim::reset();
  char data[8] = "old";
  ctl_table row{.ctl_name = 1, .procname = "x", .data = data, .maxlen = sizeof data};
  size_t len = 0;
  loff_t pos = 0;
  EXPECT_EQ(proc_dostring(&row, 1, nullptr, nullptr, &len, &pos), 0);
  EXPECT_STREQ(data, "old");
}

TEST(Dostring, ReadGivesTextAndLineFeedOnceFromPositionZero) {
  sim::reset();
  char data[8] = "abcdefg";  // full, no room to spare
  ctl_table row{.ctl_name = 1, .procname = "x", .data = data, .maxlen = sizeof data};
  char out[16] = {};
  size_t len = sizeof out;
  loff_t pos = 0;
  EXPECT_EQ(proc_dostring(&row, 0, nullptr, out, &len, &pos), 0);
  EXPECT_EQ(std::string(out, len), "abcdefg\n");
  EXPECT_EQ(pos, 8);
  len = sizeof out;
  EXPECT_EQ(proc_dostring(&row, 0, nullptr, out, &len, &pos), 0);
  EXPECT_EQ(len, 0u);
  len = 3;
  pos = 0;
  proc_dostring(&row, 0, nullptr, out, &len, &pos);
  EXPECT_EQ(std::string(out, len), "abc");
}

TEST(SysctlString, OldValueFitsTheCallersBufferAndNewValueIsCut) {
  sim::reset();
  char data[6] = "hello";
  ctl_table row{.ctl_name = 1, .procname = "x", .data = data, .maxlen = sizeof data};
  char old[4];
  std::memset(old, 'Z', sizeof old);
  size_t old_len = sizeof old;
  EXPECT_EQ(sysctl_string(&row, nullptr, 0, old, &old_len, nullptr, 0), 0);
  EXPECT_EQ(old_len, 3u);
  EXPECT_STREQ(old, "hel");
  char fresh[] = "abcdefghi";
  EXPECT_EQ(sysctl_string(&row, nullptr, 0, nullptr, nullptr, fresh, 9), 0);
  EXPECT_STREQ(data, "abcde");
  ctl_table empty{.ctl_name = 2, .procname = "y"};
  EXPECT_EQ(sysctl_string(&empty, nullptr, 0, nullptr, nullptr, fresh, 9), -ENOTDIR);
}

// ---------------------------------------------------------------------------------------
// Trees and dispatch.

std::atomic<int> reads{0};
ssize_t count_read(file*, char* buf, size_t len, loff_t*) {
  ++reads;
  if (len) buf[0] = 'r';
  return len ? 1 : 0;
}
const file_operations read_only_ops = {.read = count_read};

class Tree : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset();
    reads = 0;
    dir_ = proc_mkdir("demo", proc_net);
    ASSERT_NE(dir_, nullptr);
    file_ = create_proc_entry("f", 0, dir_);
    ASSERT_NE(file_, nullptr);
    file_->proc_fops = &read_only_ops;
  }
  proc_dir_entry* dir_ = nullptr;
  proc_dir_entry* file_ = nullptr;
};

TEST_F(Tree, ModesAndNames) {
  EXPECT_EQ(file_->mode, S_IFREG | 0444u);
  EXPECT_STREQ(file_->name, "f");
  EXPECT_EQ(create_proc_entry("f", 0644, dir_), nullptr);  // taken
  EXPECT_EQ(create_proc_entry("none/f", 0644, nullptr), nullptr);
  EXPECT_NE(create_proc_entry("net/demo/g", S_IFREG | 0600, nullptr), nullptr);
  const auto entries = sim::list_dir("/proc/net/demo");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].mode, S_IFREG | 0600u);
}

struct LinkCase {
  const char* target;
  long status;
};

class Links : public Tree, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(Links, ResolveToTheirTargets) {
  ASSERT_NE(proc_symlink("l", dir_, GetParam().target), nullptr);
  EXPECT_EQ(sim::read_file("/proc/net/demo/l").status, GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(Targets, Links,
                         ::testing::Values(LinkCase{"/proc/net/demo/f", 1}, LinkCase{"f", 1},
                                           LinkCase{"../demo/./f", 1}, LinkCase{"/proc/net/demo/l", -ELOOP},
                                           LinkCase{"/elsewhere/f", -ENOENT}, LinkCase{"missing", -ENOENT},
                                           LinkCase{"/proc/net", -EISDIR}),
    [](const auto& info) { return tavtest::case_label(info.param.target, info.index); });

TEST_F(Tree, RefusedCallsReachNoHandler) {
  EXPECT_EQ(sim::write_file("/proc/net/demo/f", "x"), -EACCES);
  proc_dir_entry* writable = create_proc_entry("w", 0644, dir_);
  writable->proc_fops = &read_only_ops;
  EXPECT_EQ(sim::write_file("/proc/net/demo/w", "x"), -EINVAL);  // no write operation
  EXPECT_EQ(sim::read_file("/proc/net/demo/f/x").status, -ENOTDIR);
  EXPECT_EQ(sim::read_file("/proc/net/demo").status, -EISDIR);
  EXPECT_EQ(reads, 0);
}

TEST_F(Tree, DirectoryWithEntriesIsNotRemoved) {
  remove_proc_entry("demo", proc_net);
  EXPECT_TRUE(sim::path_exists("/proc/net/demo/f"));
  remove_proc_entry("f", dir_);
  remove_proc_entry("demo", proc_net);
  EXPECT_FALSE(sim::path_exists("/proc/net/demo"));
}

std::atomic<bool> in_handler{false};
std::atomic<bool> release_handler{false};
ssize_t blocking_read(file*, char*, size_t, loff_t*) {
  in_handler = true;
  while (!release_handler) std::this_thread::yield();
  return 0;
}
const file_operations blocking_ops = {.read = blocking_read};

TEST_F(Tree, RemovalWaitsForARunningCall) {
  file_->proc_fops = &blocking_ops;
  in_handler = false;
  release_handler = false;
  std::thread reader([] { sim::read_file("/proc/net/demo/f"); });
  while (!in_handler) std::this_thread::yield();
  std::atomic<bool> removed{false};
  std::thread remover([&] {
    remove_proc_entry("f", dir_);
    removed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(removed);
  EXPECT_FALSE(sim::path_exists("/proc/net/demo/f"));  // no new call gets in meanwhile
  release_handler = true;
  reader.join();
  remover.join();
  EXPECT_TRUE(removed);
}

// ---------------------------------------------------------------------------------------
// Sysctl tables.

char first_value[16] = "one";
char second_value[16] = "two";
ctl_table first_leaf[] = {{.ctl_name = 1, .procname = "first", .data = first_value, .maxlen = 16,
                           .mode = 0644, .proc_handler = proc_dostring, .strategy = sysctl_string},
                          {}};
ctl_table second_leaf[] = {{.ctl_name = 2, .procname = "second", .data = second_value, .maxlen = 16,
                            .mode = 0444, .proc_handler = proc_dostring, .strategy = sysctl_string},
                           {}};
ctl_table first_dir[] = {{.ctl_name = 50, .procname = "demo", .mode = 0555, .child = first_leaf}, {}};
ctl_table second_dir[] = {{.ctl_name = 50, .procname = "demo", .mode = 0555, .child = second_leaf}, {}};
ctl_table first_root[] = {{.ctl_name = CTL_NET, .procname = "net", .mode = 0555, .child = first_dir}, {}};
ctl_table second_root[] = {{.ctl_name = CTL_NET, .procname = "net", .mode = 0555, .child = second_dir}, {}};

TEST(SysctlTree, RegistrationsShareDirectoriesAndLeaveAlone) {
  sim::reset();
  ctl_table_header* a = register_sysctl_table(first_root);
  ctl_table_header* b = register_sysctl_table(second_root);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  const auto entries = sim::list_dir("/proc/sys/net/demo");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].mode, S_IFREG | 0644u);
  EXPECT_EQ(entries[1].mode, S_IFREG | 0444u);
  EXPECT_EQ(sim::read_file("/proc/sys/net/demo/second").data, "two\n");
  EXPECT_EQ(sim::write_file("/proc/sys/net/demo/second", "x"), -EACCES);
  EXPECT_EQ(sim::sysctl_write({CTL_NET, 50, 1}, "uno"), 0);
  EXPECT_STREQ(first_value, "uno");
  EXPECT_EQ(sim::sysctl_write({CTL_NET, 50, 2}, "dos"), -EPERM);
  EXPECT_EQ(sim::sysctl_write({CTL_NET, 50}, "dir"), -ENOTDIR);
  EXPECT_EQ(sim::sysctl_write({CTL_NET, 51, 1}, "none"), -ENOTDIR);
  unregister_sysctl_table(a);
  EXPECT_FALSE(sim::path_exists("/proc/sys/net/demo/first"));
  EXPECT_TRUE(sim::path_exists("/proc/sys/net/demo/second"));
  unregister_sysctl_table(b);
  EXPECT_FALSE(sim::path_exists("/proc/sys/net"));
}

TEST(SysctlTree, RegistrationFailureIsInjectable) {
  sim::reset();
  sim::fail_sysctl_register(true);
  EXPECT_EQ(register_sysctl_table(first_root), nullptr);
  sim::clear_faults();
  sim::fail_proc_after(1);
  EXPECT_NE(proc_mkdir("a", proc_net), nullptr);
  EXPECT_EQ(proc_mkdir("b", proc_net), nullptr);
  EXPECT_EQ(proc_symlink("c", proc_net, "a"), nullptr);
  sim::clear_faults();
}

}  // namespace
