// Times whole reads of a file as a reader makes them: open, read to the end, close.
//   read_timer FILE COUNT   prints the median microseconds of COUNT reads and the bytes
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: read_timer FILE COUNT\n");
    return 2;
  }
  const int count = std::max(1, std::atoi(argv[2]));
  std::vector<char> buf(128 * 1024);  // as cat reads
  std::vector<double> us;
  long bytes = 0;
  for (int i = 0; i < count; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    const int fd = open(argv[1], O_RDONLY);
    if (fd < 0) {
      std::perror("open");
      return 1;
    }
    bytes = 0;
    for (ssize_t n; (n = read(fd, buf.data(), buf.size())) > 0;) bytes += n;
    close(fd);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::nth_element(us.begin(), us.begin() + us.size() / 2, us.end());
  std::printf("%.1f %ld\n", us[us.size() / 2], bytes);
  return 0;
}
