// Preview rendering against vipsthumbnail: time, peak memory and luma PSNR
// against an exact area average of the full picture.
//
//   ./build/bench-gallery_preview [rounds] [only: part of a picture's name] [other build's bench-gallery_preview]
//
// Like with like: our renderer runs as a whole process too (this program's
// --render-once mode: read the file, render one preview, write it), and each
// round runs, interleaved, ours and vipsthumbnail on the picture and ours
// and vipsthumbnail on a 16 x 16 picture of the same format. Two ratios per
// round, ours over vipsthumbnail's:
//   whole process: the picture's run against the picture's run;
//   work:          (picture - tiny picture) against the same of vipsthumbnail,
//                  which takes off each program's own start-up (and the
//                  enlarging of the tiny picture, which both do).
// Given another build's program, its --render-once runs in each round too,
// interleaved with ours, for a third ratio: this build over the other.
// Median and minimum over the rounds are printed. Peak memory is the child's
// maximum resident set from GNU time; "reading alone" is this program only
// reading the file, so the difference is what rendering holds.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/unit/gallery/image_support.hpp"
#include "gallery/gallery_preview.hpp"
#include "bench_support.hpp"

using mirvo::bench::median;
using mirvo::bench::minimum;

namespace fs = std::filesystem;
using namespace mirvo::gallery;
using namespace mirvo::gallery::testing;

