// Scan speed: the scan_raws command against `find DIR -type f`, both as whole
// processes started the same way (posix_spawn, no shell, output to
// /dev/null), in interleaved rounds on generated trees of 20k, 200k and 2M
// files, with each program's own run on an empty tree subtracted to show how
// its time grows beyond start-up.
//
//   bench-raw_scan [--no-2m] [--rounds N] [--picked N] [--mirvo-call PATH|none]
//
// N rounds (11) at 200k files, three times as many at 20k, half at 2M.
//   bench-raw_scan --run-command < ARGS.json
//
// The second form is the scan side: the command task's own steps (argument
// readers, the run time's blocking job, the scan, the JSON reply), in a
// process that loads only what the scan needs. The
// bridge harness mirvo-call (found beside this program unless told) runs in
// the same rounds for comparison: it also loads the libraries of every other
// command, which the studio loads once per run, not once per scan.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bridge/argument_readers.hpp"
#include "bridge/command_call.hpp"
#include "raw/raw_scan.hpp"
#include "support/json.hpp"
#include "bench_support.hpp"

using mirvo::bench::median;
using mirvo::bench::minimum;

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Held back while the bench runs (children get them as usual), so that an
// interrupted run still removes its trees.
sigset_t held_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
  return set;
}

struct Interrupted {};

bool interrupted() {
  sigset_t pending, held = held_signals();
  sigpending(&pending);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) {
    if (sigismember(&pending, s) && sigismember(&held, s)) return true;
  }
  return false;
}

// The run time type that the command takes, read from its signature.
template <typename F>
struct RuntimeParameter;
template <typename R, typename A, typename B, typename T>
struct RuntimeParameter<R (*)(A, B, T&)> {
  using type = T;
};
using CommandRuntime = RuntimeParameter<decltype(&mirvo::raw::scan_raws)>::type;

// --run-command: one scan_raws call from standard input to one reply line.
int run_command() {
  using namespace mirvo;
  std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  auto parsed = json::parse_strict(input);
  if (!parsed) {
    std::fprintf(stderr, "standard input is not one JSON text: %s\n", parsed.error().c_str());
    return 2;
  }
  const bridge::CallBody body = std::move(*parsed);
  CommandRuntime runtime;
  constexpr std::string_view name = "scan_raws";
  bridge::CommandReply reply = [&]() -> bridge::CommandReply {
    auto names = bridge::read_string_list_arg(body, name, "selectedBaseFilenames");
    if (!names) return std::unexpected(names.error());
    auto source = bridge::read_string_arg(body, name, "sourceDirectory");
    if (!source) return std::unexpected(source.error());
    auto result = raw::scan_raws(std::move(*names), std::move(*source), runtime);
    if (!result) return std::unexpected(result.error());
    return raw::write_scan_result(*result);
  }();
  std::string line = bridge::reply_text(reply) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  // As mirvo-call: the pool threads are not joined.
  _exit(0);
}

// ---- trees ----

constexpr long kFilesPerFolder = 100;
constexpr unsigned kToolThreads = 4;  // generation and removal

struct Tree {
  std::string label;
  std::string root;
  long files = 0;
  std::vector<std::string> picked;  // base names of RAW files in the tree
  std::uint64_t non_raw = 0;
};

bool make_folder(const std::string& path) { return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST; }

// Two levels like memory cards: card*/DCIM*/IMG_*.{CR3,JPG}, one RAW name in
// ten, about sqrt(folders) cards.
std::optional<Tree> generate_tree(const std::string& label, const std::string& root, long files, long picked_count) {
  Tree tree{label, root, files, {}, 0};
  if (!make_folder(root)) return std::nullopt;
  const long folders = (files + kFilesPerFolder - 1) / kFilesPerFolder;
  long cards = 1;
  while (cards * cards < folders) ++cards;
  for (long c = 0; c < cards; ++c) {
    if (!make_folder(root + "/card" + std::to_string(c))) return std::nullopt;
  }
  std::atomic<long> next_folder{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    for (long f; (f = next_folder.fetch_add(1)) < folders && !failed;) {
      if (interrupted()) return failed.store(true);
      std::string folder = root + "/card" + std::to_string(f % cards) + "/DCIM" + std::to_string(f);
      if (!make_folder(folder)) return failed.store(true);
      int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dir < 0) return failed.store(true);
      for (long i = f; i < files; i += folders) {
        std::string name = "IMG_" + std::to_string(i) + (i % 10 == 0 ? ".CR3" : ".JPG");
        int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
          failed = true;
          break;
        }
        ::close(fd);
      }
      ::close(dir);
    }
  };
  {
    std::vector<std::jthread> threads;
    for (unsigned t = 0; t < kToolThreads; ++t) threads.emplace_back(work);
  }
  if (interrupted()) throw Interrupted{};
  if (failed) return std::nullopt;
  const long raws = (files + 9) / 10;
  tree.non_raw = static_cast<std::uint64_t>(files - raws);
  // Spread over the tree; distinct, so each has exactly one RAW file. The
  // empty tree gets as many names, all missing, so its call is the same size.
  const long count = files == 0 ? picked_count : std::min(picked_count, raws);
  for (long k = 0; k < count; ++k) {
    tree.picked.push_back("IMG_" + std::to_string(files == 0 ? k * 10 : (k * raws / count) * 10));
  }
  return tree;
}

