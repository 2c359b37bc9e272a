#include "gallery/gallery_preview.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <spng.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <map>

#include "gallery/exif_orientation.hpp"
#include "gallery/jpeg_decode.hpp"
#include "gallery/png_picture_data.hpp"
#include "gallery/preview_workspace.hpp"
#include "unit/gallery/image_support.hpp"
#include "unit/child_process.hpp"
#include "unit/thread_refusal.hpp"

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
      {"sampling_3x1_200x100.jpg", {1800, 900}, {60, 170, 90}},  // an unusual sampling, converted by the codec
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

// A file cut short is damaged whether or not an end marker closes the cut:
// the codec would fill the rest of the picture with grey. Stray bytes before
// the cut (only a warning) must not hide it, on the road that shrinks in
// bands as on the one that decodes whole planes to be enlarged.
TEST(GalleryPreview, RefusesJpegsCutShortWithOrWithoutAnEndMarker) {
  struct Road {
    const char* name;
    int width, height;
  };
  const Road roads[] = {{"shrunk in bands", 4000, 3000}, {"enlarged from whole planes", 1000, 750}};
  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    std::string jpeg = encode_jpeg_rgb(noisy_camera_image(road.width, road.height), 92);
    std::string stray = jpeg;
    stray.insert(stray.find("\xFF\xDB"), std::string(3, '\0'));
    auto intact = render_gallery_preview(stray);
    EXPECT_TRUE(intact.has_value()) << intact.error();
    struct Cut {
      const char* name;
      std::string bytes;
      const char* reason;
    };
    const Cut cuts[] = {
        {"a tenth, end marker", jpeg.substr(0, jpeg.size() / 10) + "\xFF\xD9", "premature end of data segment"},
        {"a tenth", jpeg.substr(0, jpeg.size() / 10), "Premature end of JPEG file"},
        {"stray bytes, a tenth, end marker", stray.substr(0, stray.size() / 10) + "\xFF\xD9",
         "premature end of data segment"},
        {"stray bytes, a tenth", stray.substr(0, stray.size() / 10), "Premature end of JPEG file"},
    };
    for (const auto& cut : cuts) {
      SCOPED_TRACE(cut.name);
      auto preview = render_gallery_preview(cut.bytes);
      if (preview) {
        ADD_FAILURE() << "published a preview";
        continue;
      }
      EXPECT_TRUE(preview.error().starts_with("Fotoğraf açılamadı: ")) << preview.error();
      EXPECT_NE(preview.error().find(cut.reason), std::string::npos) << preview.error();
    }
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

// The quantisation tables written are the standard ones (ITU-T T.81
// Annex K) scaled the usual way for quality 82.
TEST(GalleryPreview, QuantisationTablesAreThoseOfQuality82) {
  const int luminance[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                             14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                             18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                             49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
  const int chrominance[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
                               99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                               99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
  // Position in natural (row by row) order of the n-th value in zigzag order.
  const int zigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                          41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                          30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
  auto scaled = [](const int* table, int quality) {
    int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
    std::vector<int> out(64);
    for (int i = 0; i < 64; ++i) out[i] = std::clamp((table[i] * scale + 50) / 100, 1, 255);
    return out;
  };
  for (const char* file : {"flat_2400x1600.jpg", "flat_1000x500.png"}) {
    SCOPED_TRACE(file);
    auto preview = render_gallery_preview(fixture(file));
    ASSERT_TRUE(preview.has_value()) << preview.error();
    std::map<int, std::vector<int>> tables;  // by table id, in natural order
    for (const auto& segment : jpeg_segments(*preview)) {
      if (segment.marker != 0xDB) continue;
      for (std::size_t at = 0; at < segment.body.size();) {
        auto head = static_cast<unsigned char>(segment.body[at]);
        ASSERT_EQ(head >> 4, 0) << "16-bit tables";
        ASSERT_LE(at + 65, segment.body.size());
        std::vector<int> natural(64);
        for (int i = 0; i < 64; ++i) natural[zigzag[i]] = static_cast<unsigned char>(segment.body[at + 1 + i]);
        tables[head & 15] = natural;
        at += 65;
      }
    }
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0], scaled(luminance, 82));
    EXPECT_EQ(tables[1], scaled(chrominance, 82));
  }
}

std::string png_chunk(std::string_view type, std::string_view data) {
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  std::string body = std::string(type) + std::string(data);
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : body) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return be32(static_cast<std::uint32_t>(data.size())) + body + be32(~crc);
}

// `bytes` as one zlib stream.
std::string zlib_stream(const std::string& bytes) {
  std::vector<Bytef> packed(compressBound(bytes.size()));
  uLongf packed_size = packed.size();
  if (compress(packed.data(), &packed_size, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()) != Z_OK) {
    throw std::runtime_error("compress failed");
  }
  return std::string(reinterpret_cast<char*>(packed.data()), packed_size);
}

// A PNG header of the given size and kind, with picture data that ends
// early: enough to be refused on its header, or to make a decoder allocate.
std::string png_header_only(std::uint32_t width, std::uint32_t height, int bit_depth, int colour_type, bool interlaced) {
  std::string ihdr = {static_cast<char>(width >> 24), static_cast<char>(width >> 16), static_cast<char>(width >> 8),
                      static_cast<char>(width),       static_cast<char>(height >> 24), static_cast<char>(height >> 16),
                      static_cast<char>(height >> 8), static_cast<char>(height),      static_cast<char>(bit_depth),
                      static_cast<char>(colour_type), 0, 0, static_cast<char>(interlaced ? 1 : 0)};
  // A zlib stream with one stored block of eight zero bytes.
  std::string idat = std::string("\x78\x01\x01\x08\x00\xF7\xFF", 7) + std::string(8, '\0') +
                     std::string("\x00\x08\x00\x01", 4);
  return "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", ihdr) + png_chunk("IDAT", idat) + png_chunk("IEND", "");
}

// A progressive JPEG whose frame header claims the given size.
std::string progressive_jpeg_claiming(int width, int height, int subsamp) {
  RgbImage small{16, 16, std::vector<std::uint8_t>(16 * 16 * 3, 90)};
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  int result = tjCompress2(tj, small.pixels.data(), 16, 0, 16, TJPF_RGB, &out, &size, subsamp, 90, TJFLAG_PROGRESSIVE);
  tjDestroy(tj);
  if (result != 0) throw std::runtime_error("JPEG encoding failed");
  std::string jpeg(reinterpret_cast<char*>(out), size);
  tjFree(out);
  auto sof = jpeg.find("\xFF\xC2");
  if (sof == std::string::npos) throw std::runtime_error("no progressive frame");
  jpeg[sof + 5] = static_cast<char>(height >> 8), jpeg[sof + 6] = static_cast<char>(height);
  jpeg[sof + 7] = static_cast<char>(width >> 8), jpeg[sof + 8] = static_cast<char>(width);
  return jpeg;
}

