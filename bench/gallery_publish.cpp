// A whole gallery publish (cache_gallery_photos over many photos, every
// object absent) against loopback stand-ins for Drive and storage, this
// build against another build of the same program, in interleaved pairs.
//
//   ./build/bench-gallery_publish [--other PATH] [--pairs N] [--photos N]
//                                 [--link-mbit M --original-mb S]
//
// Without --link-mbit: "fast" stand-ins (no limit), photos of 2400 x 1600
// (noisy camera-like JPEG). With it: storage takes uploads at M Mbit/s for
// all connections together, as a photographer's uplink would, and each
// original is a photo of S MB (a small JPEG followed by S MB of bytes that no
// decoder reads).
//
// Each publish runs in a fresh process (`PATH --one-publish BASE COUNT`), so
// its wall time and peak resident set are its own; the stand-ins run in a
// child of the driver. Pairs alternate which build goes first. Another build
// of an older tree compiles this same file: where that tree has no shared
// token, the publish passes the token text as that tree's API asks.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/unit/gallery/gallery_stand_in.hpp"
#include "../tests/unit/gallery/image_support.hpp"
#include "bench_support.hpp"
#include "gallery/prepare_gallery_cache.hpp"

#if __has_include("google/shared_access_token.hpp")
#define MIRVO_SHARED_TOKEN 1
#endif

using namespace mirvo;
using namespace mirvo::gallery;
using namespace mirvo::gallery::testing;
namespace fs = std::filesystem;

namespace {


// --one-publish BASE COUNT PREFIX: prints "SECONDS PEAK_KIB CACHED FAILED
// FIRST_FAILURE". Each publish has a prefix of its own, so it finds nothing
// stored.
int one_publish(const std::string& base, int count, const std::string& prefix) {
  PrepareGalleryCacheArgs args;
  args.supabase_url = base;
  args.supabase_publishable_key = "publishable";
  args.supabase_access_token = "session";
  args.cache_prefix = prefix;
  for (int i = 0; i < count; ++i) args.photos.push_back({"photo-" + std::to_string(i), "image/jpeg"});
  google::GoogleServices services;
  services.endpoints.drive = base;
  services.credentials = nullptr;
  runtime::Runtime runtime;
  auto start = std::chrono::steady_clock::now();
#ifdef MIRVO_SHARED_TOKEN
  const GalleryCacheLimits limits;
  auto client = gallery_cache_client(limits);
  if (!client) return 1;
  auto token = std::make_shared<google::SharedAccessToken>(
      google::GoogleAccessToken{"drive-token", std::nullopt},
      [] { return std::expected<google::GoogleAccessToken, std::string>(google::GoogleAccessToken{"drive-token", std::nullopt}); });
  auto result = cache_gallery_photos(args, token, std::make_shared<const http::Client>(std::move(*client)), services,
                                     runtime, limits);
#else
  auto client = http::Client::create({.total_timeout = GALLERY_CACHE_REQUEST_TIMEOUT});
  if (!client) return 1;
  auto result = cache_gallery_photos(args, "drive-token", std::make_shared<const http::Client>(std::move(*client)),
                                     services, runtime);
#endif
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::string first = result.failed.empty() ? "-" : result.failed.front().reason;
  std::printf("%.3f %ld %zu %zu %s\n", seconds, bench::peak_rss_kib(), result.cached.size(), result.failed.size(),
              first.c_str());
  return 0;
}

struct Run {
  double seconds = 0;
  double peak_mb = 0;
  std::size_t cached = 0, failed = 0;
  std::string first_failure;
};

Run publish_with(const std::string& program, const std::string& base, int count, int serial) {
  char prefix[65];
  std::snprintf(prefix, sizeof prefix, "%064x", serial);
  std::string command = program + " --one-publish " + base + " " + std::to_string(count) + " " + prefix;
  std::fflush(stdout);
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot start " + program);
  char line[4096] = {0};
  std::string out;
  while (std::fgets(line, sizeof line, pipe) != nullptr) out += line;
  if (pclose(pipe) != 0) throw std::runtime_error(program + " failed: " + out);
  Run run;
  long peak = 0;
  int consumed = 0;
  if (std::sscanf(out.c_str(), "%lf %ld %zu %zu %n", &run.seconds, &peak, &run.cached, &run.failed, &consumed) < 4) {
    throw std::runtime_error(program + " answered: " + out);
  }
  run.peak_mb = peak / 1024.0;
  run.first_failure = out.substr(static_cast<std::size_t>(consumed));
  while (!run.first_failure.empty() && run.first_failure.back() == '\n') run.first_failure.pop_back();
  return run;
}

// The child: serves the stand-ins until killed.
[[noreturn]] void serve_stand_ins(int port_pipe, double link_mbit, double original_mb) {
  GalleryStandIn stand_in;
  stand_in.keep_request_bodies(false);
  std::string photo;
  if (original_mb > 0) {
    photo = encode_jpeg_rgb(noisy_camera_image(2400, 1600), 92);
    std::string padding(static_cast<std::size_t>(original_mb * 1e6) - std::min<std::size_t>(photo.size(), original_mb * 1e6), '\0');
    for (std::size_t i = 0; i < padding.size(); ++i) padding[i] = static_cast<char>((i * 2654435761u) >> 13);
    photo += padding;
  } else {
    photo = encode_jpeg_rgb(noisy_camera_image(2400, 1600), 92);
  }
  stand_in.put_default_drive_file(photo);
  if (link_mbit > 0) stand_in.throttle_receiving(static_cast<std::size_t>(link_mbit * 1e6 / 8));
  std::string line = stand_in.base_url() + " " + std::to_string(photo.size()) + "\n";
  if (write(port_pipe, line.data(), line.size()) < 0) _exit(1);
  close(port_pipe);
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--one-publish") return one_publish(argv[2], std::atoi(argv[3]), argv[4]);
  std::string other;
  int pairs = 3, count = 1000;
  double link_mbit = 0, original_mb = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--other") other = fs::canonical(argv[i + 1]);
    else if (option == "--pairs") pairs = std::max(1, std::atoi(argv[i + 1]));
    else if (option == "--photos") count = std::max(1, std::atoi(argv[i + 1]));
    else if (option == "--link-mbit") link_mbit = std::atof(argv[i + 1]);
    else if (option == "--original-mb") original_mb = std::atof(argv[i + 1]);
    else {
      std::fprintf(stderr, "unknown option %s\n", option.c_str());
      return 2;
    }
  }
  const std::string self = fs::canonical("/proc/self/exe");
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return 1;
  pid_t server = fork();
  if (server == 0) {
    close(pipe_fds[0]);
    serve_stand_ins(pipe_fds[1], link_mbit, original_mb);
  }
  close(pipe_fds[1]);
  const std::string reply = bench::read_to_end(pipe_fds[0]);
  auto blank = reply.find(' ');
  if (blank == std::string::npos) return 1;
  const std::string base = reply.substr(0, blank);
  std::printf("%d photos of %.1f MB each, %s; %d pairs\n", count, std::atol(reply.c_str() + blank + 1) / 1e6,
              link_mbit > 0 ? ("uploads over a " + std::to_string(link_mbit) + " Mbit/s link").c_str() : "fast stand-ins",
              pairs);