void remove_below(int dir) {
  DIR* listing = ::fdopendir(dir);
  if (listing == nullptr) {
    ::close(dir);
    return;
  }
  while (auto* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Without a type from the listing, a folder shows itself by refusing unlink.
    if (entry->d_type != DT_DIR && (::unlinkat(::dirfd(listing), entry->d_name, 0) == 0 || errno != EISDIR)) {
      continue;
    }
    int sub = ::openat(::dirfd(listing), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub >= 0) remove_below(sub);
    ::unlinkat(::dirfd(listing), entry->d_name, AT_REMOVEDIR);
  }
  ::closedir(listing);
}

// Removes `root` and everything below it, its top-level folders in parallel.
void remove_tree(const std::string& root) {
  std::vector<std::string> tops;
  if (DIR* listing = ::opendir(root.c_str())) {
    while (auto* entry = ::readdir(listing)) {
      std::string_view name = entry->d_name;
      if (name != "." && name != "..") tops.emplace_back(name);
    }
    ::closedir(listing);
  }
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < tops.size();) {
      std::string path = root + "/" + tops[i];
      int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (dir >= 0) {
        remove_below(dir);
        ::rmdir(path.c_str());
      } else {
        ::unlink(path.c_str());
      }
    }
  };
  {
    std::vector<std::jthread> threads;
    for (unsigned t = 0; t < kToolThreads; ++t) threads.emplace_back(work);
  }
  if (::rmdir(root.c_str()) != 0 && errno != ENOENT) {
    std::fprintf(stderr, "could not remove %s: %s\n", root.c_str(), std::strerror(errno));
  }
}

// ---- whole-process runs ----

struct Program {
  std::string label;
  std::vector<std::string> argv;  // {{TREE}} stands for the tree's root
  bool reads_arguments = false;   // stdin gets the tree's scan_raws arguments
};

struct Run {
  double ms = 0;
  double cpu_ms = 0;  // user + system, all threads
  int status = -1;
};

std::string arguments_file(const Tree& tree) { return tree.root + ".args.json"; }

// Starts the program directly (no shell), waits, and times the whole process.
// `prefix` goes before the program's own words.
Run run_once(const Program& program, const Tree& tree, const char* output,
             const std::vector<std::string>& prefix = {}) {
  std::vector<std::string> words = prefix;
  words.insert(words.end(), program.argv.begin(), program.argv.end());
  for (auto& w : words) {
    if (w == "{{TREE}}") w = tree.root;
  }
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string input = program.reads_arguments ? arguments_file(tree) : "/dev/null";
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  Run run;
  pid_t pid = 0;
  auto start = Clock::now();
  if (::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ) == 0) {
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    auto ms = [](const timeval& t) {
      return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    run.cpu_ms = ms(usage.ru_utime) + ms(usage.ru_stime);
    run.status = status;
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (interrupted()) throw Interrupted{};
  return run;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

long count_lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char chunk[1 << 16];
  long lines = 0;
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) lines += std::count(chunk, chunk + in.gcount(), '\n');
  return lines;
}

// A child's ru_maxrss starts from its parent's peak at the exec (the kernel
// carries it over), so the peak is read through GNU time, whose own footprint
// is far below any program's here. MiB; 0 without GNU time (package time).
double peak_rss_mib(const Program& program, const Tree& tree, const std::string& scratch) {
  if (::access("/usr/bin/time", X_OK) != 0) return 0;
  Run run = run_once(program, tree, "/dev/null", {"/usr/bin/time", "-f", "%M", "-o", scratch});
  double peak = run.status == 0 ? std::atof(read_text(scratch).c_str()) / 1024.0 : 0;
  ::unlink(scratch.c_str());
  return peak;
}

