// Copy speed, whole process against whole process: `mirvo-call copy_raws`
// (flushed, read back from the disk, never replacing) against the shell
// pipelines a user would pick instead, interleaved round by round on the
// same generated tree. Each pair's time ratio (copy_raws over the anchor,
// below 1 is faster) is printed as median and minimum.
// The read counter of the copy's process (rusage ru_inblock, the same count
// as read_bytes in /proc/PID/io) shows how much of the check came from the
// disk; the sources are in the page cache for every contender.
// Given another build's mirvo-call, its copy_raws is one more contender, so
// that two builds of the copy are compared pair by pair.
// Usage: bench-raw_copy [files=100] [megabytes=40] [rounds=3] [other-mirvo-call]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "raw/raw_match.hpp"
#include "support/fd.hpp"
#include "support/json.hpp"
#include "bench_support.hpp"

using mirvo::bench::median;
using mirvo::bench::minimum;

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
long arg(int argc, char** argv, int i, long fallback) { return argc > i ? std::atol(argv[i]) : fallback; }

struct Run {
  double seconds = 0;
  long long read_bytes = 0;  // from the storage layer, whole process tree
  long peak_rss_kib = 0;
  bool ok = false;
};

// Runs `/bin/sh -c script` with standard input from `input` (or /dev/null)
// and standard output into `output`, timed with its read counter.
Run run_shell(const std::string& script, const std::string& input, const std::string& output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.empty() ? "/dev/null" : input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
  Run run;
  auto start = Clock::now();
  pid_t child = 0;
  if (posix_spawn(&child, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ) != 0) return run;
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  run.read_bytes = static_cast<long long>(usage.ru_inblock) * 512;
  run.peak_rss_kib = usage.ru_maxrss;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

struct Anchor {
  const char* name;
  const char* skips;  // what it leaves out that copy_raws does
  std::string script;
  std::vector<double> seconds, ratios;
};

}  // namespace

