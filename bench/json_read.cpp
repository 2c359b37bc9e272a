// Reading time of one JSON object of n keys (a Drive page's shape: each
// member a small file record) by the strict reader, in interleaved pairs
// with nlohmann's own reader into its sorted map (no order kept, no duplicate
// refusal) as the yardstick, for several n. Strict reading should grow as
// the yardstick does, in proportion to n.
// Usage: bench-json_read [runs=7] [largest n=120000]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "support/json.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::string object_of(std::size_t keys) {
  std::string text = "{";
  for (std::size_t i = 0; i < keys; ++i) {
    if (i > 0) text += ',';
    text += "\"file" + std::to_string(i) + "\":{\"id\":\"" + std::to_string(i) + "\",\"name\":\"IMG_" +
            std::to_string(i) + ".jpg\"}";
  }
  return text + "}";
}

template <typename Read>
double seconds_of(Read read) {
  auto start = Clock::now();
  read();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const std::size_t largest = argc > 2 ? std::max(1000l, std::atol(argv[2])) : 120'000;
  std::printf("%10s %10s  %24s  %24s\n", "keys", "bytes", "strict median / min (s)", "yardstick median / min (s)");
  for (std::size_t keys : {largest / 3, largest * 2 / 3, largest}) {
    const std::string text = object_of(keys);
    std::vector<double> strict, yardstick;
    for (int run = 0; run < runs; ++run) {
      strict.push_back(seconds_of([&] {
        auto value = mirvo::json::parse_strict(text);
        if (!value || value->size() != keys) std::abort();
      }));
      yardstick.push_back(seconds_of([&] {
        auto value = nlohmann::json::parse(text);
        if (value.size() != keys) std::abort();
      }));
    }
    std::printf("%10zu %10zu  %11.4f / %10.4f  %11.4f / %10.4f\n", keys, text.size(), mirvo::bench::median(strict),
                mirvo::bench::minimum(strict), mirvo::bench::median(yardstick), mirvo::bench::minimum(yardstick));
  }
}
