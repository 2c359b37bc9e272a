// The whole gallery preparation of 200 photos against loopback stand-ins for
// Drive and storage: wall time and peak memory of the call.
//
//   ./build/bench-gallery_cache [photos]
//
// The stand-ins run in a child process (forked before anything else), so
// this process's peak resident set (VmHWM) is the call's own plus the
// program's start-up pages.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "../tests/unit/gallery/gallery_stand_in.hpp"
#include "../tests/unit/gallery/image_support.hpp"
#include "gallery/prepare_gallery_cache.hpp"

using namespace mirvo;
using namespace mirvo::gallery;
using namespace mirvo::gallery::testing;

namespace {

const std::string PREFIX(64, 'a');

long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// The child: generates the photo, serves it, answers until killed.
[[noreturn]] void serve_stand_ins(int port_pipe) {
  std::string photo = encode_jpeg_rgb(camera_like_image(6000, 4000), 92);
  GalleryStandIn stand_in;
  stand_in.keep_request_bodies(false);
  stand_in.put_default_drive_file(photo);
  std::string line = stand_in.base_url() + " " + std::to_string(photo.size()) + "\n";
  if (write(port_pipe, line.data(), line.size()) < 0) _exit(1);
  close(port_pipe);
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return 1;
  pid_t server = fork();
  if (server == 0) {
    close(pipe_fds[0]);
    serve_stand_ins(pipe_fds[1]);
  }
  close(pipe_fds[1]);
  char buffer[256] = {0};
  std::string reply;
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer - 1)) > 0;) reply.append(buffer, n);
  close(pipe_fds[0]);
  auto blank = reply.find(' ');
  if (blank == std::string::npos) return 1;
  std::string base = reply.substr(0, blank);
  long photo_bytes = std::atol(reply.c_str() + blank + 1);

  PrepareGalleryCacheArgs args;
  args.supabase_url = base;
  args.supabase_publishable_key = "publishable";
  args.supabase_access_token = "session";
  args.cache_prefix = PREFIX;
  for (int i = 0; i < count; ++i) args.photos.push_back({"photo-" + std::to_string(i), "image/jpeg"});
  google::GoogleServices services;
  services.endpoints.drive = base;
  runtime::Runtime runtime;

  std::printf("%d photos of 6000 x 4000 (%.1f MB each, camera-like JPEG), stand-ins on %s\n", count,
              photo_bytes / 1e6, base.c_str());
  std::printf("peak resident set before the call: %.1f MB\n", peak_rss_kib() / 1024.0);
  const char* rounds[] = {"first call (all absent: download, render, two uploads)",
                          "second call (all present: two HEAD requests each)"};
  int status = 0;
  for (const char* round : rounds) {
    auto client = http::Client::create({.total_timeout = GALLERY_CACHE_REQUEST_TIMEOUT});
    if (!client) return 1;
    auto start = std::chrono::steady_clock::now();
    auto result = cache_gallery_photos(args, "drive-token", std::make_shared<const http::Client>(std::move(*client)),
                                       services, runtime);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::uint64_t bytes = 0;
    for (const auto& item : result.cached) bytes += item.byte_count;
    std::printf("%s:\n  %.2f s wall, %.1f ms per photo, %zu cached, %zu failed, %.1f MB counted\n", round, seconds,
                seconds * 1000 / count, result.cached.size(), result.failed.size(), bytes / 1e6);
    if (!result.failed.empty()) {
      std::printf("  first failure: %s\n", result.failed.front().reason.c_str());
      status = 1;
    }
    std::printf("  peak resident set so far: %.1f MB\n", peak_rss_kib() / 1024.0);
  }
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  return status;
}
