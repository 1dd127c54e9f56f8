/* The floor of a runner that gives every test a thread of its own: for each
 * of N items, create one named thread with a 2 MiB stack and join it, with
 * at most ALIVE (default two) alive at a time, and make three write(2)
 * calls on standard output (a report line in three pieces, as a console
 * report writes it). With WORK, each thread first runs the CPU loop of the
 * generated CPU-bound tests that many times, which gives the floor of a
 * CPU-bound run. ALIVE 1 is the floor of a serial run.
 *
 * Usage: floor N [WORK [ALIVE]]
 */
#define _GNU_SOURCE
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static unsigned long work;
static volatile unsigned long long sink;

/* The loop of the generated CPU-bound tests. */
__attribute__((noinline, aligned(64))) static void burn(void) {
  unsigned long long x = 0x9E3779B97F4A7C15ull;
  for (unsigned long i = 0; i < work; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
  }
  sink = x;
}

static void *item(void *name) {
  /* Threads are named from inside, as a runner names its workers. */
  pthread_setname_np(pthread_self(), (const char *)name);
  if (work > 0) burn();
  return NULL;
}

static void write_all(const char *text, size_t size) {
  while (size > 0) {
    ssize_t n = write(1, text, size);
    if (n < 0) exit(1);
    text += n;
    size -= (size_t)n;
  }
}

int main(int argc, char **argv) {
  if (argc < 2 || argc > 4) {
    fprintf(stderr, "usage: floor N [WORK [ALIVE]]\n");
    return 2;
  }
  const long count = strtol(argv[1], NULL, 10);
  if (argc >= 3) work = strtoul(argv[2], NULL, 10);
  const long most = argc == 4 ? strtol(argv[3], NULL, 10) : 2;
  if (most < 1 || most > 2) {
    fprintf(stderr, "floor: ALIVE is 1 or 2\n");
    return 2;
  }
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 2 * 1024 * 1024);

  pthread_t alive[2];
  char names[2][16];
  long started = 0;
  long finished = 0;
  while (finished < count) {
    while (started < count && started - finished < most) {
      char *name = names[started % 2];
      snprintf(name, sizeof names[0], "many::t%05ld", started);
      if (pthread_create(&alive[started % 2], &attributes, item, name) != 0) return 1;
      ++started;
    }
    pthread_join(alive[finished % 2], NULL);
    char head[64];
    const int size = snprintf(head, sizeof head, "test many::t%05ld ... ", finished);
    write_all(head, (size_t)size);
    write_all("ok", 2);
    write_all("\n", 1);
    ++finished;
  }
  pthread_attr_destroy(&attributes);
  return 0;
}