long address_space_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmSize:")) return std::atol(line.c_str() + 7) * 1024;
  }
  return 0;
}

// Renders in a child process whose address space may grow by `room` bytes at
// most; the child's answer, or how it ended.
std::string render_in_child(const std::string& bytes, long room) {
  auto answer = mirvo::testing::answer_of_child([&] {
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(address_space_bytes() + room);
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
    try {
      auto preview = render_gallery_preview(bytes);
      return preview ? std::string("rendered") : preview.error();
    } catch (const std::exception& e) {
      return std::string("threw: ") + e.what();
    }
  });
  if (!answer.exited(0)) answer.text += " (child ended with status " + std::to_string(answer.status) + ")";
  return answer.text;
}

// What a decode holds beyond the file's own pixel count: the whole image of
// an interlaced PNG before it can be scaled, the coefficients of every block
// of a progressive JPEG. Both are refused on their headers, before any of it
// is allocated: the child has room for the limit's worth and no more.
TEST(GalleryPreview, RefusesOnTheHeaderWhatTheDecodeWouldHoldBeyondTheLimit) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"grey interlaced PNG of 23170 x 23170 (1 byte per pixel stored)", png_header_only(23170, 23170, 8, 0, true)},
      {"progressive 4:4:4 JPEG of 13000 x 13000", progressive_jpeg_claiming(13000, 13000, TJSAMP_444)},
      {"progressive 4:2:0 JPEG of 13300 x 13300", progressive_jpeg_claiming(13300, 13300, TJSAMP_420)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string answer = render_in_child(c.bytes, static_cast<long>(PREVIEW_DECODE_LIMIT));
    EXPECT_TRUE(answer.starts_with("Fotoğraf açılamadı: ")) << answer;
    EXPECT_NE(answer.find("536870912"), std::string::npos) << answer;
  }
}

// What stays under the limit is still opened (and may fail only because its
// picture data ends early), with the same room and a little more.
TEST(GalleryPreview, HeadersUnderTheLimitAreNotRefusedForMemory) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"grey PNG of 23170 x 23170, not interlaced", png_header_only(23170, 23170, 8, 0, false)},
      {"RGB interlaced PNG of 10000 x 10000", png_header_only(10000, 10000, 8, 2, true)},
      {"progressive 4:2:0 JPEG of 9000 x 9000", progressive_jpeg_claiming(9000, 9000, TJSAMP_420)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string answer = render_in_child(c.bytes, static_cast<long>(PREVIEW_DECODE_LIMIT) + (256 << 20));
    EXPECT_TRUE(answer == "rendered" || answer.starts_with("Fotoğraf açılamadı: ")) << answer;
    EXPECT_EQ(answer.find("536870912"), std::string::npos) << answer;
  }
}

// A very tall, narrow picture is shrunk by tens of thousands of source rows
// per preview row: the scaler keeps the weights of the rows it is at, not a
// table over every source row (here 84 million of them, 336 MB of pixels
// stored, well under the limit).
TEST(GalleryPreview, TallNarrowPicturesNeedNoTablesOfTheirHeight) {
  std::string answer = render_in_child(png_header_only(1, 84'000'000, 8, 6, false), 64L << 20);
  EXPECT_TRUE(answer.starts_with("Fotoğraf açılamadı: ")) << answer;
  EXPECT_EQ(answer.find("536870912"), std::string::npos) << answer;
}

// A black interlaced RGB PNG: its filtered rows are all zero bytes, deflated
// as they are made, so a big picture costs no pixel buffer to write.
std::string black_interlaced_png(int width, int height) {
  static constexpr int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                       {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  std::uint64_t filtered = 0;
  for (const auto& p : passes) {
    std::uint64_t columns = width > p[0] ? (width - p[0] + p[2] - 1) / p[2] : 0;
    std::uint64_t rows = height > p[1] ? (height - p[1] + p[3] - 1) / p[3] : 0;
    if (columns > 0) filtered += rows * (1 + columns * 3);
  }
  z_stream z{};
  deflateInit(&z, 1);
  std::string zeros(1 << 20, '\0'), idat, out(1 << 16, '\0');
  for (std::uint64_t left = filtered;;) {
    auto piece = static_cast<uInt>(std::min<std::uint64_t>(left, zeros.size()));
    left -= piece;
    z.next_in = reinterpret_cast<Bytef*>(zeros.data());
    z.avail_in = piece;
    int result = Z_OK;
    do {
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      result = deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
      idat.append(out.data(), out.size() - z.avail_out);
    } while (z.avail_out == 0);
    if (result == Z_STREAM_END) break;
  }
  deflateEnd(&z);
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  std::string ihdr = be32(width) + be32(height) + std::string("\x08\x02\x00\x00\x01", 5);
  return "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", ihdr) + png_chunk("IDAT", idat) + png_chunk("IEND", "");
}

// A grey progressive 4:4:4 JPEG of one DC scan. Its Huffman table has one
// code, "0", for a difference of zero: every block is one zero bit, so a
// picture of any size is written at once, and decoding it holds the
// coefficients of every block, as any progressive file does.
std::string grey_progressive_jpeg(int width, int height) {
  auto be16 = [](int v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v)}; };
  std::string jpeg = "\xFF\xD8";
  jpeg += "\xFF\xDB" + be16(67) + std::string(1, '\0') + std::string(64, '\x01');
  jpeg += "\xFF\xC2" + be16(17) + "\x08" + be16(height) + be16(width) + "\x03";
  for (char id : {'\x01', '\x02', '\x03'}) jpeg += std::string{id, '\x11', '\0'};
  jpeg += "\xFF\xC4" + be16(20) + std::string(1, '\0') + "\x01" + std::string(15, '\0') + std::string(1, '\0');
  jpeg += "\xFF\xDA" + be16(12) + "\x03" + std::string("\x01\x00\x02\x00\x03\x00", 6) + std::string(3, '\0');
  std::uint64_t bits = static_cast<std::uint64_t>((width + 7) / 8) * ((height + 7) / 8) * 3;
  jpeg += std::string(bits / 8, '\0');
  if (bits % 8 != 0) jpeg += static_cast<char>((1 << (8 - bits % 8)) - 1);  // padded with ones
  return jpeg + "\xFF\xD9";
}