// One run with its output kept: the answer must be the right one before
// any time counts. It also warms the cache for the timed rounds.
bool check_answer(const Program& program, const Tree& tree, const std::string& scratch) {
  Run run = run_once(program, tree, scratch.c_str());
  const long lines = program.reads_arguments ? 0 : count_lines(scratch);
  const std::string out = program.reads_arguments ? read_text(scratch) : std::string();
  ::unlink(scratch.c_str());
  if (run.status != 0) {
    std::fprintf(stderr, "%s on %s ended with status %d\n", program.label.c_str(), tree.label.c_str(), run.status);
    return false;
  }
  if (!program.reads_arguments) {
    if (lines == tree.files) return true;
    std::fprintf(stderr, "%s listed %ld files of %ld in %s\n", program.label.c_str(), lines, tree.files,
                 tree.label.c_str());
    return false;
  }
  auto reply = mirvo::json::parse_strict(out);
  const std::size_t found = tree.files == 0 ? 0 : tree.picked.size();
  const bool right = reply && reply->contains("ok") && (*reply)["ok"]["matches"].size() == found &&
                     (*reply)["ok"]["missing"].size() == tree.picked.size() - found &&
                     (*reply)["ok"]["ambiguous"].empty() && (*reply)["ok"]["ignoredCount"] == tree.non_raw;
  if (!right) std::fprintf(stderr, "%s gave a wrong answer on %s: %.300s\n", program.label.c_str(), tree.label.c_str(),
                           out.c_str());
  return right;
}

bool write_arguments(const Tree& tree) {
  mirvo::json::Json names = mirvo::json::Json::array();
  for (const auto& n : tree.picked) names.push_back(n);
  mirvo::json::Json body = mirvo::json::Json::object();
  body["selectedBaseFilenames"] = std::move(names);
  body["sourceDirectory"] = tree.root;
  std::ofstream out(arguments_file(tree), std::ios::binary);
  out << mirvo::json::dump(body);
  return static_cast<bool>(out);
}

struct Measured {
  // Per program, per round.
  std::vector<std::vector<double>> ms;       // on the tree
  std::vector<std::vector<double>> empty;    // on the empty tree, same round
  std::vector<std::vector<double>> empty_cpu;
  std::vector<std::vector<double>> beyond;   // the two's difference
  std::vector<std::vector<double>> ratio;    // its time on the tree / find's
  std::vector<std::vector<double>> cpu;      // its CPU time on the tree
  std::vector<double> rss_mib;               // per program, on the tree
};

// In each round every program runs on the tree and on the empty tree, next
// to each other; the order of the programs rotates and the order of the two
// trees alternates, so none is always first after another's run.
Measured measure(const std::vector<Program>& programs, const Tree& tree, const Tree& empty, int rounds) {
  const std::size_t n = programs.size();
  Measured m;
  m.ms.resize(n);
  m.empty.resize(n);
  m.beyond.resize(n);
  m.ratio.resize(n);
  m.cpu.resize(n);
  m.empty_cpu.resize(n);
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t k = 0; k < n; ++k) {
      std::size_t p = (k + static_cast<std::size_t>(r)) % n;
      Run on_empty;
      if (r % 2 == 0) on_empty = run_once(programs[p], empty, "/dev/null");
      const Run on_tree = run_once(programs[p], tree, "/dev/null");
      if (r % 2 == 1) on_empty = run_once(programs[p], empty, "/dev/null");
      m.ms[p].push_back(on_tree.ms);
      m.cpu[p].push_back(on_tree.cpu_ms);
      m.empty[p].push_back(on_empty.ms);
      m.empty_cpu[p].push_back(on_empty.cpu_ms);
      m.beyond[p].push_back(on_tree.ms - on_empty.ms);
    }
    for (std::size_t p = 0; p < n; ++p) m.ratio[p].push_back(m.ms[p].back() / m.ms[0].back());
  }
  return m;
}

