/* The floor of a runner that gives every test a process of its own: for
 * each of N items, fork a child that writes one line and ends at once, with
 * at most ALIVE (default two) children alive at a time, and wait for it.
 *
 * Usage: floor_fork N [ALIVE]
 */
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: floor_fork N [ALIVE]\n");
    return 2;
  }
  const long n = strtol(argv[1], NULL, 10);
  const long alive_max = argc > 2 ? strtol(argv[2], NULL, 10) : 2;
  long started = 0;
  long alive = 0;
  while (started < n || alive > 0) {
    while (alive < alive_max && started < n) {
      const pid_t pid = fork();
      if (pid < 0) return 1;
      if (pid == 0) {
        static const char line[] = "test ok\n";
        (void)!write(1, line, sizeof line - 1);
        _exit(0);
      }
      ++started;
      ++alive;
    }
    int status = 0;
    if (wait(&status) < 0) return 1;
    --alive;
  }
  return 0;
}
