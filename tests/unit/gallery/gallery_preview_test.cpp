#include "gallery/gallery_preview.hpp"

#include <gtest/gtest.h>

#include "gallery/exif_orientation.hpp"
#include "unit/gallery/image_support.hpp"

namespace mirvo::gallery {
namespace {

using namespace testing;

TEST(GalleryPreviewSize, FitsTheBoxWithHalvesRoundedAway) {
  struct Case {
    int w, h;
    PreviewSize expected;
  };
  const Case cases[] = {
      {4000, 3000, {1800, 1350}}, {3000, 4000, {1350, 1800}}, {1000, 500, {1800, 900}},
      {3000, 7, {1800, 4}},       {7, 3000, {4, 1800}},       {1, 1, {1800, 1800}},
      {1800, 1800, {1800, 1800}}, {4000, 1, {1800, 1}},       {3600, 1001, {1800, 501}},
      {6000, 4000, {1800, 1200}},
  };
  for (const auto& c : cases) EXPECT_EQ(fit_preview_size(c.w, c.h), c.expected) << c.w << " x " << c.h;
}

// Baseline, three components, JFIF, nothing copied from the source's markers.
void expect_preview_structure(const std::string& jpeg, PreviewSize size) {
  ASSERT_TRUE(std::string_view(jpeg).starts_with("\xFF\xD8")) << "no JPEG";
  auto segments = jpeg_segments(jpeg);
  ASSERT_FALSE(segments.empty());
  EXPECT_EQ(segments.front().marker, 0xE0);
  EXPECT_TRUE(segments.front().body.starts_with(std::string_view("JFIF\0", 5)));
  int frames = 0;
  for (const auto& s : segments) {
    EXPECT_FALSE(s.marker == 0xE1) << "APP1 (EXIF/XMP) segment in the preview";
    EXPECT_FALSE(s.marker == 0xE2) << "APP2 (colour profile) segment in the preview";
    if (s.marker >= 0xC1 && s.marker <= 0xCF && s.marker != 0xC4 && s.marker != 0xC8 && s.marker != 0xCC) {
      ADD_FAILURE() << "not a baseline frame: marker " << int(s.marker);
    }
    if (s.marker == 0xC0) {
      ++frames;
      ASSERT_GE(s.body.size(), 6u);
      EXPECT_EQ(static_cast<unsigned char>(s.body[0]), 8) << "precision";
      int height = static_cast<unsigned char>(s.body[1]) << 8 | static_cast<unsigned char>(s.body[2]);
      int width = static_cast<unsigned char>(s.body[3]) << 8 | static_cast<unsigned char>(s.body[4]);
      EXPECT_EQ(width, size.width);
      EXPECT_EQ(height, size.height);
      EXPECT_EQ(static_cast<unsigned char>(s.body[5]), 3) << "components";
    }
  }
  EXPECT_EQ(frames, 1);
}

TEST(GalleryPreview, FlatFixturesKeepSizeRulesAndColour) {
  struct Case {
    const char* file;
    PreviewSize size;
    Rgb colour;
  };
  const Case cases[] = {
      {"flat_2400x1600.jpg", {1800, 1200}, {200, 40, 90}},    // DCT-scaled, then shrunk
      {"flat_1000x500.png", {1800, 900}, {30, 160, 220}},     // enlarged
      {"grey_300x200.jpg", {1800, 1200}, {120, 120, 120}},    // grey written as colour
      {"strip_3000x7.jpg", {1800, 4}, {10, 200, 30}},
      {"pixel_1x1.jpg", {1800, 1800}, {250, 250, 10}},
      {"transparent_200x100.png", {1800, 900}, {0, 0, 255}},  // alpha 0 over blue: blue, not blended
      {"deep_200x100.png", {1800, 900}, {100, 50, 25}},       // 16 bits per sample
      {"interlaced_200x100.png", {1800, 900}, {100, 200, 50}},
      {"indexed_200x100.png", {1800, 900}, {100, 200, 50}},
      {"cmyk_200x100.jpg", {1800, 900}, {200, 40, 90}},  // Adobe CMYK, inks inverted
      {"rgb_200x100.jpg", {1800, 900}, {200, 40, 90}},   // components stored as R, G, B
      {"sampling_3x1_200x100.jpg", {1800, 900}, {60, 170, 90}},  // a sampling TurboJPEG has no plane layout for
      {"progressive_300x200.jpg", {1800, 1200}, {60, 120, 240}},
      {"grey_alpha_200x100.png", {1800, 900}, {77, 77, 77}},  // transparent grey stays grey
  };
  PreviewWorkspace workspace;  // one workspace for all: buffers are reused across sizes
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto preview = render_gallery_preview(fixture(c.file), workspace);
    ASSERT_TRUE(preview.has_value()) << preview.error();
    expect_preview_structure(*preview, c.size);
    auto image = decode_jpeg_rgb(*preview);
    auto mean = mean_colour(image, 0, 0, image.width, image.height);
    EXPECT_NEAR(mean.r, c.colour.r, 3.0);
    EXPECT_NEAR(mean.g, c.colour.g, 3.0);
    EXPECT_NEAR(mean.b, c.colour.b, 3.0);
  }
}

// Stray bytes between marker segments, as some cameras write them, are only
// a warning of the codec, also before the frame header.
TEST(GalleryPreview, StrayBytesBetweenMarkersAreNoDamage) {
  std::string jpeg = fixture("flat_2400x1600.jpg");
  for (std::string_view marker : {"\xFF\xDB", "\xFF\xDA"}) {
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(marker[1])));
    std::string stray = jpeg;
    stray.insert(stray.find(marker), std::string(3, '\0'));
    auto preview = render_gallery_preview(stray);
    ASSERT_TRUE(preview.has_value()) << preview.error();
    auto image = decode_jpeg_rgb(*preview);
    auto mean = mean_colour(image, 0, 0, image.width, image.height);
    EXPECT_NEAR(mean.r, 200, 3.0);
    EXPECT_NEAR(mean.g, 40, 3.0);
    EXPECT_NEAR(mean.b, 90, 3.0);
  }
}