long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field)) return std::atol(line.c_str() + std::strlen(field));
  }
  return -1;
}

struct ResidentGrowth {
  long peak_mb = -1;   // most resident while rendering, above the start
  long after_mb = -1;  // still resident after the last render
  std::string failure;
};

// Renders the pictures in turn in one workspace, in a child process whose
// peak resident set is reset first.
ResidentGrowth render_all_in_child(const std::vector<const std::string*>& pictures) {
  auto answer = mirvo::testing::answer_of_child([&] {
    PreviewWorkspace workspace;
    std::ofstream("/proc/self/clear_refs") << "5";
    long start = status_kib("VmHWM:");
    for (const std::string* picture : pictures) {
      auto preview = render_gallery_preview(*picture, workspace);
      if (!preview) return "failed: " + preview.error();
    }
    return std::to_string((status_kib("VmHWM:") - start) / 1024) + " " +
           std::to_string((status_kib("VmRSS:") - start) / 1024);
  });
  ResidentGrowth growth;
  if (std::sscanf(answer.text.c_str(), "%ld %ld", &growth.peak_mb, &growth.after_mb) != 2) growth.failure = answer.text;
  return growth;
}

// A workspace keeps its buffers between photos, but not those of a photo far
// above the everyday: after a big interlaced PNG (its whole picture held),
// a big progressive JPEG (every block's coefficients held) peaks no higher
// than either alone, and neither stays resident.
TEST(GalleryPreview, BigPicturesLeaveNoBuffersToTheNext) {
  const std::string png = black_interlaced_png(5000, 5000);    // 75 MB of pixels
  const std::string jpeg = grey_progressive_jpeg(5000, 5000);  // 150 MB of coefficients
  ResidentGrowth png_alone = render_all_in_child({&png});
  ResidentGrowth jpeg_alone = render_all_in_child({&jpeg});
  ResidentGrowth pair = render_all_in_child({&png, &jpeg});
  for (const auto* growth : {&png_alone, &jpeg_alone, &pair}) ASSERT_EQ(growth->failure, "");
  std::printf("resident growth, MB: PNG alone %ld, JPEG alone %ld, both in one workspace %ld peak, %ld after\n",
              png_alone.peak_mb, jpeg_alone.peak_mb, pair.peak_mb, pair.after_mb);
  long one = std::max(png_alone.peak_mb, jpeg_alone.peak_mb);
  long smaller = std::min(png_alone.peak_mb, jpeg_alone.peak_mb);
  ASSERT_GT(smaller, 60);  // the pictures are as big as they are meant to be
  EXPECT_LT(pair.peak_mb, one + smaller / 2);
  EXPECT_LT(pair.after_mb, smaller / 2);
}

// A zlib stream of `mebibytes` MiB of zero bytes, built without deflating
// them all: one MiB compressed after a full flush stands on its own, so the
// same bytes repeat; an empty last block and the checksum close it.
std::string zlib_of_zeros(int mebibytes) {
  std::vector<Bytef> zeros(1 << 20, 0);
  z_stream stream{};
  if (deflateInit(&stream, 9) != Z_OK) throw std::runtime_error("deflateInit failed");
  auto deflate_part = [&](uInt size, int flush) {
    std::vector<Bytef> out(size + 4096);
    stream.next_in = zeros.data();
    stream.avail_in = size;
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream, flush) == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
    return std::string(reinterpret_cast<char*>(out.data()), out.size() - stream.avail_out);
  };
  std::string first = deflate_part(static_cast<uInt>(zeros.size()), Z_FULL_FLUSH);  // with the zlib header
  std::string segment = deflate_part(static_cast<uInt>(zeros.size()), Z_FULL_FLUSH);
  std::string end = deflate_part(0, Z_FINISH);
  deflateEnd(&stream);
  if (first.substr(2) != segment) throw std::runtime_error("flushed segments differ");
  std::string out = first;
  for (int i = 1; i < mebibytes; ++i) out += segment;
  uLong one = adler32(1, zeros.data(), static_cast<uInt>(zeros.size()));
  uLong checksum = one;
  for (int i = 1; i < mebibytes; ++i) checksum = adler32_combine(checksum, one, static_cast<z_off_t>(zeros.size()));
  end.resize(end.size() - 4);
  for (int shift : {24, 16, 8, 0}) end += static_cast<char>(checksum >> shift);
  return out + end;
}

// A PNG with the given chunks between its header and its picture data.
std::string png_with_chunks_before_idat(const std::string& png, const std::string& chunks) {
  std::size_t idat = png.find("IDAT") - 4;
  return png.substr(0, idat) + chunks + png.substr(idat);
}

// Renders in a child process; its answer and how much its resident set grew
// while it rendered, in MiB.
std::pair<std::string, long> render_and_peak_in_child(const std::string& bytes) {
  auto answer = mirvo::testing::answer_of_child([&] {
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    auto preview = render_gallery_preview(bytes);
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    return std::to_string((after.ru_maxrss - before.ru_maxrss) / 1024) + " " +
           (preview ? std::string("rendered") : preview.error());
  });
  if (!answer.exited(0)) return {"child ended with status " + std::to_string(answer.status), 0};
  std::size_t space = answer.text.find(' ');
  return {answer.text.substr(space + 1), std::atol(answer.text.c_str())};
}

// Text and colour-profile chunks before the picture data that inflate to a
// gigabyte each (from about a megabyte of file): what the decoder keeps of
// them stays small, on both PNG roads (the codec's rows for a narrow picture,
// the split decode for a wide one), and the file gets a preview or a reason.
TEST(GalleryPreview, ChunksThatInflateFarBeyondTheLimitAreNotHeld) {
  std::string bomb = zlib_of_zeros(1024);
  std::string ztxt = png_chunk("zTXt", std::string("Comment\0\0", 9) + bomb);
  std::string itxt = png_chunk("iTXt", std::string("XML:com.adobe.xmp\0\1\0\0\0", 22) + bomb);
  std::string iccp = png_chunk("iCCP", std::string("ICC Profile\0\0", 13) + bomb);
  struct Case {
    const char* name;
    std::string chunks;
  };
  const Case cases[] = {{"zTXt", ztxt}, {"iTXt", itxt}, {"iCCP", iccp}, {"all three", iccp + ztxt + itxt}};
  for (int width : {300, 2400}) {
    RgbImage picture = noisy_camera_image(width, 60);
    std::string png = encode_png_rgb(picture);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(width) + " pixels wide");
      auto [answer, grown_mib] = render_and_peak_in_child(png_with_chunks_before_idat(png, c.chunks));
      EXPECT_TRUE(answer == "rendered" || answer.starts_with("Fotoğraf açılamadı: ")) << answer;
      EXPECT_LT(grown_mib, 100) << answer;
    }
  }
}

