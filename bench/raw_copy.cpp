// Copy speed: copy_raws against `cp` followed by `sha256sum` of both copies,
// and the cost of flushing (fsync) and of verifying from disk (dropping the
// copy's cached pages) inside one item.
// Usage: bench-raw_copy [files=100] [megabytes=40] [rounds=2]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "raw/file_digest.hpp"
#include "raw/raw_copy.hpp"
#include "support/files.hpp"

namespace {

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }
long arg(int argc, char** argv, int i, long fallback) { return argc > i ? std::atol(argv[i]) : fallback; }
long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}
void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
}

enum class Steps { copy_hash, overlapped, overlapped_fsync, overlapped_fsync_dontneed };

// One item's work without the engine's bookkeeping, to price each step.
double price(const std::vector<std::string>& sources, const std::string& folder, Steps steps) {
  auto buffer_a = mirvo::raw::make_hash_buffer();
  auto buffer_b = mirvo::raw::make_hash_buffer();
  auto buffer_c = mirvo::raw::make_hash_buffer();
  auto start = Clock::now();
  for (std::size_t i = 0; i < sources.size(); ++i) {
    std::string target = folder + "/p" + std::to_string(i);
    std::jthread source_hash;
    if (steps == Steps::copy_hash) {
      (void)mirvo::raw::sha256_file(sources[i], buffer_a);
    } else {
      source_hash = std::jthread([&, i] { (void)mirvo::raw::sha256_file(sources[i], buffer_a); });
    }
    {
      auto from = mirvo::files::open_file(sources[i], O_RDONLY).value();
      auto to = mirvo::files::open_file(target, O_WRONLY | O_CREAT | O_EXCL, 0644).value();
      for (std::size_t at = 0;;) {
        auto copied = mirvo::files::copy_range(from.get(), to.get(), at, std::size_t{1} << 30, buffer_c);
        if (!copied || *copied == 0) break;
        at += *copied;
      }
      if (steps >= Steps::overlapped_fsync) (void)mirvo::files::sync_fd(to.get());
      if (steps == Steps::overlapped_fsync_dontneed) ::posix_fadvise(to.get(), 0, 0, POSIX_FADV_DONTNEED);
    }
    if (source_hash.joinable()) source_hash.join();
    (void)mirvo::raw::sha256_file(target, buffer_b);
  }
  double took = seconds_since(start);
  for (std::size_t i = 0; i < sources.size(); ++i) ::unlink((folder + "/p" + std::to_string(i)).c_str());
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  const long count = arg(argc, argv, 1, 100);
  const long megabytes = arg(argc, argv, 2, 40);
  const int rounds = static_cast<int>(std::max(1L, arg(argc, argv, 3, 2)));
  const std::size_t size = static_cast<std::size_t>(megabytes) * 1'000'000;

  char pattern[] = "/tmp/mirvo-bench-copy-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const std::string root = pattern;
  // The generated data goes on every way out.
  struct RemoveTree {
    std::string path;
    ~RemoveTree() { (void)std::system(("rm -rf '" + path + "'").c_str()); }
  } remove_tree{root};
  for (const char* sub : {"/src", "/cp", "/dst", "/steps"}) ::mkdir((root + sub).c_str(), 0755);

  std::vector<std::string> sources;
  std::vector<mirvo::raw::RawMatch> matches;
  {
    // Written through one small block so the generator does not raise the
    // peak memory that is reported for the copy.
    std::vector<unsigned char> block(1 << 20);
    unsigned state = 12345;
    for (auto& b : block) b = static_cast<unsigned char>((state = state * 1103515245u + 12345u) >> 24);
    for (long i = 0; i < count; ++i) {
      sources.push_back(root + "/src/IMG_" + std::to_string(i) + ".CR3");
      auto fd = mirvo::files::open_file(sources.back(), O_WRONLY | O_CREAT | O_TRUNC, 0644).value();
      for (std::size_t done = 0; done < size;) {
        block[0] = static_cast<unsigned char>(i);  // every file and every block differs
        block[1] = static_cast<unsigned char>(done >> 20);
        std::size_t n = std::min(block.size(), size - done);
        if (::write(fd.get(), block.data(), n) != static_cast<ssize_t>(n)) return 1;
        done += n;
      }
      matches.push_back({"IMG_" + std::to_string(i), sources.back()});
    }
  }
  ::sync();  // the sources' own write-back must not count against anyone
  const double total_mb = static_cast<double>(size) * static_cast<double>(count) / 1e6;

  auto start = Clock::now();
  run("cp '" + root + "'/src/* '" + root + "/cp/'");
  double cp_seconds = seconds_since(start);
  start = Clock::now();
  run("sha256sum '" + root + "'/src/* '" + root + "'/cp/* > /dev/null");
  double baseline = cp_seconds + seconds_since(start);
  ::sync();

  // Rounds of the engine and of the priced steps side by side, since a
  // shared disk's speed drifts; the best round of each is reported.
  const std::pair<Steps, const char*> variants[] = {
      {Steps::copy_hash, "copy, hash source, hash copy in sequence"},
      {Steps::overlapped, "source hashed beside the copy"},
      {Steps::overlapped_fsync, "  + fsync of the copy"},
      {Steps::overlapped_fsync_dontneed, "  + fsync + drop cached pages, then check"},
  };
  double ours = 1e9, present = 1e9;
  std::vector<double> priced(std::size(variants), 1e9);
  long rss_before = peak_rss_kib(), rss_after = 0;
  for (int round = 0; round < rounds; ++round) {
    ::sync();
    auto start_round = Clock::now();
    auto summary = mirvo::raw::copy_raw_matches(matches, root + "/dst");
    ours = std::min(ours, seconds_since(start_round));
    rss_after = peak_rss_kib();
    if (!summary || summary->copied.size() != sources.size()) {
      std::fprintf(stderr, "copy_raws did not copy everything\n");
      return 1;
    }
    // Again into the folder where every file is now present: two hashes each.
    start_round = Clock::now();
    auto again = mirvo::raw::copy_raw_matches(matches, root + "/dst");
    present = std::min(present, seconds_since(start_round));
    if (!again || again->already_present.size() != sources.size()) return 1;
    for (const auto& path : summary->copied) ::unlink(path.c_str());
    for (std::size_t v = 0; v < std::size(variants); ++v) {
      ::sync();
      priced[v] = std::min(priced[v], price(sources, root + "/steps", variants[v].first));
    }
  }

  std::printf("%ld files of %ld MB (%.0f MB), best of %d rounds\n", count, megabytes, total_mb, rounds);
  std::printf("cp + sha256sum of both                 : %8.0f ms  %7.0f MB/s  (cp alone %.0f ms)\n",
              baseline * 1e3, total_mb / baseline, cp_seconds * 1e3);
  std::printf("copy_raws (flushed, verified from disk): %8.0f ms  %7.0f MB/s  ratio %.2fx\n", ours * 1e3,
              total_mb / ours, baseline / ours);
  std::printf("copy_raws, all already present         : %8.0f ms  %7.0f MB/s\n", present * 1e3,
              total_mb / present);
  std::printf("peak RSS %ld KiB (%+ld KiB during copy_raws)\n", rss_after, rss_after - rss_before);
  std::printf("per item (%ld MB): copy_raws %.1f ms; steps priced alone:\n", megabytes,
              ours * 1e3 / static_cast<double>(count));
  for (std::size_t v = 0; v < std::size(variants); ++v) {
    std::printf("  %-42s %7.1f ms/item  %7.0f MB/s\n", variants[v].second,
                priced[v] * 1e3 / static_cast<double>(count), total_mb / priced[v]);
  }

  return 0;
}
