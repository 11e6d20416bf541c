// This machine's rate of filling memory that was never touched before: maps
// 64 MiB afresh, writes every byte, unmaps; prints the best of 5 in MB/s.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>

int main() {
    constexpr std::size_t SIZE = 64u << 20;
    double best = 1e30;
    for (int i = 0; i < 5; ++i) {
        auto start = std::chrono::steady_clock::now();
        void* memory = mmap(nullptr, SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) return 1;
        std::memset(memory, 0x5a, SIZE);
        asm volatile("" : : "r"(memory) : "memory");
        munmap(memory, SIZE);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("%.1f\n", SIZE / 1e6 / best);
    return 0;
}
