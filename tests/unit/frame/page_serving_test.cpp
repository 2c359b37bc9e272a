/*
 * Tests serving the page under the mirvo scheme. TestPage compresses texts with Brotli into a
 * table shaped like the embedded one, and FrontendAssets wraps that table with a list of script
 * hashes. resolve_page_key maps request addresses to table keys, and serve_page_request returns
 * the body, content type and headers for an address. amend_policy adds sources to the
 * Content-Security-Policy, and content_type_for picks a type. origin_of reduces an address to its
 * origin the way the web view reads it.
 */
#include "frame/page_serving.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>

#include "frame/page_origin.hpp"

namespace mirvo::frame {
namespace {

// A small table like the embedder's: compressed entries with stable storage.
class TestPage {
public:
  TestPage(std::initializer_list<std::pair<const char*, std::string>> files) {
    for (const auto& [key, text] : files) {
      // The buffer is the largest size Brotli can produce for this input, plus some slack; `size`
      // goes in holding that room and comes back holding the compressed length, which the resize
      // keeps.
      std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
      std::size_t size = out.size();
      BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                            reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
      out.resize(size);
      // Adding to the back of a deque leaves its earlier elements in place, so the bytes each
      // earlier entry was built from stay put as more files are added.
      compressed_.push_back(std::move(out));
      entries_.push_back({key, compressed_.back(), text.size()});
    }
  }
  // The default list holds one placeholder hash; passing an empty list serves a page whose policy
  // gets a nonce instead.
  FrontendAssets assets(std::vector<std::string> hashes = {"'sha256-abc='"}) const {
    return FrontendAssets(entries_, std::move(hashes));
  }

private:
  std::deque<std::vector<std::uint8_t>> compressed_;
  std::vector<EmbeddedPageFile> entries_;
};

const std::string INDEX = "<!doctype html><html lang=\"tr\"><div id=\"root\"></div></html>";
const std::string POLICY = "default-src 'self'; connect-src 'self' https://c.example; style-src 'self' 'unsafe-inline'";

TEST(PageServing, ResolvesWithTheFallBacks) {
  TestPage page{{"/index.html", INDEX},
                {"/assets/app-1.js", "console.log(1)"},
                {"/about.html", "<p>about</p>"},
                {"/docs/index.html", "<p>docs</p>"}};
  auto assets = page.assets();
  struct Case {
    const char* uri;
    const char* key;
  } cases[] = {
      {"mirvo://studio.localhost", "/index.html"},
      {"mirvo://studio.localhost/", "/index.html"},
      {"mirvo://studio.localhost/index.html", "/index.html"},
      {"mirvo://studio.localhost/index", "/index.html"},
      {"mirvo://studio.localhost/index.html?x=1", "/index.html"},
      {"mirvo://studio.localhost/index.html#top", "/index.html"},
      {"mirvo://studio.localhost/%69ndex%2Ehtml", "/index.html"},
      {"mirvo://studio.localhost/assets/app-1.js", "/assets/app-1.js"},
      {"mirvo://studio.localhost/assets/app-1.js?v=2", "/assets/app-1.js"},
      {"mirvo://studio.localhost/about", "/about.html"},
      {"mirvo://studio.localhost/docs/", "/docs/index.html"},
      {"mirvo://studio.localhost/docs", "/docs/index.html"},
      {"mirvo://studio.localhost/albums/42", "/index.html"},
      {"mirvo://studio.localhost/assets/missing.js", "/index.html"},
      {"mirvo://studio.localhost/%zz", "/index.html"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_page_key(assets, c.uri), c.key) << c.uri;
}

TEST(PageServing, ServesTheDocumentWithThePolicyAndTheScriptHash) {
  TestPage page{{"/index.html", INDEX}, {"/assets/app-1.js", "console.log(1)"}, {"/assets/app-1.css", "a{}"}};
  auto assets = page.assets();
  // The document, at the root or at any route, gets the policy with script-src listing 'self' and
  // the hashes, and the allow-origin header for the page origin; other files get only the
  // allow-origin header.
  for (const char* uri : {"mirvo://studio.localhost/", "mirvo://studio.localhost/albums/5"}) {
    PageResponse response = serve_page_request(assets, POLICY, uri);
    EXPECT_EQ(std::string(response.body.begin(), response.body.end()), INDEX);
    EXPECT_EQ(response.content_type, "text/html");
    ASSERT_EQ(response.headers.size(), 2u);
    EXPECT_EQ(response.headers[0].first, "Content-Security-Policy");
    EXPECT_EQ(response.headers[0].second, std::string(POLICY) + "; script-src 'self' 'sha256-abc='");
    EXPECT_EQ(response.headers[1], (std::pair<std::string, std::string>{"Access-Control-Allow-Origin", "mirvo://studio.localhost"}));
  }
  PageResponse script = serve_page_request(assets, POLICY, "mirvo://studio.localhost/assets/app-1.js");
  EXPECT_EQ(script.content_type, "text/javascript");
  ASSERT_EQ(script.headers.size(), 1u);
  EXPECT_EQ(script.headers[0].first, "Access-Control-Allow-Origin");
  EXPECT_EQ(serve_page_request(assets, POLICY, "mirvo://studio.localhost/assets/app-1.css").content_type, "text/css");
}

TEST(PageServing, AmendsTheScriptDirectiveAndReplacesNonces) {
  // The first list joins script-src after 'self'; the second list here joins style-src; empty
  // lists leave the policy as it was, and a run of blanks between directives shrinks to one.
  EXPECT_EQ(amend_policy("default-src 'self'; script-src https://x", {"'sha256-h='"}, {}),
            "default-src 'self'; script-src https://x 'self' 'sha256-h='");
  EXPECT_EQ(amend_policy("default-src 'self';  style-src 'self'", {}, {"'nonce-1'"}),
            "default-src 'self'; style-src 'self' 'nonce-1'");
  EXPECT_EQ(amend_policy("default-src 'self'", {}, {}), "default-src 'self'");

  // With no hashes, the placeholder in the document is replaced by a fresh nonce, and the same
  // nonce is set in script-src. The test takes it from the served body: it reads from 7 characters
  // past `nonce="` up to the next quote.
  TestPage page{{"/index.html", "<script nonce=\"__MIRVO_SCRIPT_NONCE__\"></script>"}};
  PageResponse response = serve_page_request(page.assets({}), "default-src 'self'", "mirvo://studio.localhost/");
  std::string body(response.body.begin(), response.body.end());
  ASSERT_EQ(body.find("__MIRVO_SCRIPT_NONCE__"), std::string::npos);
  std::string nonce = body.substr(body.find("nonce=\"") + 7);
  nonce = nonce.substr(0, nonce.find('"'));
  ASSERT_FALSE(nonce.empty());
  EXPECT_EQ(response.headers[0].second, "default-src 'self'; script-src 'self' 'nonce-" + nonce + "'");
}

TEST(PageServing, ContentTypeFromContentThenName) {
  auto bytes = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  // The bytes' signature wins over the name, as a PNG under ".js" and a JPEG with no extension
  // show; otherwise the extension decides, and an unknown one gives application/octet-stream.
  EXPECT_EQ(content_type_for("/x.js", bytes("\x89PNG\r\n\x1a\n...")), "image/png");
  EXPECT_EQ(content_type_for("/logo", bytes("\xff\xd8\xff\xe0")), "image/jpeg");
  EXPECT_EQ(content_type_for("/a.mjs", bytes("export {}")), "text/javascript");
  EXPECT_EQ(content_type_for("/a.svg", bytes("<svg/>")), "image/svg+xml");
  EXPECT_EQ(content_type_for("/a.bin", bytes("??")), "application/octet-stream");
}

TEST(PageOrigin, OriginsOfAddresses) {
  // Only scheme, host and any port are kept. Userinfo, path, query and fragment are dropped, a
  // host that merely starts with the page host is a different origin, and an address without a
  // host gives an empty origin.
  EXPECT_EQ(origin_of("mirvo://studio.localhost/index.html"), PAGE_ORIGIN);
  EXPECT_EQ(origin_of("mirvo://studio.localhost"), PAGE_ORIGIN);
  EXPECT_EQ(origin_of("http://127.0.0.1:8080/x?y#z"), "http://127.0.0.1:8080");
  EXPECT_EQ(origin_of("http://user@evil.example/"), "http://evil.example");
  EXPECT_EQ(origin_of("mirvo://studio.localhost.evil.example/"), "mirvo://studio.localhost.evil.example");
  EXPECT_EQ(origin_of("about:blank"), "");
  EXPECT_EQ(page_url("index.html"), "mirvo://studio.localhost/index.html");
}

// The origin of the address the web view loads, as the URL standard reads it.
TEST(PageOrigin, ReadsAddressesAsTheWebViewDoes) {
  // Scheme and host are lowercased, a backslash ends the host so the "@" after it is not read as
  // userinfo, the default port 80 is dropped, and a leading blank is trimmed.
  EXPECT_EQ(origin_of("HTTP://Example.COM/x"), "http://example.com");
  EXPECT_EQ(origin_of("http://h.example\\@evil.example/"), "http://h.example");
  EXPECT_EQ(origin_of("http://h.example:80/"), "http://h.example");
  EXPECT_EQ(origin_of(" mirvo://studio.localhost/index.html"), PAGE_ORIGIN);
}

}  // namespace
}  // namespace mirvo::frame