std::string self_path() {
  char buffer[4096];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// The first three fields of /proc/loadavg: the machine may be shared.
std::string load_average() {
  std::string text = read_text("/proc/loadavg");
  std::size_t end = 0;
  for (int field = 0; field < 3 && end != std::string::npos; ++field) end = text.find(' ', end + (field > 0));
  return text.substr(0, end);
}

std::string with_commas(long n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

int measure_trees(const std::vector<Program>& programs, const std::vector<std::pair<std::string, long>>& sizes,
                  const std::string& base, int rounds, long picked) {
  auto empty = generate_tree("empty", base + "/empty", 0, picked);
  if (!empty || !write_arguments(*empty)) return 1;
  for (const auto& p : programs) {
    if (!check_answer(p, *empty, base + "/answer")) return 1;
  }

  std::vector<std::string> labels;
  std::vector<Measured> results;
  std::printf("%-6s %10s", "tree", "files");
  for (const auto& p : programs) std::printf(" %17s", p.label.c_str());
  for (std::size_t p = 1; p < programs.size(); ++p) std::printf(" %17s", (programs[p].label + "/find").c_str());
  std::printf("\n");
  for (const auto& [label, files] : sizes) {
    auto start = Clock::now();
    auto tree = generate_tree(label, base + "/" + label, files, picked);
    const double written = std::chrono::duration<double>(Clock::now() - start).count();
    if (!tree || !write_arguments(*tree)) {
      std::fprintf(stderr, "could not generate the %s tree below %s\n", label.c_str(), base.c_str());
      return 1;
    }
    for (const auto& p : programs) {
      if (!check_answer(p, *tree, base + "/answer")) return 1;
    }
    // More rounds where one is short and noise weighs most, fewer where one
    // takes seconds.
    const int tree_rounds = files < 100'000 ? rounds * 3 : files >= 1'000'000 ? std::max(3, rounds / 2) : rounds;
    Measured m = measure(programs, *tree, *empty, tree_rounds);
    for (const auto& p : programs) m.rss_mib.push_back(peak_rss_mib(p, *tree, base + "/peak"));
    start = Clock::now();
    remove_tree(tree->root);  // one big tree on disk at a time
    const double removed = std::chrono::duration<double>(Clock::now() - start).count();

    std::printf("%-6s %10s", label.c_str(), with_commas(files).c_str());
    for (std::size_t p = 0; p < programs.size(); ++p) {
      std::printf(" %8.1f (%6.1f)", median(m.ms[p]), minimum(m.ms[p]));
    }
    for (std::size_t p = 1; p < programs.size(); ++p) {
      std::printf(" %7.2fx (%5.2fx)", median(m.ratio[p]), minimum(m.ratio[p]));
    }
    std::printf("  [%d rounds]", tree_rounds);
    if (files >= 200'000) std::printf("  [written in %.0f s, removed in %.0f s]", written, removed);
    std::printf("\n");
    std::fflush(stdout);
    labels.push_back(label);
    results.push_back(std::move(m));
  }

  std::printf("\nstart-up: each program on the empty tree, in the same rounds, ms: median (minimum),\n"
              "and its CPU time (user + system): median\n");
  for (std::size_t p = 0; p < programs.size(); ++p) {
    std::vector<double> all, cpu;
    for (const auto& m : results) {
      all.insert(all.end(), m.empty[p].begin(), m.empty[p].end());
      cpu.insert(cpu.end(), m.empty_cpu[p].begin(), m.empty_cpu[p].end());
    }
    std::printf("  %-11s %8.1f (%6.1f)   CPU %5.1f\n", programs[p].label.c_str(), median(all), minimum(all),
                median(cpu));
  }

  std::printf("\nbeyond start-up: time on the tree minus the same program's time on the empty tree\n"
              "in the same round, ms: median (minimum on the tree minus minimum on the empty tree),\n"
              "and the growth of the median from tree to tree\n%-12s",
              "");
  for (const auto& label : labels) std::printf(" %17s", label.c_str());
  std::printf("   growth\n");
  for (std::size_t p = 0; p < programs.size(); ++p) {
    std::printf("%-12s", programs[p].label.c_str());
    std::vector<double> beyond;
    for (const auto& m : results) {
      beyond.push_back(median(m.beyond[p]));
      std::printf(" %8.1f (%6.1f)", beyond.back(), minimum(m.ms[p]) - minimum(m.empty[p]));
    }
    std::printf("  ");
    for (std::size_t t = 1; t < beyond.size(); ++t) {
      if (beyond[t - 1] > 0) {
        std::printf(" x%.1f", beyond[t] / beyond[t - 1]);
      } else {
        std::printf(" -");
      }
    }
    std::printf("\n");
  }
  std::printf("%-12s", "scan/find");
  for (const auto& m : results) std::printf(" %16.2fx", median(m.beyond[1]) / median(m.beyond[0]));
  std::printf("\n");

  std::printf("\nCPU time on the tree (user + system, all threads), ms: median\n%-12s", "");
  for (const auto& label : labels) std::printf(" %8s", label.c_str());
  std::printf("\n");
  for (std::size_t p = 0; p < programs.size(); ++p) {
    std::printf("%-12s", programs[p].label.c_str());
    for (const auto& m : results) std::printf(" %8.1f", median(m.cpu[p]));
    std::printf("\n");
  }

  std::printf("\npeak RSS on the tree (GNU time), MiB\n%-12s", "");
  for (const auto& label : labels) std::printf(" %8s", label.c_str());
  std::printf("\n");
  for (std::size_t p = 0; p < programs.size(); ++p) {
    std::printf("%-12s", programs[p].label.c_str());
    for (const auto& m : results) {
      if (m.rss_mib[p] > 0) {
        std::printf(" %8.1f", m.rss_mib[p]);
      } else {
        std::printf(" %8s", "n/a");
      }
    }
    std::printf("\n");
  }
  return 0;
}

int usage() {
  std::fprintf(stderr,
               "usage: bench-raw_scan [--no-2m] [--rounds N] [--picked N] [--mirvo-call PATH|none]\n"
               "       bench-raw_scan --run-command < ARGS.json\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool with_2m = true;
  int rounds = 11;
  long picked = 300;
  std::optional<std::string> mirvo_call;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--run-command") return run_command();
    if (a == "--no-2m") {
      with_2m = false;
    } else if (a == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--picked" && i + 1 < argc) {
      picked = std::max(0L, std::atol(argv[++i]));
    } else if (a == "--mirvo-call" && i + 1 < argc) {
      mirvo_call = argv[++i];
    } else {
      return usage();
    }
  }
  const std::string self = self_path();
  if (self.empty()) return 1;
  if (!mirvo_call) mirvo_call = self.substr(0, self.rfind('/')) + "/mirvo-call";
  if (*mirvo_call == "none" || ::access(mirvo_call->c_str(), X_OK) != 0) mirvo_call.reset();

  char pattern[] = "/tmp/mirvo-bench-scan-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const std::string base = pattern;
  // The generated trees go on every way out.
  struct RemoveOnExit {
    std::string path;
    ~RemoveOnExit() { remove_tree(path); }
  } remove_on_exit{base};

  std::vector<Program> programs{
      {"find", {"find", "{{TREE}}", "-type", "f"}, false},
      {"scan", {self, "--run-command"}, true},
  };
  if (mirvo_call) programs.push_back({"mirvo-call", {*mirvo_call, "scan_raws"}, true});

  std::vector<std::pair<std::string, long>> sizes{{"20k", 20'000}, {"200k", 200'000}};
  if (with_2m) sizes.emplace_back("2M", 2'000'000);

  std::printf("scan_raws against find, whole processes (posix_spawn, no shell, output to /dev/null)\n");
  std::printf("  find       : find TREE -type f\n");
  std::printf("  scan       : this program --run-command: argument readers, run time, scan, JSON reply;\n"
              "               loads only what the scan needs (the studio loads its libraries once per run)\n");
  if (mirvo_call) std::printf("  mirvo-call : %s scan_raws: the bridge harness, with every command's libraries\n",
                              mirvo_call->c_str());
  std::printf("find does not: test RAW extensions, key base names (trim, Unicode lower-case), match picked\n"
              "names, detect ambiguity, count ignored files, sort, or answer in JSON; it does print every\n"
              "path (the scan builds paths only for the picked RAWs), with one thread (the scan lists with\n"
              "up to 8). %ld picked names per tree, each with one RAW file; 100 files per folder.\n",
              picked);
  std::printf("Warm cache: every tree is just written, and each program runs once on it (answer checked)\n"
              "before interleaved rounds (order rotating). Times in ms: median (minimum).\n"
              "Load average at start: %s (%u logical processors).\n\n",
              load_average().c_str(), std::thread::hardware_concurrency());

  // Ctrl-C and termination wait until a run ends; then the trees are removed.
  sigset_t held = held_signals();
  ::sigprocmask(SIG_BLOCK, &held, nullptr);
  int status = 1;
  try {
    status = measure_trees(programs, sizes, base, rounds, picked);
  } catch (const Interrupted&) {
    std::fprintf(stderr, "interrupted: removing %s\n", base.c_str());
    status = 130;
  }
  std::printf("load average at end: %s\n", load_average().c_str());
  return status;
}