TEST(GalleryPreview, AppliesExifOrientation) {
  // Stored 400 x 200, red left half, blue right half, tagged "rotate 90
  // clockwise to view"; the viewer sees red on top.
  std::string source = fixture("oriented_6.jpg");
  ASSERT_EQ(jpeg_exif_orientation(source), 6);
  auto preview = render_gallery_preview(source);
  ASSERT_TRUE(preview.has_value()) << preview.error();
  expect_preview_structure(*preview, {900, 1800});
  auto image = decode_jpeg_rgb(*preview);
  auto top = mean_colour(image, 0, 0, 900, 850);
  auto bottom = mean_colour(image, 0, 950, 900, 1800);
  EXPECT_GT(top.r, 240);
  EXPECT_LT(top.b, 15);
  EXPECT_LT(bottom.r, 15);
  EXPECT_GT(bottom.b, 240);
}

TEST(GalleryPreview, EveryOrientationPutsTheStoredCornerWhereTheTagSays) {
  // Stored 64 x 32: the top-left quarter is white, the rest black. After
  // applying the tag, the white block lies at the corner the tag names.
  RgbImage stored{64, 32, std::vector<std::uint8_t>(64 * 32 * 3, 0)};
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x)
      for (int c = 0; c < 3; ++c) stored.pixels[(y * 64 + x) * 3 + c] = 255;
  std::string plain = encode_jpeg_rgb(stored, 95, TJSAMP_444);
  struct Case {
    int orientation;
    bool turned;  // width and height swap
    bool right;   // white block on the right
    bool bottom;  // white block at the bottom
  };
  const Case cases[] = {{1, false, false, false}, {2, false, true, false}, {3, false, true, true},
                        {4, false, false, true},  {5, true, false, false}, {6, true, true, false},
                        {7, true, true, true},    {8, true, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.orientation);
    // An EXIF segment in little-endian TIFF order, this time.
    std::string tiff = std::string("II*\0\x08\0\0\0", 8) + std::string("\x01\0", 2) +
                       std::string("\x12\x01\x03\0\x01\0\0\0", 8) + static_cast<char>(c.orientation) +
                       std::string("\0\0\0", 3) + std::string("\0\0\0\0", 4);
    std::string body = std::string("Exif\0\0", 6) + tiff;
    std::string app1 = std::string("\xFF\xE1") + static_cast<char>((body.size() + 2) >> 8) +
                       static_cast<char>((body.size() + 2) & 0xFF) + body;
    std::string tagged = plain.substr(0, 2) + app1 + plain.substr(2);
    ASSERT_EQ(jpeg_exif_orientation(tagged), c.orientation);
    auto preview = render_gallery_preview(tagged);
    ASSERT_TRUE(preview.has_value()) << preview.error();
    auto image = decode_jpeg_rgb(*preview);
    EXPECT_EQ(image.width, c.turned ? 900 : 1800);
    EXPECT_EQ(image.height, c.turned ? 1800 : 900);
    int half_w = image.width / 2, half_h = image.height / 2;
    int x0 = c.right ? half_w : 0, y0 = c.bottom ? half_h : 0;
    // Centre of the expected white quarter, away from the blurred edges.
    auto white = mean_colour(image, x0 + half_w / 4, y0 + half_h / 4, x0 + half_w * 3 / 4, y0 + half_h * 3 / 4);
    auto all = mean_colour(image, 0, 0, image.width, image.height);
    EXPECT_GT(white.r, 240);
    EXPECT_NEAR(all.r, 255.0 / 4, 6.0);
  }
}

