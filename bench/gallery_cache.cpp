// The gallery preparation against loopback stand-ins for Drive and storage.
//
//   ./build/bench-gallery_cache [rounds] [photos]
//
// 1. One photo's job against the tools: cache_gallery_photos for one photo
//    whose original is already stored (two HEAD requests, the Drive download,
//    the rendering, the preview upload), in this process, against `curl` of
//    the same file from the same stand-in followed by `vipsthumbnail --size
//    1800`, two processes. Each round runs, interleaved, both on the picture
//    and both on a 16 x 16 picture of the same format; the ratio per round is
//    (job on the picture - job on the tiny one) over the same of curl +
//    vipsthumbnail, which takes off the start-up of the tools and the costs
//    that do not grow with the picture. Median and minimum over the rounds.
//    The memory of one job is taken in a fresh process of its own.
// 2. The whole preparation of `photos` photos (200 unless given; 0 skips it):
//    wall time and peak memory of the call, first with everything absent,
//    then with everything present.
//
// The stand-ins run in a child process (forked before anything else), so
// this process's peak resident set (VmHWM) is the calls' own plus the
// program's start-up pages.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/unit/gallery/gallery_stand_in.hpp"
#include "../tests/unit/gallery/image_support.hpp"
#include "gallery/prepare_gallery_cache.hpp"
#include "bench_support.hpp"

using mirvo::bench::median;
using mirvo::bench::minimum;

using namespace mirvo;
using namespace mirvo::gallery;
using namespace mirvo::gallery::testing;
namespace fs = std::filesystem;

namespace {

const std::string PREFIX(64, 'a');

// The stand-in takes one token, which a renewal gives again.
std::shared_ptr<google::SharedAccessToken> drive_token() {
  google::GoogleAccessToken token{"drive-token", std::nullopt};
  return std::make_shared<google::SharedAccessToken>(
      token, [token] { return std::expected<google::GoogleAccessToken, std::string>(token); });
}

struct Picture {
  std::string id;  // Drive file id at the stand-in
  std::string mime;
  std::string label;
};

const Picture PICTURES[] = {
    {"png-12mp", "image/png", "PNG 4000 x 3000"},
    {"png-24mp", "image/png", "PNG 6000 x 4000"},
    {"jpeg-24mp", "image/jpeg", "JPEG 6000 x 4000 (quality 92)"},
};
const Picture TINY_PNG{"png-tiny", "image/png", "PNG 16 x 16"};
const Picture TINY_JPEG{"jpeg-tiny", "image/jpeg", "JPEG 16 x 16"};

std::string original_path(const Picture& p) {
  return PREFIX + "/originals/" + p.id + (p.mime == "image/png" ? ".png" : ".jpg");
}
std::string preview_path(const Picture& p) { return PREFIX + "/previews/" + p.id + ".jpg"; }

// The child: generates the photos, serves them, answers until killed.
[[noreturn]] void serve_stand_ins(int port_pipe) {
  GalleryStandIn stand_in;
  stand_in.keep_request_bodies(false);
  stand_in.put_drive_file("png-12mp", encode_png_rgb(noisy_camera_image(4000, 3000)));
  stand_in.put_drive_file("png-24mp", encode_png_rgb(noisy_camera_image(6000, 4000)));
  std::string jpeg = encode_jpeg_rgb(noisy_camera_image(6000, 4000), 92);
  stand_in.put_drive_file("jpeg-24mp", jpeg);
  stand_in.put_drive_file("png-tiny", encode_png_rgb(noisy_camera_image(16, 16)));
  stand_in.put_drive_file("jpeg-tiny", encode_jpeg_rgb(noisy_camera_image(16, 16), 92));
  // Every original is stored already; every preview stays absent, so each
  // job renders and uploads it again.
  for (const auto& p : {PICTURES[0], PICTURES[1], PICTURES[2], TINY_PNG, TINY_JPEG}) {
    stand_in.put_object(original_path(p));
    stand_in.answer("HEAD " + std::string(PUBLIC_PREFIX) + preview_path(p), Reply{.status = 404});
  }
  stand_in.put_default_drive_file(jpeg);
  std::string line = stand_in.base_url() + " " + std::to_string(jpeg.size()) + "\n";
  if (write(port_pipe, line.data(), line.size()) < 0) _exit(1);
  close(port_pipe);
  for (;;) pause();
}

struct Bench {
  std::string base;
  google::GoogleServices services;
  runtime::Runtime runtime;
  fs::path dir;

