// Times whole reads of a file as a reader makes them: open, read to the end, close; or
// whole writes of a text, as `echo TEXT > FILE` makes them.
//   read_timer FILE COUNT               prints the median microseconds of COUNT reads and
//                                       the bytes
//   read_timer --write TEXT FILE COUNT  prints the median and the largest microseconds of
//                                       COUNT writes of TEXT
//   read_timer --for SECONDS FILE       reads as fast as it can for SECONDS; prints the
//                                       reads made and their median microseconds
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int time_writes(const char* text, const char* path, int count) {
  std::vector<double> us;
  const size_t length = std::strlen(text);
  for (int i = 0; i < count; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    const int fd = open(path, O_WRONLY | O_TRUNC);
    if (fd < 0 || write(fd, text, length) != static_cast<ssize_t>(length)) {
      std::perror("write");
      return 1;
    }
    close(fd);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  std::printf("%.1f %.1f\n", us[us.size() / 2], us.back());
  return 0;
}

// One whole read: open, read to the end, close; the microseconds it took, or -1.
double timed_read(const char* path, std::vector<char>& buf, long& bytes) {
  const auto t0 = std::chrono::steady_clock::now();
  const int fd = open(path, O_RDONLY);
  if (fd < 0) return -1;
  bytes = 0;
  for (ssize_t n; (n = read(fd, buf.data(), buf.size())) > 0;) bytes += n;
  close(fd);
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

int read_for(double seconds, const char* path) {
  std::vector<char> buf(128 * 1024);
  std::vector<double> us;
  long bytes = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    const double took = timed_read(path, buf, bytes);
    if (took < 0) {
      std::perror("open");
      return 1;
    }
    us.push_back(took);
  }
  if (us.empty()) return 1;
  std::nth_element(us.begin(), us.begin() + us.size() / 2, us.end());
  std::printf("%zu %.1f\n", us.size(), us[us.size() / 2]);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--for") == 0) return read_for(std::atof(argv[2]), argv[3]);
  if (argc == 5 && std::strcmp(argv[1], "--write") == 0) return time_writes(argv[2], argv[3], std::max(1, std::atoi(argv[4])));
  if (argc != 3) {
    std::fprintf(stderr, "usage: read_timer FILE COUNT\n");
    return 2;
  }
  const int count = std::max(1, std::atoi(argv[2]));
  std::vector<char> buf(128 * 1024);  // as cat reads
  std::vector<double> us;
  long bytes = 0;
  for (int i = 0; i < count; ++i) {
    const double took = timed_read(argv[1], buf, bytes);
    if (took < 0) {
      std::perror("open");
      return 1;
    }
    us.push_back(took);
  }
  std::nth_element(us.begin(), us.begin() + us.size() / 2, us.end());
  std::printf("%.1f %ld\n", us[us.size() / 2], bytes);
  return 0;
}
