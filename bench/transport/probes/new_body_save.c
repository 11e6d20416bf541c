// How long a durable save of 64 MiB takes, by where its bytes sit: in a buffer
// that has been saved before ("old"), in a buffer just made and filled with
// small pages ("new"), the same written through a 1 MiB buffer on a huge page
// that earlier saves used ("new, bounced"), and in a buffer just made on huge
// pages ("new, huge"). Each save lets go of the replaced file's cached pages,
// writes in 1 MiB pieces with pwrite, starting each piece's flush, and flushes;
// as the web process writes a held body.
//
//     new_body_save FILE [ROUNDS]
//
// Prints the median, minimum and maximum milliseconds of each kind.
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#define SIZE (64ul << 20)
#define PIECE (1ul << 20)
#define HUGE_PAGE (2ul << 20)

enum { OLD, NEW, NEW_BOUNCED, NEW_HUGE, KINDS };
static const char *const KIND_NAMES[KINDS] = {"old", "new", "new, bounced", "new, huge"};

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

static int by_value(const void *a, const void *b) {
  const double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

// A buffer of SIZE bytes starting on a huge page boundary (the room before the
// boundary stays mapped when the buffer is let go: the probe is short).
static unsigned char *new_buffer(int huge) {
  unsigned char *room = mmap(NULL, SIZE + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (room == MAP_FAILED) { perror("mmap"); exit(1); }
  unsigned char *aligned = (unsigned char *)(((unsigned long)room + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1));
  if (huge) madvise(aligned, SIZE, MADV_HUGEPAGE);
  return aligned;
}

static double save(const char *path, const unsigned char *bytes, unsigned char *bounce) {
  const int replaced = open(path, O_RDONLY);
  if (replaced >= 0) { posix_fadvise(replaced, 0, 0, POSIX_FADV_DONTNEED); close(replaced); }
  const double start = now();
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) { perror(path); exit(1); }
  for (unsigned long done = 0; done < SIZE; done += PIECE) {
    const unsigned char *from = bytes + done;
    if (bounce) { memcpy(bounce, from, PIECE); from = bounce; }
    if (pwrite(fd, from, PIECE, done) != (ssize_t)PIECE) { perror("pwrite"); exit(1); }
    sync_file_range(fd, done, PIECE, SYNC_FILE_RANGE_WRITE);
  }
  if (fdatasync(fd) || close(fd)) { perror("save"); exit(1); }
  return (now() - start) * 1000;
}

int main(int argc, char **argv) {
  if (argc < 2) { fprintf(stderr, "usage: new_body_save FILE [ROUNDS]\n"); return 2; }
  const int rounds = argc > 2 ? atoi(argv[2]) : 7;
  unsigned char *bounce = new_buffer(1);
  memset(bounce, 0, PIECE);
  unsigned char *old = new_buffer(0);
  memset(old, 1, SIZE);
  save(argv[1], old, bounce);
  save(argv[1], old, NULL);
  double *ms = calloc((size_t)rounds * KINDS, sizeof *ms);
  for (int round = 0; round < rounds; round++) {
    for (int kind = 0; kind < KINDS; kind++) {
      unsigned char *bytes = old;
      if (kind != OLD) {
        bytes = new_buffer(kind == NEW_HUGE);
        memset(bytes, round, SIZE);
      }
      ms[kind * rounds + round] = save(argv[1], bytes, kind == NEW_BOUNCED ? bounce : NULL);
      if (kind != OLD) munmap(bytes, SIZE);
    }
  }
  for (int kind = 0; kind < KINDS; kind++) {
    double *runs = ms + kind * rounds;
    qsort(runs, rounds, sizeof *runs, by_value);
    printf("%-13s %4.0f ms (min %.0f, max %.0f)\n", KIND_NAMES[kind], runs[rounds / 2], runs[0], runs[rounds - 1]);
  }
  return 0;
}
