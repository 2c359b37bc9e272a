// Preview rendering per image: time, peak memory and PSNR against an exact
// area average, next to vipsthumbnail and ImageMagick on the same files.
//
//   ./build/bench-gallery_preview [runs]
//
// Peak memory is the child process's maximum resident set, taken by GNU time
// (a small parent, so the figure is not inflated by this program's own pages):
// every tool, and our renderer through this program's --render-once mode,
// runs as a fresh process that reads the file, renders one preview, writes it.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/unit/gallery/image_support.hpp"
#include "gallery/gallery_preview.hpp"

namespace fs = std::filesystem;
using namespace mirvo::gallery;
using namespace mirvo::gallery::testing;

namespace {

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct ChildRun {
  double seconds = 0;
  long peak_kib = 0;
  bool ok = false;
};

// Runs argv as a child process under GNU time; wall time and peak resident set.
ChildRun run_child(const std::vector<std::string>& argv, const fs::path& dir) {
  fs::path peak_file = dir / "peak.txt";
  std::vector<std::string> full = {"/usr/bin/time", "-f", "%M", "-o", peak_file.string()};
  full.insert(full.end(), argv.begin(), argv.end());
  std::fflush(stdout);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const auto& a : full) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (!freopen("/dev/null", "w", stdout)) _exit(126);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ChildRun run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peak_kib = std::atol(read_file(peak_file).c_str());
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int render_once(const char* input, const char* output) {
  std::string bytes = read_file(input);
  auto preview = render_gallery_preview(bytes);
  if (!preview) {
    std::fprintf(stderr, "%s\n", preview.error().c_str());
    return 1;
  }
  write_file(output, *preview);
  return 0;
}

struct Tool {
  std::string name;
  std::vector<std::string> (*command)(const std::string& self, const fs::path& in, const fs::path& out);
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--render-once") return render_once(argv[2], argv[3]);
  if (argc == 4 && std::string(argv[1]) == "--read-only") return read_file(argv[2]).empty() ? 1 : 0;
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  std::string self = fs::canonical("/proc/self/exe");
  fs::path dir = fs::temp_directory_path() / ("mirvo-bench-preview-" + std::to_string(getpid()));
  fs::create_directories(dir);

  std::printf("generating test images...\n");
  std::fflush(stdout);
  RgbImage camera = camera_like_image(6000, 4000);
  write_file(dir / "camera_6000x4000.jpg", encode_jpeg_rgb(camera, 92));
  RgbImage camera_decoded = decode_jpeg_rgb(read_file(dir / "camera_6000x4000.jpg"));
  RgbImage reference_jpeg = area_average(camera_decoded, 1800, 1200);
  camera = {};
  camera_decoded = {};
  write_file(dir / "tiny_16x16.jpg", encode_jpeg_rgb(camera_like_image(16, 16), 92));
  RgbImage screen = camera_like_image(4000, 3000);
  write_file(dir / "image_4000x3000.png", encode_png_rgb(screen));
  RgbImage reference_png = area_average(screen, 1800, 1350);
  screen = {};

  const Tool tools[] = {
      {"mirvo (DCT-scaled decode, exact area average)",
       [](const std::string& me, const fs::path& in, const fs::path& out) {
         return std::vector<std::string>{me, "--render-once", in.string(), out.string()};
       }},
      {"vipsthumbnail",
       [](const std::string&, const fs::path& in, const fs::path& out) {
         return std::vector<std::string>{"/usr/bin/vipsthumbnail", in.string(), "-s", "1800x1800", "-o",
                                         out.string() + "[Q=82]"};
       }},
      {"ImageMagick convert",
       [](const std::string&, const fs::path& in, const fs::path& out) {
         return std::vector<std::string>{"/usr/bin/convert", in.string(), "-resize", "1800x1800", "-quality", "82",
                                         out.string()};
       }},
  };
  struct Input {
    const char* file;
    const RgbImage* reference;
  };
  const Input inputs[] = {{"camera_6000x4000.jpg", &reference_jpeg}, {"image_4000x3000.png", &reference_png}};

  // Each tool's cost of starting and of a 16 x 16 image: its start-up, taken
  // off the totals to compare the work per image.
  std::vector<double> startup;
  for (const auto& tool : tools) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
      times.push_back(run_child(tool.command(self, dir / "tiny_16x16.jpg", dir / "tiny-out.jpg"), dir).seconds * 1000);
    }
    startup.push_back(median(times));
  }

  for (const auto& input : inputs) {
    fs::path in = dir / input.file;
    auto baseline = run_child({self, "--read-only", in.string(), "-"}, dir);
    std::printf("\n%s (%.1f MB; our program reading it alone: %.1f MB peak)\n", input.file, fs::file_size(in) / 1e6,
                baseline.peak_kib / 1024.0);
    std::printf("  %-46s %9s %9s %9s %8s %9s %8s\n", "tool", "total ms", "start ms", "work ms", "ratio", "peak MB",
                "PSNR dB");
    double ours = 0;
    for (const auto& tool : tools) {
      std::size_t index = static_cast<std::size_t>(&tool - tools);
      fs::path out = dir / ("out-" + std::to_string(index) + ".jpg");
      std::vector<double> times;
      long peak = 0;
      bool ok = true;
      for (int i = 0; i < runs; ++i) {
        auto run = run_child(tool.command(self, in, out), dir);
        ok = ok && run.ok;
        times.push_back(run.seconds * 1000);
        peak = std::max(peak, run.peak_kib);
      }
      if (!ok) {
        std::printf("  %-46s failed\n", tool.name.c_str());
        continue;
      }
      double total = median(times);
      double work = total - startup[index];
      if (ours == 0) ours = work;
      RgbImage result = decode_jpeg_rgb(read_file(out));
      std::string quality = result.width == input.reference->width && result.height == input.reference->height
                                ? std::to_string(psnr(result, *input.reference)).substr(0, 5)
                                : std::to_string(result.width) + "x" + std::to_string(result.height);
      std::printf("  %-46s %9.1f %9.1f %9.1f %7.2fx %9.1f %8s\n", tool.name.c_str(), total, startup[index], work,
                  work / ours, peak / 1024.0, quality.c_str());
    }
  }

  // In-process: the same render again and again with one workspace (the
  // buffers of a job place), as a command call does.
  std::printf("\nin-process, one reused workspace (%d runs):\n", runs);
  PreviewWorkspace workspace;
  for (const auto& input : inputs) {
    std::string bytes = read_file(dir / input.file);
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
      auto start = std::chrono::steady_clock::now();
      auto preview = render_gallery_preview(bytes, workspace);
      times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      if (!preview) return 1;
    }
    std::printf("  %-22s median %.1f ms, first %.1f ms\n", input.file, median(times), times.front());
  }
  fs::remove_all(dir);
  return 0;
}
