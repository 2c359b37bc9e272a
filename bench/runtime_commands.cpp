// Answer times on a run time of `workers` workers, through dispatch_command
// and the real command tasks: a list_google_drive_folders call that fails at
// once and a scan_raws of a small folder, each alone and while `waits`
// connect_google_drive sign-ins wait for the browser, in interleaved pairs.
// Then the blocking pool: four 300 ms jobs posted together against one job
// alone. A call unanswered after 10 s counts as 10 s.
// Usage: bench-runtime_commands [waits=9] [runs=7] [workers=1]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/dispatch.hpp"
#include "gallery/prepare_gallery_cache.hpp"
#include "google/google_services.hpp"
#include "runtime/runtime.hpp"
#include "support/form_urlencoded.hpp"

namespace {

using namespace mirvo;
using Clock = std::chrono::steady_clock;
// Both the wait for each timed reply and the wait for the first sign-in address give up after this
// long.
constexpr auto DEADLINE = std::chrono::seconds(10);

// Uses the steady clock, so changes to the wall clock during a run do not skew the samples.
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One row of the report. print sorts the samples in place and takes index size/2 as the median,
// which is the upper middle for an even count: with 4 samples it is index 2. Each series gets at
// least one sample, because runs is at least 1. An unanswered call still adds its elapsed time of
// about 10 s.
struct Series {
  const char* label;
  std::vector<double> ms;
  int unanswered = 0;
  void print() {
    std::sort(ms.begin(), ms.end());
    std::printf("%-36s median %10.2f ms   min %10.2f ms", label, ms[ms.size() / 2], ms.front());
    if (unanswered > 0) std::printf("   (%d of %zu unanswered within 10 s)", unanswered, ms.size());
    std::printf("\n");
  }
};

// The sign-in addresses the commands open, instead of a browser.
struct OpenedUrls {
  // open_url appends under this lock from the command tasks, while main reads and clears the list.
  std::mutex mutex;
  std::vector<std::string> urls;
};

using Reply = std::shared_future<bridge::CommandReply>;

// The reply callback holds the promise through a shared_ptr, so the promise lives on after
// dispatch returns. The shared future lets more than one wait_for run on the same reply. The
// process aborts when dispatch_command returns false. Every call goes out with an empty key, the
// window "main" and the local origin.
Reply dispatch(const bridge::CommandContext& context, std::string name, json::Json args) {
  auto settled = std::make_shared<std::promise<bridge::CommandReply>>();
  Reply reply = settled->get_future().share();
  bridge::CommandCall call{.name = std::move(name),
                           .body = std::move(args),
                           .key = "",
                           .window = "main",
                           .origin = bridge::CallOrigin::local,
                           .reply = [settled](bridge::CommandReply r) { settled->set_value(std::move(r)); }};
  if (!bridge::dispatch_command(call, context)) std::abort();
  return reply;
}

void time_call(Series& series, const bridge::CommandContext& context, const std::string& name,
               const json::Json& args) {
  auto start = Clock::now();
  auto reply = dispatch(context, name, args);
  // An unready reply is not awaited further, so its sample records the full deadline.
  if (reply.wait_for(DEADLINE) != std::future_status::ready) ++series.unanswered;
  series.ms.push_back(ms_since(start));
}

// Sends Google's redirect with an error to the sign-in's loopback listener.
void refuse_sign_in(const std::string& url) {
  // Reads redirect_uri and state from the query. If the URL has no '?', find gives npos, and npos
  // + 1 wraps to 0, so the whole URL is parsed.
  std::string redirect, state;
  for (const auto& [key, value] : form::parse(url.substr(url.find('?') + 1))) {
    if (key == "redirect_uri") redirect = value;
    if (key == "state") state = value;
  }
  auto port_start = redirect.find(':', 5) + 1;
  auto path_start = redirect.find('/', port_start);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(redirect.substr(port_start, path_start - port_start))));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // When connect fails nothing is sent, but the socket is still closed below.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    std::string request = "GET " + redirect.substr(path_start) + "?" +
                          form::serialize({{"state", state}, {"error", "access_denied"}}) +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    (void)!::write(fd, request.data(), request.size());
    // Reads until the listener closes the connection or reading fails, so its whole reply is
    // consumed before the socket closes.
    char sink[4096];
    while (::read(fd, sink, sizeof sink) > 0) {
    }
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  // Each argument is at least 1; atoi gives 0 for text that is not a number, which becomes 1.
  const int waits = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  const int workers = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;

  // mkdtemp rewrites the XXXXXX in place, so pattern becomes the new folder's path.
  char pattern[] = "/tmp/mirvo-bench-runtime-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const std::string folder = pattern;
  // An empty file whose base name matches the "IMG_1" that scan_raws is asked for.
  std::fclose(std::fopen((folder + "/IMG_1.ARW").c_str(), "w"));

  // Shared so the open_url copy inside services keeps the list alive.
  auto opened = std::make_shared<OpenedUrls>();
  google::GoogleServices services{.credentials = google::make_google_credential_store()};
  // Records the address and reports success instead of opening a browser, so each sign-in then
  // waits on its loopback redirect.
  services.open_url = [opened](const std::string& url) -> std::expected<void, std::string> {
    std::lock_guard lock(opened->mutex);
    opened->urls.push_back(url);
    return {};
  };
  runtime::Runtime runtime(static_cast<std::size_t>(workers));
  const gallery::GalleryCacheLimits gallery_limits;
  bridge::CommandContext context{runtime, services, gallery_limits};

  const json::Json listing = {{"email", "a@b.c"}, {"clientId", "x"}, {"clientSecret", "s"}};
  const json::Json scan = {{"selectedBaseFilenames", {"IMG_1"}}, {"sourceDirectory", folder}};
  const json::Json connect = {{"clientId", "42-desk.apps.googleusercontent.com"}, {"clientSecret", "GOCSPX-s"}};

  Series listing_alone{"listing, alone"}, listing_behind{"listing, behind the sign-ins"};
  Series scan_alone{"scan, alone"}, scan_behind{"scan, behind the sign-ins"};
  // Each run takes one sample alone per command, starts the sign-ins, takes one sample behind
  // them, then refuses every sign-in so the next run starts with none pending.
  for (int run = 0; run < runs; ++run) {
    time_call(listing_alone, context, "list_google_drive_folders", listing);
    time_call(scan_alone, context, "scan_raws", scan);

    std::vector<Reply> sign_ins;
    // Dispatched without waiting; the replies are collected to check later that every sign-in
    // ended.
    for (int i = 0; i < waits; ++i) sign_ins.push_back(dispatch(context, "connect_google_drive", connect));
    // Until the first sign-in waits for its browser.
    for (auto start = Clock::now(); Clock::now() - start < DEADLINE;) {
      {
        std::lock_guard lock(opened->mutex);
        if (!opened->urls.empty()) break;
      }
      // Polls every 5 ms for up to DEADLINE. If no address appears in that time, the samples
      // behind the sign-ins are taken anyway.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // These calls now compete with the waiting sign-ins for the workers.
    time_call(listing_behind, context, "list_google_drive_folders", listing);
    time_call(scan_behind, context, "scan_raws", scan);

    // Ends every sign-in, also those that only start once another ended.
    std::size_t refused = 0;
    // Bounded at 120 s. Each pass refuses only the addresses added since the previous pass.
    for (auto start = Clock::now(); Clock::now() - start < std::chrono::seconds(120);) {
      std::vector<std::string> fresh;
      {
        std::lock_guard lock(opened->mutex);
        // With refused at 3 and 5 addresses stored, fresh gets entries 3 and 4, and refused
        // becomes 5.
        fresh.assign(opened->urls.begin() + static_cast<long>(refused), opened->urls.end());
        refused = opened->urls.size();
      }
      for (const auto& url : fresh) refuse_sign_in(url);
      // all_of stops at the first reply that is not ready. Each check waits up to 20 ms, which
      // also paces the loop.
      if (std::all_of(sign_ins.begin(), sign_ins.end(),
                      [](const Reply& r) { return r.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready; })) {
        break;
      }
    }
    // Cleared so the next run's wait for a first address only sees new ones; refused restarts at 0
    // each run.
    std::lock_guard lock(opened->mutex);
    opened->urls.clear();
  }

  // If the pool runs the four jobs side by side they take about 300 ms; one after another they
  // take about 1200 ms.
  Series one_job{"one 300 ms blocking job"}, four_jobs{"four 300 ms blocking jobs together"};
  for (int run = 0; run < runs; ++run) {
    auto start = Clock::now();
    runtime.spawn_blocking([] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }).get();
    one_job.ms.push_back(ms_since(start));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // its thread is idle again
    start = Clock::now();
    std::vector<std::future<void>> jobs;
    for (int i = 0; i < 4; ++i) {
      jobs.push_back(runtime.spawn_blocking([] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }));
    }
    for (auto& job : jobs) job.get();
    four_jobs.ms.push_back(ms_since(start));
  }

  std::printf("%d worker(s), %d sign-ins waiting, %d runs\n", workers, waits, runs);
  // print sorts each series before reading its median and minimum.
  for (Series* series : {&listing_alone, &listing_behind, &scan_alone, &scan_behind, &one_job, &four_jobs}) {
    series->print();
  }
  // The shell's exit status is ignored.
  [[maybe_unused]] int removed = std::system(("rm -rf '" + folder + "'").c_str());
  std::fflush(stdout);
  // _exit does not flush stdio, hence the fflush before it. It also skips the destructors of
  // main's locals, the runtime among them.
  _exit(0);
}
