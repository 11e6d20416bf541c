// Copied unchanged from the shared floors folder of the development machines (floors/fresh-read.c), so that a clone builds it.
// The physical floor of a read into new memory: each run maps a fresh anonymous
// buffer (huge pages asked for when "huge" is given), reads the whole file into it
// with pread from the page cache, and unmaps it. Prints the median MB/s (10^6 B/s)
// of the runs, with min and max.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static double now(void) { struct timespec t; clock_gettime(CLOCK_MONOTONIC, &t); return t.tv_sec + t.tv_nsec / 1e9; }
static int cmp(const void *a, const void *b) { double x = *(const double *)a, y = *(const double *)b; return (x > y) - (x < y); }

int main(int argc, char **argv) {
  if (argc < 3) { fprintf(stderr, "usage: fresh-read FILE RUNS [huge]\n"); return 2; }
  int runs = atoi(argv[2]), huge = argc > 3 && !strcmp(argv[3], "huge");
  int fd = open(argv[1], O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st)) { perror(argv[1]); return 1; }
  double *rate = calloc(runs, sizeof *rate);
  for (int r = 0; r < runs; r++) {
    double t = now();
    char *p = mmap(NULL, st.st_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) { perror("mmap"); return 1; }
    if (huge) madvise(p, st.st_size, MADV_HUGEPAGE);
    for (off_t done = 0; done < st.st_size;) {
      ssize_t n = pread(fd, p + done, st.st_size - done, done);
      if (n <= 0) { perror("pread"); return 1; }
      done += n;
    }
    rate[r] = st.st_size / 1e6 / (now() - t);
    munmap(p, st.st_size);
  }
  qsort(rate, runs, sizeof *rate, cmp);
  printf("%.0f %.0f %.0f\n", rate[runs / 2], rate[0], rate[runs - 1]);
  return 0;
}
