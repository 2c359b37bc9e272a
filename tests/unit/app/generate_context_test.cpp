/*
 * Tests for the generated application context and its parts: the content security policy, the
 * version parser, the compiled-in window and asset settings, and the default window icon.
 * cloud_origins reduces the cloud project address to an http origin and its matching ws origin,
 * mapping https to wss and http to ws. content_security_policy puts both origins in connect-src
 * and the http one in img-src. GenerateContext checks the whole assembled context against the
 * policy built from the compiled-in cloud project setting.
 */
#include "app/generate_context.hpp"

#include <gtest/gtest.h>

#include "app/content_security_policy.hpp"
#include "app/window_icon.hpp"
#include "build_settings.hpp"

namespace mirvo::app {
namespace {

TEST(ContentSecurityPolicy, NamesTheCloudProjectWithItsOwnScheme) {
  // Only scheme, host and port reach the policy; a trailing slash, a path or a query are dropped.
  EXPECT_EQ(content_security_policy("https://abc.supabase.co").value(),
            "default-src 'self'; connect-src 'self' https://abc.supabase.co wss://abc.supabase.co; style-src 'self' "
            "'unsafe-inline'; img-src 'self' data: asset: http://asset.localhost https://abc.supabase.co");
  EXPECT_EQ(content_security_policy("http://127.0.0.1:54321/").value(),
            "default-src 'self'; connect-src 'self' http://127.0.0.1:54321 ws://127.0.0.1:54321; style-src 'self' "
            "'unsafe-inline'; img-src 'self' data: asset: http://asset.localhost http://127.0.0.1:54321");
  // User info, path and query are stripped, and the non-default port 8443 stays in both origins.
  auto origins = cloud_origins("https://user@h.example.com:8443/rest/v1?x=1").value();
  EXPECT_EQ(origins.http, "https://h.example.com:8443");
  EXPECT_EQ(origins.ws, "wss://h.example.com:8443");
}

// The policy names the host that the page's client and the HTTP client reach.
TEST(ContentSecurityPolicy, ReadsTheAddressAsTheClientsDo) {
  // Each case reads the address the way a URL parser does. A backslash in a special URL acts as a
  // slash, so "@other.example" becomes path, not user info. Scheme and host are lowercased, outer
  // spaces are trimmed, and a default port (443 for https, 80 for http) is dropped.
  struct Case {
    const char* url;
    const char* http;
    const char* ws;
  } cases[] = {
      {"https://h.example.com\\@other.example/", "https://h.example.com", "wss://h.example.com"},
      {"HTTPS://proj.example.co", "https://proj.example.co", "wss://proj.example.co"},
      {"https://proj.example.co ", "https://proj.example.co", "wss://proj.example.co"},
      {" https://Proj.Example.co:443/", "https://proj.example.co", "wss://proj.example.co"},
      {"http://127.0.0.1:80/", "http://127.0.0.1", "ws://127.0.0.1"},
  };
  for (const auto& c : cases) {
    auto origins = cloud_origins(c.url);
    ASSERT_TRUE(origins.has_value()) << c.url << ": " << origins.error();
    EXPECT_EQ(origins->http, c.http) << c.url;
    EXPECT_EQ(origins->ws, c.ws) << c.url;
  }
}

TEST(ContentSecurityPolicy, RefusesAddressesThatAreNotHttp) {
  // Refused in order: empty text, a non-http scheme, an empty host, no scheme at all, a space
  // inside the host, and a port above 65535.
  for (const char* url : {"", "ftp://h", "https://", "h.example.com", "https://a b", "https://h:99999"}) {
    EXPECT_FALSE(content_security_policy(url).has_value()) << url;
  }
}

TEST(GenerateContext, AssemblesTheCompiledInContext) {
  frame::AppContext context = generate_context(frame::FrontendAssets::embedded());
  EXPECT_EQ(context.config.product_name, "Mirvo Studio");
  EXPECT_EQ(context.config.version, "0.1.0");
  EXPECT_EQ(context.config.identifier, "com.mirvo.studio");
  // The context's policy must be exactly the one built from the compiled-in cloud project address,
  // so the two cannot drift apart.
  EXPECT_EQ(context.config.content_security_policy,
            content_security_policy(build_settings::cloud_project_url).value());
  ASSERT_EQ(context.config.windows.size(), 1u);
  const frame::WindowSettings& window = context.config.windows.front();
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.title, "Mirvo Studio");
  EXPECT_EQ(window.page, "index.html");
  EXPECT_EQ(std::tuple(window.width, window.height, window.min_width, window.min_height),
            std::tuple(1180, 780, 980, 680));
  EXPECT_TRUE(window.resizable);
  EXPECT_FALSE(window.devtools);
  // PACKAGE_FACTS.version must parse as plain major.minor.patch, and here 0.1.0 matches the
  // version text in the context.
  auto version = parse_version(PACKAGE_FACTS.version).value();
  EXPECT_EQ(std::tuple(version.major, version.minor, version.patch), std::tuple(0u, 1u, 0u));
  EXPECT_TRUE(context.assets.contains("/index.html"));
  EXPECT_TRUE(context.permissions.allows("plugin:dialog|open", "main", bridge::CallOrigin::local));
}

TEST(ParseVersion, ReadsOnlyPlainVersions) {
  auto v = parse_version("12.0.3").value();
  EXPECT_EQ(std::tuple(v.major, v.minor, v.patch), std::tuple(12u, 0u, 3u));
  // Rejected: fewer or more than three parts, a leading zero, a non-digit part, a pre-release
  // suffix, and a sign.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-beta", "-1.2.3"}) {
    EXPECT_FALSE(parse_version(bad).has_value()) << bad;
  }
}

TEST(WindowIcon, IsA32PixelRgbaSquareWithTransparentCorners) {
  frame::WindowIcon icon = default_window_icon();
  ASSERT_EQ(icon.width, WINDOW_ICON_SIZE);
  ASSERT_EQ(icon.height, WINDOW_ICON_SIZE);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Pixels are row-major RGBA, so pixel (x, y) starts at byte (y*32+x)*4; for example (31, 31)
  // starts at 4092, the last of the 4096 bytes.
  auto pixel = [&](int x, int y) { return &icon.rgba[(y * 32 + x) * 4]; };
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) EXPECT_EQ(pixel(x, y)[3], 0);
  int opaque = 0, light = 0, dark = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const std::uint8_t* p = pixel(x, y);
      opaque += p[3] == 255;
      light += p[0] > 180 && p[1] > 180 && p[2] > 180;
      // "Dark" counts low-valued pixels whose green exceeds their red, which is the greenish
      // ground.
      dark += p[0] < 70 && p[1] < 80 && p[2] < 70 && p[1] > p[0];
    }
  }
  // 1024 pixels minus the 4 transparent corners gives 1020, so every pixel other than the corners
  // is fully opaque.
  EXPECT_EQ(opaque, 1020);
  EXPECT_GT(light, 60);  // the circle and the letter
  EXPECT_GT(dark, 600);  // the green-grey ground
  EXPECT_GT(pixel(10, 16)[0], 180);  // the M's left stroke
  EXPECT_LT(pixel(5, 16)[0], 70);    // between the ring and the letter
}

}  // namespace
}  // namespace mirvo::app
