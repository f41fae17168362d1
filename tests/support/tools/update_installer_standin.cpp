// Stands in for a Quenlow update installer: writes the arguments it was
// given, how many descriptors it inherited besides the standard three and
// its session to $QUENLOW_STANDIN_RECORD, then ends.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* record = std::getenv("QUENLOW_STANDIN_RECORD");
  if (!record) return 2;
  std::string text;
  for (int i = 0; i < argc; ++i) text += std::string(argv[i]) + "\n";
  int inherited = 0;
  if (DIR* fds = opendir("/proc/self/fd")) {
    int own = dirfd(fds);
    while (dirent* entry = readdir(fds)) {
      if (entry->d_name[0] == '.') continue;
      int fd = std::atoi(entry->d_name);
      if (fd > 2 && fd != own) ++inherited;
    }
    closedir(fds);
  }
  text += "inherited:" + std::to_string(inherited) + "\n";
  text += "session:" + std::to_string(getsid(0)) + "\n";
  std::string partial = std::string(record) + ".part";
  FILE* out = std::fopen(partial.c_str(), "w");
  if (!out) return 3;
  std::fputs(text.c_str(), out);
  std::fclose(out);
  return std::rename(partial.c_str(), record) == 0 ? 0 : 4;
}