// A noisy camera picture with fine stripes: the preview is to lose little
// against an exact area average of the full picture, compared with the best
// a preview of quality 82 can do (that average itself, encoded).
TEST(GalleryPreview, NoisyCameraPictureCloseToTheExactAreaAverage) {
  // 6000 wide like a 24 MP camera, fewer rows to keep the test short.
  RgbImage picture = noisy_camera_image(6000, 1500);
  std::string jpeg = encode_jpeg_rgb(picture, 92);
  RgbImage reference = area_average(decode_jpeg_rgb(jpeg), 1800, 450);
  double ideal = luma_psnr(decode_jpeg_rgb(encode_jpeg_rgb(reference, PREVIEW_JPEG_QUALITY)), reference);
  auto preview = render_gallery_preview(jpeg);
  ASSERT_TRUE(preview.has_value()) << preview.error();
  double quality = luma_psnr(decode_jpeg_rgb(*preview), reference);
  RecordProperty("noisy_jpeg_luma_psnr_db", std::to_string(quality));
  std::printf("noisy jpeg preview: %.2f dB luma PSNR against the exact area average (that average at quality %d: "
              "%.2f dB)\n",
              quality, PREVIEW_JPEG_QUALITY, ideal);
  EXPECT_GE(quality, ideal - 0.6);
}

// The picture as a viewer sees it under EXIF orientation 6 (turned a
// quarter clockwise).
RgbImage turned_clockwise(const RgbImage& image) {
  RgbImage out{image.height, image.width, std::vector<std::uint8_t>(image.pixels.size())};
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      std::memcpy(&out.pixels[(static_cast<std::size_t>(y) * out.width + x) * 3],
                  &image.pixels[(static_cast<std::size_t>(image.height - 1 - x) * image.width + y) * 3], 3);
    }
  }
  return out;
}

std::string tagged_with_orientation(const std::string& jpeg, int orientation) {
  std::string tiff = std::string("MM\0*\0\0\0\x08", 8) + std::string("\0\x01", 2) +
                     std::string("\x01\x12\0\x03\0\0\0\x01\0", 9) + static_cast<char>(orientation) +
                     std::string("\0\0", 2) + std::string("\0\0\0\0", 4);
  std::string body = std::string("Exif\0\0", 6) + tiff;
  std::string app1 = std::string("\xFF\xE1") + static_cast<char>((body.size() + 2) >> 8) +
                     static_cast<char>((body.size() + 2) & 0xFF) + body;
  return jpeg.substr(0, 2) + app1 + jpeg.substr(2);
}

// Shrunk JPEGs of every sampling, grey, progressive, odd-sized, far larger
// than the box (decoded at half size) and turned by their EXIF tag: each
// preview loses little against the exact area average of the full decoded
// picture, compared with that average itself at the preview's quality.
TEST(GalleryPreview, ShrunkJpegsOfEveryKindAreCloseToTheAreaAverage) {
  struct Case {
    const char* name;
    int width, height, subsamp, flags, orientation;
    double max_loss_db;
  };
  const Case cases[] = {
      {"4:2:0", 2400, 1000, TJSAMP_420, 0, 1, 0.6},
      {"4:2:2", 2400, 1000, TJSAMP_422, 0, 1, 0.6},
      {"4:4:0", 2400, 1000, TJSAMP_440, 0, 1, 0.6},
      {"4:4:4", 2400, 1000, TJSAMP_444, 0, 1, 0.6},
      {"grey", 2400, 1000, TJSAMP_GRAY, 0, 1, 0.6},
      {"progressive, odd size", 2401, 1001, TJSAMP_420, TJFLAG_PROGRESSIVE, 1, 0.6},
      {"over three times the box: decoded at half size", 10800, 300, TJSAMP_420, 0, 1, 0.6},
      {"tagged to be turned clockwise", 2400, 1000, TJSAMP_420, 0, 6, 0.6},
  };
  PreviewWorkspace workspace;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string jpeg = encode_jpeg_rgb(noisy_camera_image(c.width, c.height), 92, c.subsamp, c.flags);
    if (c.orientation != 1) jpeg = tagged_with_orientation(jpeg, c.orientation);
    PreviewSize size = fit_preview_size(c.width, c.height);
    RgbImage reference = area_average(decode_jpeg_rgb(jpeg), size.width, size.height);
    if (c.orientation == 6) reference = turned_clockwise(reference);
    auto preview = render_gallery_preview(jpeg, workspace);
    ASSERT_TRUE(preview.has_value()) << preview.error();
    expect_preview_structure(*preview, {reference.width, reference.height});
    RgbImage result = decode_jpeg_rgb(*preview);
    RgbImage ideal = decode_jpeg_rgb(encode_jpeg_rgb(reference, PREVIEW_JPEG_QUALITY));
    std::printf("%s: %.2f dB luma PSNR (the average at quality %d: %.2f dB), %.2f dB PSNR (%.2f dB)\n", c.name,
                luma_psnr(result, reference), PREVIEW_JPEG_QUALITY, luma_psnr(ideal, reference),
                psnr(result, reference), psnr(ideal, reference));
    EXPECT_GE(luma_psnr(result, reference), luma_psnr(ideal, reference) - c.max_loss_db);
    EXPECT_GE(psnr(result, reference), psnr(ideal, reference) - c.max_loss_db);
  }
}

