// lock_holder <lockfile> <milliseconds>: holds an exclusive flock on the file
// for the given time, printing "locked" once it has it.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: lock_holder <lockfile> <milliseconds>\n");
    return 2;
  }
  int fd = ::open(argv[1], O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0 || ::flock(fd, LOCK_EX) != 0) {
    std::perror("lock_holder");
    return 1;
  }
  std::fputs("locked\n", stdout);
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(argv[2])));
  ::close(fd);
  return 0;
}
