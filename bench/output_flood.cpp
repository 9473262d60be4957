// Writes N bytes to stdout and N to stderr in alternating 64 KiB writes, so a reader must drain
// both at once. For bench/runner_bench.sh.
#include <unistd.h>

#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  const long long total = argc > 1 ? std::atoll(argv[1]) : 0;
  constexpr long long kChunk = 64 * 1024;
  const std::vector<char> chunk(kChunk, 'y');
  for (long long done = 0; done < total; done += kChunk) {
    const long long size = total - done < kChunk ? total - done : kChunk;
    for (const int fd : {1, 2}) {
      for (long long put = 0; put < size;) {
        const ssize_t wrote = ::write(fd, chunk.data() + put, static_cast<size_t>(size - put));
        if (wrote < 0) return 1;
        put += wrote;
      }
    }
  }
  return 0;
}