// The inverse DCT of a shrunk JPEG's blocks runs on the scaling thread where
// it may, instead of inside the codec: the previews are the same to the bit
// as with the transforms left inline, for every kind of JPEG that is
// shrunk in bands.
TEST(GalleryPreview, DeferredJpegTransformsGiveTheInlinePreviewsBitForBit) {
  if (!preview::jpeg_idct_may_be_deferred()) GTEST_SKIP() << "the transforms stay inline on this machine";
  struct Case {
    const char* name;
    int width, height, subsamp, flags, orientation;
  };
  const Case cases[] = {
      {"4:2:0", 2000, 700, TJSAMP_420, 0, 1},
      {"4:2:2", 2000, 700, TJSAMP_422, 0, 1},
      {"4:4:0", 2000, 700, TJSAMP_440, 0, 1},
      {"4:4:4", 2000, 700, TJSAMP_444, 0, 1},
      {"4:1:1 (chroma a quarter wide, still above the box)", 4000, 500, TJSAMP_411, 0, 1},
      {"grey", 2000, 700, TJSAMP_GRAY, 0, 1},
      {"progressive 4:2:0", 2000, 700, TJSAMP_420, TJFLAG_PROGRESSIVE, 1},
      {"progressive 4:4:4, odd size", 2003, 701, TJSAMP_444, TJFLAG_PROGRESSIVE, 1},
      {"odd size", 2001, 703, TJSAMP_420, 0, 1},
      {"decoded at half size", 10800, 200, TJSAMP_420, 0, 1},
      {"grey, decoded at a quarter", 21600, 120, TJSAMP_GRAY, 0, 1},
      {"turned clockwise by its tag", 2000, 700, TJSAMP_422, 0, 6},
      {"mirrored and turned by its tag", 700, 2000, TJSAMP_420, TJFLAG_PROGRESSIVE, 7},
  };
  PreviewWorkspace deferred;
  PreviewWorkspace inline_only(JpegTransforms::inline_only);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string jpeg = encode_jpeg_rgb(noisy_camera_image(c.width, c.height), 92, c.subsamp, c.flags);
    if (c.orientation != 1) jpeg = tagged_with_orientation(jpeg, c.orientation);
    auto moved = render_gallery_preview(jpeg, deferred);
    auto kept = render_gallery_preview(jpeg, inline_only);
    ASSERT_TRUE(moved.has_value()) << moved.error();
    ASSERT_TRUE(kept.has_value()) << kept.error();
    EXPECT_TRUE(*moved == *kept) << "the previews differ";
  }
}

// A progressive file of thousands of scans would take minutes to decode:
// past 500 it is refused, whether it is enlarged or shrunk.
TEST(GalleryPreview, RefusesProgressiveFilesOfMoreThan500Scans) {
  for (auto [width, height] : {std::pair{300, 200}, std::pair{2400, 1000}}) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    std::string jpeg = encode_jpeg_rgb(noisy_camera_image(width, height), 92, TJSAMP_420, TJFLAG_PROGRESSIVE);
    // The first scan with its entropy-coded data, up to the next marker.
    std::size_t scan = jpeg.find("\xFF\xDA");
    ASSERT_NE(scan, std::string::npos);
    std::size_t end = scan + 2;
    while (end + 1 < jpeg.size() && !(static_cast<unsigned char>(jpeg[end]) == 0xFF && jpeg[end + 1] != 0 &&
                                      (static_cast<unsigned char>(jpeg[end + 1]) & 0xF8) != 0xD0)) {
      ++end;
    }
    std::string first = jpeg.substr(scan, end - scan);
    int scans = 0;  // stuffed bytes keep 0xFF 0xDA out of the coded data
    for (std::size_t at = jpeg.find("\xFF\xDA"); at != std::string::npos; at = jpeg.find("\xFF\xDA", at + 2)) ++scans;
    auto with_scans = [&](int count) {
      std::string copies;
      for (int i = scans; i < count; ++i) copies += first;
      return jpeg.substr(0, scan) + copies + jpeg.substr(scan);
    };
    auto within = render_gallery_preview(with_scans(500));
    EXPECT_TRUE(within.has_value()) << within.error();
    auto preview = render_gallery_preview(with_scans(501));
    ASSERT_FALSE(preview.has_value());
    EXPECT_TRUE(preview.error().starts_with("Fotoğraf açılamadı: ")) << preview.error();
    EXPECT_NE(preview.error().find("500 scans"), std::string::npos) << preview.error();
  }
}

// A PNG's pixels as the PNG codec itself decodes them to 8-bit RGB,
// written again as an 8-bit RGB PNG with no row filters.
std::string codec_rgb8_png(const std::string& png) {
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, png.data(), png.size());
  spng_ihdr ihdr{};
  std::size_t size = 0;
  int result = spng_get_ihdr(ctx, &ihdr);
  if (result == 0) result = spng_decoded_image_size(ctx, SPNG_FMT_RGB8, &size);
  std::vector<std::uint8_t> rgb(size);
  if (result == 0) result = spng_decode_image(ctx, rgb.data(), rgb.size(), SPNG_FMT_RGB8, 0);
  spng_ctx_free(ctx);
  if (result != 0) throw std::runtime_error(std::string("PNG decoding failed: ") + spng_strerror(result));
  return encode_png(rgb, static_cast<int>(ihdr.width), static_cast<int>(ihdr.height),
                    {.filters = SPNG_FILTER_CHOICE_NONE});
}

// Big 8-bit RGB and RGBA pictures are inflated on one thread and unfiltered
// on another; the preview is the same as that of the PNG codec's own
// pixels stored without row filters, for every filter type.
TEST(GalleryPreview, SplitPngDecodeMatchesTheCodecForEveryFilter) {
  const int width = 2100, height = 90;  // shrunk to 1800 x 77
  RgbImage picture = noisy_camera_image(width, height);
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < picture.pixels.size() / 3; ++i) {
    std::memcpy(&rgba[i * 4], &picture.pixels[i * 3], 3);
    rgba[i * 4 + 3] = static_cast<std::uint8_t>(i * 31);
  }
  auto expected = render_gallery_preview(
      codec_rgb8_png(encode_png(picture.pixels, width, height, {.filters = SPNG_FILTER_CHOICE_ALL})));
  ASSERT_TRUE(expected.has_value()) << expected.error();
  const std::pair<const char*, int> filters[] = {{"none", SPNG_FILTER_CHOICE_NONE}, {"sub", SPNG_FILTER_CHOICE_SUB},
                                                 {"up", SPNG_FILTER_CHOICE_UP},     {"average", SPNG_FILTER_CHOICE_AVG},
                                                 {"paeth", SPNG_FILTER_CHOICE_PAETH}, {"all", SPNG_FILTER_CHOICE_ALL}};
  PreviewWorkspace workspace;
  for (auto [name, choice] : filters) {
    for (bool alpha : {false, true}) {
      SCOPED_TRACE(std::string(name) + (alpha ? " RGBA" : " RGB"));
      auto preview = render_gallery_preview(
          encode_png(alpha ? rgba : picture.pixels, width, height, {.alpha = alpha, .filters = choice}), workspace);
      ASSERT_TRUE(preview.has_value()) << preview.error();
      EXPECT_TRUE(*preview == *expected) << psnr(decode_jpeg_rgb(*preview), decode_jpeg_rgb(*expected));
    }
  }
}

