// Scan speed: scan_raws's walk against `find <dir> -type f` on one generated
// tree. Usage: bench-raw_scan [files=200000] [folders=2000] [picked=300] [runs=5]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "raw/raw_scan.hpp"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long arg(int argc, char** argv, int i, long fallback) { return argc > i ? std::atol(argv[i]) : fallback; }

}  // namespace

int main(int argc, char** argv) {
  const long files = arg(argc, argv, 1, 200'000);
  const long folders = std::max(1L, arg(argc, argv, 2, 2'000));
  const long picked_count = arg(argc, argv, 3, 300);
  const int runs = static_cast<int>(std::max(1L, arg(argc, argv, 4, 5)));

  char pattern[] = "/tmp/mirvo-bench-scan-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const std::string root = pattern;
  // The generated data goes on every way out.
  struct RemoveTree {
    std::string path;
    ~RemoveTree() { (void)std::system(("rm -rf '" + path + "'").c_str()); }
  } remove_tree{root};

  // Two levels: about sqrt(folders) card folders, each with sub-folders.
  long top = std::max(1L, static_cast<long>(std::sqrt(static_cast<double>(folders))));
  std::vector<std::string> folder_paths;
  for (long f = 0; f < folders; ++f) {
    std::string card = root + "/card" + std::to_string(f % top);
    ::mkdir(card.c_str(), 0755);
    folder_paths.push_back(card + "/DCIM" + std::to_string(f));
    ::mkdir(folder_paths.back().c_str(), 0755);
  }
  std::vector<std::string> raw_names;
  for (long i = 0; i < files; ++i) {
    bool raw = i % 10 == 0;  // 10% RAW names
    std::string name = "IMG_" + std::to_string(i) + (raw ? ".CR3" : ".JPG");
    std::string path = folder_paths[static_cast<std::size_t>(i % folders)] + "/" + name;
    ::close(::open(path.c_str(), O_WRONLY | O_CREAT, 0644));
    if (raw) raw_names.push_back("IMG_" + std::to_string(i));
  }
  std::vector<std::string> picked;
  for (long i = 0; i < picked_count && !raw_names.empty(); ++i) {
    picked.push_back(raw_names[static_cast<std::size_t>(i * 7) % raw_names.size()]);
  }

  const std::string find_command = "find '" + root + "' -type f > /dev/null";
  (void)std::system(find_command.c_str());  // warm the cache for both

  double best_find = 1e9, best_scan = 1e9;
  std::size_t matched = 0;
  std::uint64_t ignored = 0;
  for (int run = 0; run < runs; ++run) {
    auto start = std::chrono::steady_clock::now();
    (void)std::system(find_command.c_str());
    best_find = std::min(best_find, seconds_since(start));
    start = std::chrono::steady_clock::now();
    auto result = mirvo::raw::scan_raw_folder(picked, root);
    best_scan = std::min(best_scan, seconds_since(start));
    if (!result) {
      std::fprintf(stderr, "scan failed: %s\n", result.error().c_str());
      return 1;
    }
    matched = result->matches.size();
    ignored = result->ignored_count;
  }

  std::printf("tree: %ld files in %ld folders, %zu picked (matched %zu, ignored %llu)\n", files, folders,
              picked.size(), matched, static_cast<unsigned long long>(ignored));
  std::printf("find -type f : %8.1f ms  %12.0f files/s\n", best_find * 1e3, files / best_find);
  std::printf("scan_raws    : %8.1f ms  %12.0f files/s\n", best_scan * 1e3, files / best_scan);
  std::printf("ratio        : %.2fx faster than find (best of %d, warm cache)\n", best_find / best_scan, runs);

  return 0;
}