TEST(GalleryPreview, RefusesWhatItCannotOpen) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* detail;  // part of the codec's text
  };
  std::string jpeg = fixture("flat_2400x1600.jpg");
  std::string zero_width = jpeg;
  zero_width.replace(zero_width.find("\xFF\xC0") + 7, 2, std::string(2, '\0'));
  const Case cases[] = {
      {"webp", fixture("sample.webp"), "not supported"},
      {"empty", "", "not supported"},
      {"jpeg cut before its frame header", jpeg.substr(0, 20), ""},
      {"jpeg cut inside its picture data", jpeg.substr(0, jpeg.size() * 2 / 3), "Premature end"},
      {"jpeg frame of width 0", zero_width, ""},
      {"damaged png", fixture("flat_1000x500.png").substr(0, 60), ""},
      {"3.6 GB of pixels", fixture("huge_header.png"), "536870912"},
      {"12000 x 12000 RGB with a transparent colour: 576 MB as RGBA", fixture("huge_trns_header.png"), "536870912"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto preview = render_gallery_preview(c.bytes);
    ASSERT_FALSE(preview.has_value());
    EXPECT_TRUE(preview.error().starts_with("Fotoğraf açılamadı: ")) << preview.error();
    EXPECT_NE(preview.error().find(c.detail), std::string::npos) << preview.error();
    EXPECT_GT(preview.error().size(), std::string("Fotoğraf açılamadı: ").size());
  }
}

// Quality against an exact area average of the full-size source, for the
// JPEG road (DCT scaling + plane scaler) and the PNG road (box scaler).
TEST(GalleryPreview, CloseToAnExactAreaAverage) {
  RgbImage picture = camera_like_image(4000, 3000);
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {{"jpeg", encode_jpeg_rgb(picture, 95)}, {"png", encode_png_rgb(picture)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RgbImage source = c.name == std::string("jpeg") ? decode_jpeg_rgb(c.bytes) : picture;
    auto preview = render_gallery_preview(c.bytes);
    ASSERT_TRUE(preview.has_value()) << preview.error();
    RgbImage result = decode_jpeg_rgb(*preview);
    RgbImage reference = area_average(source, 1800, 1350);
    double quality = psnr(result, reference);
    RecordProperty(std::string(c.name) + "_psnr_db", std::to_string(quality));
    std::printf("%s preview: %.2f dB PSNR against the exact area average\n", c.name, quality);
    EXPECT_GE(quality, 40.0);
  }
}

}  // namespace
}  // namespace mirvo::gallery