// Every colour type and bit depth, interlaced or not, with a transparency
// chunk or without, shrunk or enlarged: the preview is that of the PNG
// codec's own 8-bit RGB pixels (16-bit samples by their high byte, fewer
// bits stretched, palette indices past the palette black, alpha dropped).
TEST(GalleryPreview, EveryKindOfPngGivesThePreviewOfTheCodecsPixels) {
  struct Kind {
    const char* name;
    int bit_depth, colour_type;
  };
  const Kind kinds[] = {{"grey 1", 1, 0},    {"grey 2", 2, 0},       {"grey 4", 4, 0},       {"grey 8", 8, 0},
                        {"grey 16", 16, 0},  {"RGB 8", 8, 2},        {"RGB 16", 16, 2},      {"palette 1", 1, 3},
                        {"palette 2", 2, 3}, {"palette 4", 4, 3},    {"palette 8", 8, 3},    {"grey-alpha 8", 8, 4},
                        {"grey-alpha 16", 16, 4}, {"RGBA 8", 8, 6},  {"RGBA 16", 16, 6}};
  PreviewWorkspace workspace;
  for (auto [width, height] : {std::pair{2100, 45}, std::pair{301, 199}}) {
    for (const auto& kind : kinds) {
      for (bool interlaced : {false, true}) {
        for (bool trns : {false, true}) {
          if (trns && (kind.colour_type == 4 || kind.colour_type == 6)) continue;
          SCOPED_TRACE(std::string(kind.name) + (interlaced ? ", interlaced" : "") + (trns ? ", tRNS" : "") + ", " +
                       std::to_string(width) + " x " + std::to_string(height));
          spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
          spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
          spng_ihdr ihdr{};
          ihdr.width = static_cast<std::uint32_t>(width);
          ihdr.height = static_cast<std::uint32_t>(height);
          ihdr.bit_depth = static_cast<std::uint8_t>(kind.bit_depth);
          ihdr.color_type = static_cast<std::uint8_t>(kind.colour_type);
          ihdr.interlace_method = interlaced ? 1 : 0;
          spng_set_ihdr(ctx, &ihdr);
          if (kind.colour_type == 3) {
            spng_plte plte{};
            plte.n_entries = (1u << kind.bit_depth) * 3 / 4;  // a quarter of the indices past its end
            for (std::uint32_t i = 0; i < plte.n_entries; ++i) {
              plte.entries[i] = {static_cast<std::uint8_t>(i * 37), static_cast<std::uint8_t>(255 - i * 11),
                                 static_cast<std::uint8_t>(i * 5 + 60), 255};
            }
            spng_set_plte(ctx, &plte);
          }
          if (trns) {
            spng_trns chunk{};
            chunk.gray = 1, chunk.red = 1, chunk.green = 2, chunk.blue = 3, chunk.n_type3_entries = 1;
            spng_set_trns(ctx, &chunk);
          }
          int channels = kind.colour_type == 2 ? 3 : kind.colour_type == 4 ? 2 : kind.colour_type == 6 ? 4 : 1;
          std::size_t row = (static_cast<std::size_t>(width) * channels * kind.bit_depth + 7) / 8;
          std::vector<std::uint8_t> samples(row * height);
          std::uint32_t noise = 2463534242u;
          for (auto& sample : samples) {
            noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;
            sample = static_cast<std::uint8_t>(noise >> 24);
          }
          int result = spng_encode_image(ctx, samples.data(), samples.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
          std::size_t length = 0;
          int error = 0;
          void* buffer = result == 0 ? spng_get_png_buffer(ctx, &length, &error) : nullptr;
          spng_ctx_free(ctx);
          ASSERT_NE(buffer, nullptr) << spng_strerror(result != 0 ? result : error);
          std::string png(static_cast<char*>(buffer), length);
          std::free(buffer);
          auto expected = render_gallery_preview(codec_rgb8_png(png), workspace);
          auto preview = render_gallery_preview(png, workspace);
          ASSERT_TRUE(expected.has_value()) << expected.error();
          ASSERT_TRUE(preview.has_value()) << preview.error();
          EXPECT_TRUE(*preview == *expected) << psnr(decode_jpeg_rgb(*preview), decode_jpeg_rgb(*expected));
        }
      }
    }
  }
}

TEST(GalleryPreview, SplitPngDecodeRefusesDamage) {
  const int width = 2100, height = 40;
  RgbImage picture = noisy_camera_image(width, height);
  std::string png = encode_png(picture.pixels, width, height, {.filters = SPNG_FILTER_CHOICE_ALL});
  std::size_t idat = png.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  std::string flipped = png;
  flipped[idat + 100] = static_cast<char>(flipped[idat + 100] ^ 0x40);
  // Rows with filter type 7, in a well-formed chunk.
  std::string rows;
  for (int y = 0; y < height; ++y) rows += static_cast<char>(y == 5 ? 7 : 0) + std::string(width * 3, '\x40');
  std::string bad_filter = png.substr(0, idat - 4) + png_chunk("IDAT", zlib_stream(rows)) + png_chunk("IEND", "");
  struct Case {
    const char* name;
    std::string bytes;
    const char* detail;
  };
  const Case cases[] = {
      {"a changed byte in the picture data", flipped, "CRC"},
      {"cut inside its picture data", png.substr(0, idat + 2000), "ends"},
      // The codec reads the chunks up to the picture data, and finds the end first.
      {"no picture data after the header chunks", png.substr(0, idat - 4) + png_chunk("IEND", ""),
       spng_strerror(SPNG_ECHUNK_POS)},
      {"an unknown filter type", bad_filter, "filter"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto preview = render_gallery_preview(c.bytes);
    ASSERT_FALSE(preview.has_value());
    EXPECT_TRUE(preview.error().starts_with("Fotoğraf açılamadı: ")) << preview.error();
    EXPECT_NE(preview.error().find(c.detail), std::string::npos) << preview.error();
  }
}

// The picture data of a PNG as one string, and the file rebuilt with that
// data cut into IDAT chunks of `piece` bytes.
std::string png_picture_data(const std::string& png) {
  std::string data;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    auto length = static_cast<std::size_t>(static_cast<unsigned char>(png[at])) << 24 |
                  static_cast<std::size_t>(static_cast<unsigned char>(png[at + 1])) << 16 |
                  static_cast<std::size_t>(static_cast<unsigned char>(png[at + 2])) << 8 |
                  static_cast<unsigned char>(png[at + 3]);
    if (png.compare(at + 4, 4, "IDAT") == 0) data += png.substr(at + 8, length);
    at += 12 + length;
  }
  return data;
}

std::string png_with_picture_data(const std::string& png, const std::string& data, std::size_t piece) {
  std::string out = png.substr(0, png.find("IDAT") - 4);
  for (std::size_t at = 0; at < data.size(); at += piece) out += png_chunk("IDAT", data.substr(at, piece));
  return out + png_chunk("IEND", "");
}

// However the picture data is cut into chunks (down to one byte each, or a
// chunk holding nothing but the stream's checksum), the preview is the same.
TEST(GalleryPreview, SplitPngDecodeReadsAcrossAnyChunking) {
  const int width = 2100, height = 60;
  RgbImage noisy = noisy_camera_image(width, height);
  RgbImage flat{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3, 200)};
  PreviewWorkspace workspace;
  for (const RgbImage* picture : {&noisy, &flat}) {
    std::string png = encode_png(picture->pixels, width, height, {.filters = SPNG_FILTER_CHOICE_ALL});
    auto expected = render_gallery_preview(png, workspace);
    ASSERT_TRUE(expected.has_value()) << expected.error();
    std::string data = png_picture_data(png);
    std::string checksum_apart = png.substr(0, png.find("IDAT") - 4) + png_chunk("IDAT", data.substr(0, data.size() - 4)) +
                                 png_chunk("IDAT", data.substr(data.size() - 4)) + png_chunk("IEND", "");
    std::vector<std::pair<std::string, std::string>> cases = {{"checksum in a chunk of its own", checksum_apart}};
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4093}, data.size() - 1}) {
      cases.emplace_back("pieces of " + std::to_string(piece), png_with_picture_data(png, data, piece));
    }
    for (const auto& [name, bytes] : cases) {
      SCOPED_TRACE(name + (picture == &flat ? ", flat picture" : ", noisy picture"));
      auto preview = render_gallery_preview(bytes, workspace);
      ASSERT_TRUE(preview.has_value()) << preview.error();
      EXPECT_TRUE(*preview == *expected);
    }
  }
}