  PrepareGalleryCacheArgs args(std::vector<GalleryCachePhoto> photos) const {
    PrepareGalleryCacheArgs a;
    a.supabase_url = base;
    a.supabase_publishable_key = "publishable";
    a.supabase_access_token = "session";
    a.cache_prefix = PREFIX;
    a.photos = std::move(photos);
    return a;
  }

  // One call as the command makes it: its own client, one photo. Wall ms.
  double job(const Picture& p) {
    auto start = std::chrono::steady_clock::now();
    auto client = gallery_cache_client({});
    if (!client) throw std::runtime_error("no HTTP client");
    auto result = cache_gallery_photos(args({{p.id, p.mime}}), drive_token(),
                                       std::make_shared<const http::Client>(std::move(*client)), services, runtime);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (result.cached.size() != 1 || result.cached.front().byte_count == 0) {
      throw std::runtime_error(p.id + ": " + (result.failed.empty() ? "not rendered" : result.failed.front().reason));
    }
    return ms;
  }

  // curl of the file from the same stand-in, then vipsthumbnail. Wall ms.
  double tools(const Picture& p) {
    fs::path file = dir / (p.id + (p.mime == "image/png" ? ".png" : ".jpg"));
    auto start = std::chrono::steady_clock::now();
    bool ok = bench::run_to_end({"/usr/bin/curl", "-s", "-f", "-H", "Authorization: Bearer drive-token", "-o", file.string(),
                           base + std::string(DRIVE_PREFIX) + p.id + "?alt=media"}) &&
              bench::run_to_end({"/usr/bin/vipsthumbnail", file.string(), "--size", "1800", "-o",
                           (dir / "vips.jpg").string() + "[Q=82]"});
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!ok) throw std::runtime_error(p.id + ": curl or vipsthumbnail failed");
    return ms;
  }
};

// --one-job BASE ID MIME: one call in a fresh process; prints the peak
// resident set before the call and after it, in KiB.
int one_job(const std::string& base, const std::string& id, const std::string& mime) {
  Bench bench;
  bench.base = base;
  bench.services.endpoints.drive = base;
  long before = bench::peak_rss_kib();
  bench.job({id, mime, id});
  std::printf("%ld %ld\n", before, bench::peak_rss_kib());
  return 0;
}

// The peak resident set one job adds to a fresh process, in MB.
double job_memory(const Bench& bench, const Picture& p) {
  std::string self = fs::canonical("/proc/self/exe");
  std::string command = self + " --one-job " + bench.base + " " + p.id + " " + p.mime;
  std::fflush(stdout);
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  long before = 0, after = 0;
  int read = std::fscanf(pipe, "%ld %ld", &before, &after);
  int status = pclose(pipe);
  if (read != 2 || status != 0) return -1;
  return (after - before) / 1024.0;
}

