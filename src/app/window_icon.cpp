/*
 * Draws the window icon pixel by pixel. Each pixel centre is measured against a circle of radius
 * 13.5 around (16,16) and against four segments that trace the letter. Each distance becomes
 * anti-aliased coverage, and the larger coverage blends the background toward the ink. Pixels are
 * stored row-major as RGBA, four bytes each, with the four corner pixels fully transparent.
 */
#include "app/window_icon.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace mirvo::app {
namespace {

struct Point {
  double x, y;
};

double distance_to_segment(Point p, Point a, Point b) {
  double dx = b.x - a.x, dy = b.y - a.y;
  // t is the projection onto the segment clamped to [0,1], so the distance is to the nearest point
  // of the segment.
  double t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// Anti-aliased coverage of a stroke of `width` at distance `d` from its line.
double coverage(double d, double width) {
  // For width 2.2: d up to 0.6 gives 1, d = 1.1 gives 0.5, and d from 1.6 on gives 0.
  return std::clamp(width / 2 + 0.5 - d, 0.0, 1.0);
}

}  // namespace

frame::WindowIcon default_window_icon() {
  constexpr int n = WINDOW_ICON_SIZE;
  constexpr std::array<double, 3> background{46, 62, 54};  // dark green-grey
  constexpr std::array<double, 3> ink{218, 222, 219};      // light grey
  constexpr std::array<Point, 5> letter{{{10, 22}, {10, 10}, {16, 17.5}, {22, 10}, {22, 22}}};
  frame::WindowIcon icon{n, n, std::vector<std::uint8_t>(n * n * 4)};
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      Point p{x + 0.5, y + 0.5};
      double ring = coverage(std::abs(std::hypot(p.x - 16, p.y - 16) - 13.5), 1.2);
      double stroke = 0;
      for (std::size_t i = 0; i + 1 < letter.size(); ++i) {
        stroke = std::max(stroke, coverage(distance_to_segment(p, letter[i], letter[i + 1]), 2.2));
      }
      double mix = std::max(ring, stroke);
      std::uint8_t* pixel = &icon.rgba[(y * n + x) * 4];
      // At mix 0.5 the first channel is 46·0.5 + 218·0.5 = 132.
      for (int c = 0; c < 3; ++c) pixel[c] = static_cast<std::uint8_t>(std::lround(background[c] * (1 - mix) + ink[c] * mix));
      bool corner = (x == 0 || x == n - 1) && (y == 0 || y == n - 1);
      pixel[3] = corner ? 0 : 255;
    }
  }
  return icon;
}

}  // namespace mirvo::app