// Damage inside chunks whose CRCs are right: the stream itself, its
// checksum, or data beyond the picture's rows.
TEST(GalleryPreview, SplitPngDecodeRefusesDamagedStreams) {
  const int width = 2100, height = 40;
  RgbImage picture = noisy_camera_image(width, height);
  std::string png = encode_png(picture.pixels, width, height, {.filters = SPNG_FILTER_CHOICE_ALL});
  std::string data = png_picture_data(png);
  std::string bad_block = data;
  bad_block[2] = static_cast<char>(bad_block[2] | 0x06);  // first block of the reserved type 3
  std::string bad_checksum = data;
  bad_checksum.back() = static_cast<char>(bad_checksum.back() ^ 0x01);
  // The rows and one more, in a stream of its own.
  std::string rows;
  for (int y = 0; y <= height; ++y) rows += std::string(1, '\0') + std::string(width * 3, '\x40');
  std::string longer = zlib_stream(rows);
  struct Case {
    const char* name;
    std::string data;
    const char* detail;
  };
  const Case cases[] = {
      {"a block of an unknown type", bad_block, "damaged"},
      {"a wrong stream checksum", bad_checksum, "damaged: incorrect data check"},
      {"more rows than the header says", longer, "longer than its rows"},
      {"no zlib header", data.substr(2), "damaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto preview = render_gallery_preview(png_with_picture_data(png, c.data, 8192));
    ASSERT_FALSE(preview.has_value());
    EXPECT_TRUE(preview.error().starts_with("Fotoğraf açılamadı: ")) << preview.error();
    EXPECT_NE(preview.error().find(c.detail), std::string::npos) << preview.error();
  }
}

// A PNG of `width` x `height` pixels of the given kind whose picture data is
// `data` (one zlib stream, in one IDAT chunk), after `extra` chunks.
std::string png_of_data(int width, int height, int bit_depth, int colour_type, bool interlaced,
                        const std::string& data, const std::string& extra = "") {
  std::string png = png_header_only(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), bit_depth,
                                    colour_type, interlaced);
  std::string head = png.substr(0, png.find("IDAT") - 4);
  return head + extra + png_chunk("IDAT", data) + png_chunk("IEND", "");
}

// Damage the chunks before the picture data may carry: each PNG road
// refuses it with the codec's cause, as for a narrow picture, also where
// the split decode reads the picture data itself.
TEST(GalleryPreview, DamagedChunksBeforeThePictureDataAreRefusedOnBothRoads) {
  struct Case {
    const char* name;
    std::string chunk;
    const char* cause;  // the codec's text
  };
  std::string ihdr = png_header_only(2400, 60, 8, 2, false).substr(8, 25);
  const Case cases[] = {
      {"an unknown critical chunk", png_chunk("ZZZZ", "data"), spng_strerror(SPNG_ECHUNK_UNKNOWN_CRITICAL)},
      {"a second header", ihdr, spng_strerror(SPNG_ECHUNK_POS)},
  };
  for (int width : {300, 2400}) {
    std::string png = encode_png_rgb(noisy_camera_image(width, 60));
    ASSERT_TRUE(render_gallery_preview(png).has_value());
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(width) + " pixels wide");
      auto preview = render_gallery_preview(png_with_chunks_before_idat(png, c.chunk));
      ASSERT_FALSE(preview.has_value());
      EXPECT_TRUE(preview.error().starts_with("Fotoğraf açılamadı: ")) << preview.error();
      EXPECT_NE(preview.error().find(c.cause), std::string::npos) << preview.error();
    }
  }
}