void compare_jobs(Bench& bench, int rounds) {
  std::printf("\n1. one photo's job against curl + vipsthumbnail, %d rounds\n", rounds);
  std::printf("   The anchor does not: test which objects exist (two HEAD requests), upload the preview, check\n"
              "   the format by content or the header against the decode limit, or area-average exactly.\n"
              "   Both download the same file from the same loopback stand-in (here over plain http).\n");
  for (const auto& picture : PICTURES) {
    const Picture& tiny = picture.mime == "image/png" ? TINY_PNG : TINY_JPEG;
    std::vector<double> ours, anchor, ours_tiny, anchor_tiny, ratio;
    for (int round = 0; round < rounds; ++round) {
      // Alternate which side goes first, so neither always meets a warm cache.
      double a = 0, b = 0;
      if (round % 2 == 0) {
        a = bench.job(picture), b = bench.tools(picture);
      } else {
        b = bench.tools(picture), a = bench.job(picture);
      }
      double c = bench.job(tiny), d = bench.tools(tiny);
      ours.push_back(a), anchor.push_back(b), ours_tiny.push_back(c), anchor_tiny.push_back(d);
      // On a loaded machine a tiny picture's run can take as long as the
      // picture's: such a round says nothing about the work.
      if (a - c > 0 && b - d > 0) ratio.push_back((a - c) / (b - d));
    }
    std::printf("\n   %s\n", picture.label.c_str());
    std::printf("     job:                 median %7.1f ms, tiny picture %6.1f ms\n", median(ours), median(ours_tiny));
    std::printf("     curl + vipsthumbnail: median %7.1f ms, tiny picture %6.1f ms\n", median(anchor),
                median(anchor_tiny));
    if (ratio.empty()) {
      std::printf("     ratio job / (curl + vipsthumbnail), less the tiny picture: no usable round\n");
    } else {
      std::printf("     ratio job / (curl + vipsthumbnail), less the tiny picture: median %.2fx, minimum %.2fx"
                  " (%zu of %d rounds)\n",
                  median(ratio), minimum(ratio), ratio.size(), rounds);
    }
    std::printf("     one job in a fresh process adds %.1f MB to its peak resident set (the download included)\n",
                job_memory(bench, picture));
  }
}

int prepare_many(Bench& bench, int count, long photo_bytes) {
  std::vector<GalleryCachePhoto> photos;
  for (int i = 0; i < count; ++i) photos.push_back({"photo-" + std::to_string(i), "image/jpeg"});
  auto args = bench.args(photos);
  std::printf("\n2. %d photos of 6000 x 4000 (%.1f MB each, noisy camera-like JPEG)\n", count, photo_bytes / 1e6);
  std::printf("   peak resident set before the call: %.1f MB\n", bench::peak_rss_kib() / 1024.0);
  const char* rounds[] = {"first call (all absent: download, render, two uploads)",
                          "second call (all present: two HEAD requests each)"};
  int status = 0;
  for (const char* round : rounds) {
    auto client = gallery_cache_client({});
    if (!client) return 1;
    auto start = std::chrono::steady_clock::now();
    auto result = cache_gallery_photos(args, drive_token(), std::make_shared<const http::Client>(std::move(*client)),
                                       bench.services, bench.runtime);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::uint64_t bytes = 0;
    for (const auto& item : result.cached) bytes += item.byte_count;
    std::printf("   %s:\n     %.2f s wall, %.1f ms per photo, %zu cached, %zu failed, %.1f MB counted\n", round,
                seconds, seconds * 1000 / count, result.cached.size(), result.failed.size(), bytes / 1e6);
    if (!result.failed.empty()) {
      std::printf("     first failure: %s\n", result.failed.front().reason.c_str());
      status = 1;
    }
    std::printf("     peak resident set so far: %.1f MB\n", bench::peak_rss_kib() / 1024.0);
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--one-job") return one_job(argv[2], argv[3], argv[4]);
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  int count = argc > 2 ? std::max(0, std::atoi(argv[2])) : 200;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return 1;
  pid_t server = fork();
  if (server == 0) {
    close(pipe_fds[0]);
    serve_stand_ins(pipe_fds[1]);
  }
  close(pipe_fds[1]);
  const std::string reply = bench::read_to_end(pipe_fds[0]);
  auto blank = reply.find(' ');
  if (blank == std::string::npos) return 1;

  Bench bench;
  bench.base = reply.substr(0, blank);
  bench.services.endpoints.drive = bench.base;
  bench.dir = fs::temp_directory_path() / ("mirvo-bench-cache-" + std::to_string(getpid()));
  fs::create_directories(bench.dir);
  long photo_bytes = std::atol(reply.c_str() + blank + 1);
  std::printf("stand-ins on %s\n", bench.base.c_str());

  int status = 0;
  try {
    compare_jobs(bench, rounds);
    if (count > 0) status = prepare_many(bench, count, photo_bytes);
  } catch (const std::exception& e) {
    std::printf("failed: %s\n", e.what());
    status = 1;
  }
  fs::remove_all(bench.dir);
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  return status;
}