int main(int argc, char** argv) {
  const long count = arg(argc, argv, 1, 100);
  const long megabytes = arg(argc, argv, 2, 40);
  const int rounds = static_cast<int>(std::max(1L, arg(argc, argv, 3, 3)));
  const std::size_t size = static_cast<std::size_t>(megabytes) * 1'000'000;
  const std::string harness = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "mirvo-call").string();
  if (!std::filesystem::exists(harness)) {
    std::fprintf(stderr, "%s is not built\n", harness.c_str());
    return 1;
  }

  char pattern[] = "/tmp/mirvo-bench-copy-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const std::string root = pattern;
  // The generated data goes on every way out.
  struct RemoveTree {
    std::string path;
    ~RemoveTree() { [[maybe_unused]] int removed = std::system(("rm -rf '" + path + "'").c_str()); }
  } remove_tree{root};
  const std::string src = root + "/src", dst = root + "/dst";
  ::mkdir(src.c_str(), 0755);

  mirvo::json::Json matches = mirvo::json::Json::array();
  {
    std::vector<unsigned char> block(1 << 20);
    unsigned state = 12345;
    for (auto& b : block) b = static_cast<unsigned char>((state = state * 1103515245u + 12345u) >> 24);
    for (long i = 0; i < count; ++i) {
      std::string path = src + "/IMG_" + std::to_string(i) + ".CR3";
      auto fd = mirvo::files::open_file(path, O_WRONLY | O_CREAT | O_TRUNC, 0644).value();
      for (std::size_t done = 0; done < size;) {
        block[0] = static_cast<unsigned char>(i);  // every file and every block differs
        block[1] = static_cast<unsigned char>(done >> 20);
        std::size_t n = std::min(block.size(), size - done);
        if (::write(fd.get(), block.data(), n) != static_cast<ssize_t>(n)) return 1;
        done += n;
      }
      mirvo::json::Json match = mirvo::json::Json::object();
      match["baseFilename"] = "IMG_" + std::to_string(i);
      match["rawPath"] = path;
      matches.push_back(std::move(match));
    }
  }
  mirvo::json::Json arguments = mirvo::json::Json::object();
  arguments["matches"] = std::move(matches);
  arguments["destinationDirectory"] = dst;
  const std::string input = root + "/arguments.json", reply = root + "/reply.json";
  {
    std::string text = mirvo::json::dump(arguments);
    auto fd = mirvo::files::open_file(input, O_WRONLY | O_CREAT | O_TRUNC, 0644).value();
    if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) return 1;
  }
  ::sync();  // the sources' own write-back must not count against anyone
  const double total_mb = static_cast<double>(size) * static_cast<double>(count) / 1e6;
  const long long total_bytes = static_cast<long long>(size) * count;

  const std::string s = quoted(src), d = quoted(dst);
  std::vector<Anchor> anchors = {
      {"cp + openssl dgst -sha256", "no fsync, checks the page cache, replaces files",
       "mkdir " + d + " && cp " + s + "/* " + d + "/ && openssl dgst -sha256 " + s + "/* " + d + "/* >/dev/null"},
      {"cp + sha256sum", "no fsync, checks the page cache, replaces files",
       "mkdir " + d + " && cp " + s + "/* " + d + "/ && sha256sum " + s + "/* " + d + "/* >/dev/null"},
  };
  if (std::system("command -v rsync >/dev/null 2>&1") == 0) {
    anchors.push_back({"rsync -a --checksum", "no fsync, xxh128/md5 of the data in memory, replaces files",
                       "rsync -a --checksum " + s + "/ " + d + "/"});
  }
  if (argc > 4) {
    // Its reply must hold every file copied, as ours must.
    anchors.push_back({"copy_raws (other build)", "the same work",
                       "mkdir " + d + " && " + quoted(argv[4]) + " copy_raws <" + quoted(input) +
                           R"( | grep -q '"alreadyPresent":\[\],"collisions":\[\],"failed":\[\]}}')"});
  }
  const std::string ours_script = quoted(harness) + " copy_raws";

  std::vector<double> ours_seconds;
  std::vector<long long> ours_reads;
  long ours_rss = 0;
  auto clean = [&] {
    [[maybe_unused]] int removed = std::system(("rm -rf " + d).c_str());
    ::sync();  // nobody pays for the previous run's write-back
  };
  auto run_ours = [&]() -> Run {
    ::mkdir(dst.c_str(), 0755);
    Run run = run_shell(ours_script, input, reply);
    std::string out;
    if (auto text = mirvo::files::open_file(reply, O_RDONLY)) {
      char buffer[4096];
      for (ssize_t got; (got = ::read(text->get(), buffer, sizeof buffer)) > 0;) out.append(buffer, got);
    }
    // All copied: the reply's failed list is empty and no other list is filled.
    run.ok = run.ok && out.find(R"("alreadyPresent":[],"collisions":[],"failed":[]})") != std::string::npos &&
             out.starts_with(R"({"ok":{"copied":[")");
    return run;
  };

  // Each round runs copy_raws and every anchor once, the order rotating
  // from round to round; each anchor's ratio pairs it with the copy of its
  // own round, so drift of the shared disk hits both sides of a pair.
  const std::size_t contenders = anchors.size() + 1;  // 0 is copy_raws
  for (int round = 0; round < rounds; ++round) {
    std::vector<Run> runs(contenders);
    for (std::size_t turn = 0; turn < contenders; ++turn) {
      std::size_t who = (turn + static_cast<std::size_t>(round)) % contenders;
      if (round % 2) who = contenders - 1 - who;
      clean();
      runs[who] = who == 0 ? run_ours() : run_shell(anchors[who - 1].script, "", "/dev/null");
      if (!runs[who].ok) {
        std::fprintf(stderr, "a run failed (%s)\n", who == 0 ? "copy_raws" : anchors[who - 1].name);
        return 1;
      }
    }
    ours_seconds.push_back(runs[0].seconds);
    ours_reads.push_back(runs[0].read_bytes);
    ours_rss = std::max(ours_rss, runs[0].peak_rss_kib);
    std::fprintf(stderr, "round %d: copy_raws %.0f ms", round + 1, runs[0].seconds * 1e3);
    for (std::size_t a = 0; a < anchors.size(); ++a) {
      anchors[a].seconds.push_back(runs[a + 1].seconds);
      anchors[a].ratios.push_back(runs[0].seconds / runs[a + 1].seconds);
      std::fprintf(stderr, ", %s %.0f ms", anchors[a].name, runs[a + 1].seconds * 1e3);
    }
    std::fprintf(stderr, "\n");
  }
  clean();

  std::printf("%ld files of %ld MB (%.0f MB), %d rounds, sources in the page cache\n", count, megabytes, total_mb,
              rounds);
  double ours_median = median(ours_seconds);
  std::printf("%-28s median %8.0f ms  min %8.0f ms  %6.0f MB/s  (flushed, read back from disk, never replaces)\n",
              "copy_raws (mirvo-call)", ours_median * 1e3,
              *std::min_element(ours_seconds.begin(), ours_seconds.end()) * 1e3, total_mb / ours_median);
  for (const auto& anchor : anchors) {
    double m = median(anchor.seconds);
    std::printf("%-28s median %8.0f ms  min %8.0f ms  %6.0f MB/s  (%s)\n", anchor.name, m * 1e3,
                *std::min_element(anchor.seconds.begin(), anchor.seconds.end()) * 1e3, total_mb / m, anchor.skips);
  }
  for (const auto& anchor : anchors) {
    std::printf("ratio copy_raws / %-26s median %.2fx  min %.2fx  (%zu pairs)\n", anchor.name, median(anchor.ratios),
                *std::min_element(anchor.ratios.begin(), anchor.ratios.end()), anchor.ratios.size());
  }
  auto [fewest, most] = std::minmax_element(ours_reads.begin(), ours_reads.end());
  std::printf("copy_raws read from the disk (read_bytes): %.0f-%.0f MB of %.0f MB copied (%.0f-%.0f %%)\n",
              static_cast<double>(*fewest) / 1e6, static_cast<double>(*most) / 1e6, total_mb,
              100.0 * static_cast<double>(*fewest) / static_cast<double>(total_bytes),
              100.0 * static_cast<double>(*most) / static_cast<double>(total_bytes));
  std::printf("copy_raws peak RSS %ld KiB\n", ours_rss);
  return 0;
}