// Every kind of PNG, on the codec's rows or the split decode, refuses the
// same damage to its picture data: a wrong chunk CRC, rows beyond the
// header's count, a wrong stream checksum, a stream cut short.
TEST(GalleryPreview, DamagedPictureDataIsRefusedForEveryKindOnBothRoads) {
  struct Kind {
    const char* name;
    int bit_depth, colour_type;
    bool interlaced;
    int bits_per_pixel;
  };
  const Kind kinds[] = {
      {"grey 8", 8, 0, false, 8},      {"grey 16", 16, 0, false, 16},     {"grey 1", 1, 0, false, 1},
      {"palette 8", 8, 3, false, 8},   {"palette 4", 4, 3, false, 4},     {"RGB 16", 16, 2, false, 48},
      {"RGBA 16", 16, 6, false, 64},   {"grey-alpha 8", 8, 4, false, 16}, {"RGB 8", 8, 2, false, 24},
      {"RGBA 8", 8, 6, false, 32},     {"RGB 8 interlaced", 8, 2, true, 24},
  };
  const std::string palette = png_chunk("PLTE", std::string("\x10\x20\x30\x40\x50\x60", 6));
  for (int width : {300, 2400}) {
    const int height = 40;
    for (const auto& kind : kinds) {
      std::size_t size = preview::png_stored_bytes(width, height, kind.bits_per_pixel, kind.interlaced);
      std::string extra = kind.colour_type == 3 ? palette : "";
      auto make = [&](const std::string& data) {
        return png_of_data(width, height, kind.bit_depth, kind.colour_type, kind.interlaced, data, extra);
      };
      std::string data = zlib_stream(std::string(size, '\0'));
      std::string whole = make(data);
      SCOPED_TRACE(std::string(kind.name) + ", " + std::to_string(width) + " pixels wide");
      auto good = render_gallery_preview(whole);
      ASSERT_TRUE(good.has_value()) << good.error();
      std::string bad_crc = whole;
      std::size_t idat_crc = bad_crc.find("IEND") - 8;
      bad_crc[idat_crc] = static_cast<char>(bad_crc[idat_crc] ^ 0x01);
      std::string bad_checksum = data;
      bad_checksum.back() = static_cast<char>(bad_checksum.back() ^ 0x01);
      std::size_t row = (width * kind.bits_per_pixel + 7) / 8 + 1;
      const std::pair<const char*, std::string> damages[] = {
          {"a wrong IDAT CRC", bad_crc},
          {"one row more than the header says", make(zlib_stream(std::string(size + row, '\0')))},
          {"a wrong stream checksum", make(bad_checksum)},
          {"a stream cut before its checksum", make(data.substr(0, data.size() - 4))},
      };
      for (const auto& [damage, bytes] : damages) {
        SCOPED_TRACE(damage);
        auto preview = render_gallery_preview(bytes);
        EXPECT_FALSE(preview.has_value());
        if (!preview) EXPECT_TRUE(preview.error().starts_with("Fotoğraf açılamadı: ")) << preview.error();
      }
    }
  }
}

// A preview of odd width or height: the encoder works on whole pairs of
// rows and columns (4:2:0), so the last one is to be its own neighbour,
// not whatever lies beyond the plane (here what the workspace held from
// the black picture before).
TEST(GalleryPreview, OddPreviewSizesEndInThePictureItself) {
  struct Case {
    int width, height;
    PreviewSize size;
  };
  const Case cases[] = {{2100, 90, {1800, 77}}, {90, 2100, {77, 1800}}, {3600, 1001, {1800, 501}}};
  PreviewWorkspace workspace;
  RgbImage black{3600, 3600, std::vector<std::uint8_t>(3600 * 3600 * 3, 0)};
  std::string black_png = encode_png_rgb(black);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    ASSERT_TRUE(render_gallery_preview(black_png, workspace).has_value());
    RgbImage white{c.width, c.height, std::vector<std::uint8_t>(static_cast<std::size_t>(c.width) * c.height * 3, 255)};
    for (const std::string& bytes : {encode_png_rgb(white), encode_jpeg_rgb(white, 95)}) {
      auto preview = render_gallery_preview(bytes, workspace);
      ASSERT_TRUE(preview.has_value()) << preview.error();
      RgbImage image = decode_jpeg_rgb(*preview);
      ASSERT_EQ(image.width, c.size.width);
      ASSERT_EQ(image.height, c.size.height);
      // A white picture stays white to its last pixel.
      EXPECT_GE(*std::min_element(image.pixels.begin(), image.pixels.end()), 253);
    }
  }
}

}  // namespace
}  // namespace mirvo::gallery

namespace mirvo::gallery {
namespace {

// With no thread to be had, every road still renders, on the rendering
// thread alone, the very preview it renders with its helper threads; and a
// workspace that a big photo grew is given back all the same.
TEST(GalleryPreviewWithoutThreads, EveryRoadRendersTheSamePreview) {
  const RgbImage photo = camera_like_image(2000, 1400);
  std::vector<std::uint8_t> rgba;
  for (std::size_t i = 0; i < photo.pixels.size(); i += 3) {
    rgba.insert(rgba.end(), photo.pixels.begin() + i, photo.pixels.begin() + i + 3);
    rgba.push_back(255);
  }
  const std::vector<std::pair<std::string, std::string>> roads = {
      {"split PNG", encode_png_rgb(photo)},
      {"split RGBA PNG", encode_png(rgba, photo.width, photo.height, {.alpha = true, .compression_level = 1})},
      {"PNG through the codec's rows", encode_png(photo.pixels, photo.width, photo.height,
                                                  {.compression_level = 1, .with_trns = true})},
      {"big interlaced PNG", black_interlaced_png(3500, 3300)},  // 35 MB of pixels
      {"banded JPEG", encode_jpeg_rgb(photo, 90)},
      {"progressive JPEG", grey_progressive_jpeg(2000, 2000)},
  };
  auto render_all = [&](bool check_workspace) {
    std::vector<std::string> out;
    PreviewWorkspace workspace;
    for (const auto& [name, bytes] : roads) {
      try {
        auto preview = render_gallery_preview(bytes, workspace);
        out.push_back(preview ? *preview : name + ": " + preview.error());
      } catch (const std::exception& e) {
        out.push_back(name + " threw: " + e.what());
      }
      std::size_t held = workspace.state().buffer_bytes();
      if (check_workspace && held > PREVIEW_WORKSPACE_KEPT_BYTES) {
        out.push_back(name + " left " + std::to_string(held) + " bytes in the workspace");
      }
    }
    return out;
  };
  for (auto way : {mirvo::testing::Refusal::process_limit, mirvo::testing::Refusal::shim}) {
    SCOPED_TRACE(mirvo::testing::refusal_name(way));
    std::string answer = mirvo::testing::run_without_threads(way, [&] {
      std::vector<std::string> alone = render_all(true);
      mirvo::testing::allow_threads(true);
      std::vector<std::string> helped = render_all(false);
      std::string differences;
      for (std::size_t i = 0; i < alone.size(); ++i) {
        if (i >= helped.size() || alone[i] != helped[i]) {
          differences += (alone[i].size() < 300 ? alone[i] : roads[std::min(i, roads.size() - 1)].first + " differs") + "\n";
        }
      }
      return differences.empty() ? std::string("the same previews") : differences;
    });
    EXPECT_EQ(answer, "the same previews");
  }
}

}  // namespace
}  // namespace mirvo::gallery
