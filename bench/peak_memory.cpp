// tarnova_peak PROGRAM [ARGS...]: runs PROGRAM and prints its peak resident set in bytes.
//
// A program the benchmark starts itself would be charged the benchmark's own memory (the peak
// of a process carries over into the program it runs); one started from this small process is
// charged only its own.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tarnova_peak PROGRAM [ARGS...]\n");
    return 2;
  }
  pid_t child = 0;
  if (posix_spawn(&child, argv[1], nullptr, nullptr, argv + 1, environ) != 0) {
    std::perror("tarnova_peak: cannot run the program");
    return 1;
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) return 1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
  std::printf("%lld\n", static_cast<long long>(usage.ru_maxrss) * 1024);
  return 0;
}
