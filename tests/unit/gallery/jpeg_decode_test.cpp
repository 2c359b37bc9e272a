#include "gallery/jpeg_decode.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <jpeglib.h>

#include <string_view>

namespace mirvo::gallery::preview {
namespace {

using namespace std::literals;

// The band decoder trusts libjpeg-turbo's internals only in the release it
// was built against, which it reads from the loaded library itself.
TEST(JpegDecode, ReadsTheReleaseOfTheLoadedLibrary) {
  EXPECT_EQ(loaded_libjpeg_turbo_version(), LIBJPEG_TURBO_VERSION_NUMBER);
  struct Case {
    std::string_view image;
    int version;
  };
  const Case cases[] = {
      {"..\0libjpeg-turbo version 2.1.5 (build 20230203)\0.."sv, 2001005},
      {"libjpeg-turbo version 3.0.10 (build 20250101)"sv, 3000010},
      {"libjpeg-turbo version \0libjpeg-turbo version 2.0.7"sv, 2000007},
      {"libjpeg-turbo version 2.1"sv, 0},
      {"libjpeg-turbo version 2.x.5"sv, 0},
      {"6b  27-Mar-1998"sv, 0},
      {""sv, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(libjpeg_turbo_version_in(c.image), c.version) << c.image;
}

}  // namespace
}  // namespace mirvo::gallery::preview