  std::vector<std::string> programs = {self};
  if (!other.empty()) programs.push_back(other);
  std::vector<std::vector<Run>> runs(programs.size());
  int status = 0;
  try {
    for (int pair = 0; pair < pairs; ++pair) {
      for (std::size_t k = 0; k < programs.size(); ++k) {
        std::size_t which = (pair % 2 == 0) ? k : programs.size() - 1 - k;
        Run run = publish_with(programs[which], base, count, pair * 2 + static_cast<int>(k) + 1);
        std::printf("  pair %d, %s: %.2f s, peak %.1f MB, %zu cached, %zu failed%s%s\n", pair + 1,
                    which == 0 ? "this build" : "other build", run.seconds, run.peak_mb, run.cached, run.failed,
                    run.failed ? "; first: " : "", run.failed ? run.first_failure.c_str() : "");
        runs[which].push_back(std::move(run));
      }
    }
  } catch (const std::exception& e) {
    std::printf("failed: %s\n", e.what());
    status = 1;
  }
  for (std::size_t k = 0; k < programs.size() && status == 0; ++k) {
    std::vector<double> seconds, peaks;
    for (const auto& r : runs[k]) seconds.push_back(r.seconds), peaks.push_back(r.peak_mb);
    std::printf("%s (%s):\n  wall: median %.2f s, minimum %.2f s\n  peak resident set: median %.1f MB, minimum %.1f MB\n",
                k == 0 ? "this build" : "other build", programs[k].c_str(), bench::median(seconds),
                bench::minimum(seconds), bench::median(peaks), bench::minimum(peaks));
  }
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  return status;
}
