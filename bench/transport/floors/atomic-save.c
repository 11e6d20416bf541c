// Copied unchanged from the shared floors folder of the development machines (floors/atomic-save.c), so that a clone builds it.
// The floor of a durable replacing save: each run writes SRC's bytes (read once into memory) into a new
// file beside DEST, flushes it, renames it over DEST and flushes the folder. Prints the median MB/s
// (10^6 B/s) of the runs, with min and max.
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static double now(void) { struct timespec t; clock_gettime(CLOCK_MONOTONIC, &t); return t.tv_sec + t.tv_nsec / 1e9; }
static int cmp(const void *a, const void *b) { double x = *(const double *)a, y = *(const double *)b; return (x > y) - (x < y); }

int main(int argc, char **argv) {
  if (argc < 4) { fprintf(stderr, "usage: atomic-save SRC DEST RUNS\n"); return 2; }
  int runs = atoi(argv[3]);
  int in = open(argv[1], O_RDONLY);
  struct stat st;
  if (in < 0 || fstat(in, &st)) { perror(argv[1]); return 1; }
  char *buf = malloc(st.st_size);
  for (off_t done = 0; done < st.st_size;) { ssize_t n = pread(in, buf + done, st.st_size - done, done); if (n <= 0) return 1; done += n; }
  char tmp[4096], dir[4096];
  snprintf(tmp, sizeof tmp, "%s.tmp-save", argv[2]);
  snprintf(dir, sizeof dir, "%s", argv[2]);
  char *folder = dirname(dir);
  double *rate = calloc(runs, sizeof *rate);
  for (int r = 0; r < runs; r++) {
    double t = now();
    int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (off_t done = 0; done < st.st_size;) { ssize_t n = write(fd, buf + done, st.st_size - done); if (n <= 0) { perror("write"); return 1; } done += n; }
    if (fdatasync(fd) || close(fd) || rename(tmp, argv[2])) { perror("save"); return 1; }
    int d = open(folder, O_RDONLY | O_DIRECTORY);
    fsync(d); close(d);
    rate[r] = st.st_size / 1e6 / (now() - t);
  }
  qsort(rate, runs, sizeof *rate, cmp);
  printf("%.0f %.0f %.0f\n", rate[runs / 2], rate[0], rate[runs - 1]);
  return 0;
}