namespace {

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct ChildRun {
  double ms = 0;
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
  ChildRun run;
  run.ok = mirvo::bench::run_to_end(full);
  run.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  run.peak_kib = std::atol(read_file(peak_file).c_str());
  return run;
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

std::vector<std::string> ours(const std::string& self, const fs::path& in, const fs::path& out) {
  return {self, "--render-once", in.string(), out.string()};
}

std::vector<std::string> vips(const fs::path& in, const fs::path& out) {
  return {"/usr/bin/vipsthumbnail", in.string(), "-s", "1800x1800", "-o", out.string() + "[Q=82]"};
}

std::string quality(const fs::path& out, const RgbImage& reference) {
  RgbImage result = decode_jpeg_rgb(read_file(out));
  if (result.width != reference.width || result.height != reference.height) {
    return std::to_string(result.width) + "x" + std::to_string(result.height);
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", luma_psnr(result, reference));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--render-once") return render_once(argv[2], argv[3]);
  if (argc == 4 && std::string(argv[1]) == "--read-only") return read_file(argv[2]).empty() ? 1 : 0;
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  std::string only = argc > 2 ? argv[2] : "";
  std::string other = argc > 3 ? fs::canonical(argv[3]).string() : "";
  std::string self = fs::canonical("/proc/self/exe");
  fs::path dir = fs::temp_directory_path() / ("mirvo-bench-preview-" + std::to_string(getpid()));
  fs::create_directories(dir);

  std::printf("vipsthumbnail, the anchor, does here what we do not: it shrinks with a Lanczos kernel, not an\n"
              "exact area average, and for JPEG decodes at a DCT-reduced size first; and does not what we do:\n"
              "no header check against a 512 MiB decode limit, no choice of format by content.\n"
              "Both read the file from disk and write the preview; both apply the EXIF orientation.\n\n");
  std::printf("generating test pictures (noisy camera-like, fine stripes in part of the frame)...\n");
  std::fflush(stdout);
  struct Input {
    std::string file;
    std::string tiny;
    RgbImage reference;
  };
  std::vector<Input> inputs;
  write_file(dir / "tiny.jpg", encode_jpeg_rgb(noisy_camera_image(16, 16), 92));
  write_file(dir / "tiny.png", encode_png_rgb(noisy_camera_image(16, 16)));
  if (std::string("camera_6000x4000.jpg").find(only) != std::string::npos) {
    std::string jpeg = encode_jpeg_rgb(noisy_camera_image(6000, 4000), 92);
    write_file(dir / "camera_6000x4000.jpg", jpeg);
    inputs.push_back({"camera_6000x4000.jpg", "tiny.jpg", area_average(decode_jpeg_rgb(jpeg), 1800, 1200)});
  }
  for (auto [w, h] : {std::pair{4000, 3000}, std::pair{6000, 4000}}) {
    std::string name = "image_" + std::to_string(w) + "x" + std::to_string(h) + ".png";
    if (name.find(only) == std::string::npos) continue;
    RgbImage picture = noisy_camera_image(w, h);
    write_file(dir / name, encode_png_rgb(picture));
    PreviewSize target = fit_preview_size(w, h);
    inputs.push_back({name, "tiny.png", area_average(picture, target.width, target.height)});
  }

  // The same picture with 16-bit samples: a kind the split decode gained.
  if (std::string("image_4000x3000_16bit.png").find(only) != std::string::npos) {
    RgbImage picture = noisy_camera_image(4000, 3000);
    std::vector<std::uint8_t> samples(picture.pixels.size() * 2);
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
      std::uint16_t value = static_cast<std::uint16_t>(picture.pixels[i] * 257);
      std::memcpy(&samples[i * 2], &value, 2);
    }
    write_file(dir / "image_4000x3000_16bit.png",
               encode_png(samples, 4000, 3000, {.compression_level = 1, .sixteen_bits = true}));
    inputs.push_back({"image_4000x3000_16bit.png", "tiny.png", area_average(picture, 1800, 1350)});
  }

  for (const auto& input : inputs) {
    fs::path in = dir / input.file;
    fs::path tiny = dir / input.tiny;
    auto reading = run_child({self, "--read-only", in.string(), "-"}, dir);
    std::printf("\n%s (%.1f MB), %d rounds; this program reading the file alone: %.1f MB peak\n", input.file.c_str(),
                fs::file_size(in) / 1e6, rounds, reading.peak_kib / 1024.0);
    std::vector<double> our_ms, vips_ms, our_tiny, vips_tiny, whole_ratio, work_ratio, build_ratio;
    long our_peak = 0, vips_peak = 0;
    bool ok = true;
    for (int round = 0; round < rounds && ok; ++round) {
      // Alternate which program goes first, so neither always meets a warm cache.
      auto a = round % 2 == 0 ? run_child(ours(self, in, dir / "ours.jpg"), dir) : ChildRun{};
      auto b = run_child(vips(in, dir / "vips.jpg"), dir);
      if (round % 2 == 1) a = run_child(ours(self, in, dir / "ours.jpg"), dir);
      auto c = run_child(ours(self, tiny, dir / "ours-tiny.jpg"), dir);
      auto d = run_child(vips(tiny, dir / "vips-tiny.jpg"), dir);
      ok = a.ok && b.ok && c.ok && d.ok;
      if (!other.empty()) {
        // Ours again right beside the other build, each going first in turn.
        ChildRun mine = round % 2 == 0 ? run_child(ours(self, in, dir / "ours.jpg"), dir) : ChildRun{};
        ChildRun theirs = run_child(ours(other, in, dir / "other.jpg"), dir);
        if (round % 2 == 1) mine = run_child(ours(self, in, dir / "ours.jpg"), dir);
        ok = ok && mine.ok && theirs.ok;
        build_ratio.push_back(mine.ms / theirs.ms);
      }
      our_ms.push_back(a.ms), vips_ms.push_back(b.ms), our_tiny.push_back(c.ms), vips_tiny.push_back(d.ms);
      whole_ratio.push_back(a.ms / b.ms);
      // On a loaded machine the tiny picture's run can take as long as the
      // picture's: such a round says nothing about the work.
      if (b.ms - d.ms > 0 && a.ms - c.ms > 0) work_ratio.push_back((a.ms - c.ms) / (b.ms - d.ms));
      our_peak = std::max(our_peak, a.peak_kib), vips_peak = std::max(vips_peak, b.peak_kib);
    }
    if (!ok) {
      std::printf("  a run failed\n");
      continue;
    }
    std::printf("  %-14s %10s %10s %10s %8s %12s\n", "", "median ms", "tiny ms", "peak MB", "held MB", "luma PSNR dB");
    std::printf("  %-14s %10.1f %10.1f %10.1f %8.1f %12s\n", "mirvo", median(our_ms), median(our_tiny),
                our_peak / 1024.0, (our_peak - reading.peak_kib) / 1024.0,
                quality(dir / "ours.jpg", input.reference).c_str());
    std::printf("  %-14s %10.1f %10.1f %10.1f %8s %12s\n", "vipsthumbnail", median(vips_ms), median(vips_tiny),
                vips_peak / 1024.0, "", quality(dir / "vips.jpg", input.reference).c_str());
    std::printf("  ratio mirvo / vipsthumbnail, whole process: median %.2fx, minimum %.2fx\n", median(whole_ratio),
                minimum(whole_ratio));
    if (!build_ratio.empty()) {
      std::printf("  ratio this build / other build, whole process: median %.3fx, minimum %.3fx\n",
                  median(build_ratio), minimum(build_ratio));
    }
    if (work_ratio.empty()) {
      std::printf("  ratio mirvo / vipsthumbnail, work (less tiny picture): no usable round\n");
    } else {
      std::printf("  ratio mirvo / vipsthumbnail, work (less tiny picture): median %.2fx, minimum %.2fx (%zu of %d rounds)\n",
                  median(work_ratio), minimum(work_ratio), work_ratio.size(), rounds);
    }
  }
  fs::remove_all(dir);
  return 0;
}
