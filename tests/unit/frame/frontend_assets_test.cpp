/*
 * Checks the page table built into the program. The index document must be there with its
 * language, root element and title, and a key not in the table yields nothing. Every entry must
 * decompress to its recorded size under a key starting with "/". The script hashes the assets
 * report must equal, in table order, the base64 SHA-256 of each ".js" entry, quoted as CSP
 * sources.
 */
#include "frame/frontend_assets.hpp"

#include <gtest/gtest.h>

#include "support/crypto.hpp"

namespace mirvo::frame {
namespace {

TEST(FrontendAssets, TheEmbeddedPageHasItsDocumentAndTheHashOfEveryScript) {
  FrontendAssets assets = FrontendAssets::embedded();
  auto index = assets.get("/index.html");
  ASSERT_TRUE(index.has_value());
  std::string html(index->begin(), index->end());
  EXPECT_NE(html.find("lang=\"tr\""), std::string::npos);
  EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_NE(html.find("<title>Mirvo Studio</title>"), std::string::npos);
  EXPECT_FALSE(assets.get("/nothing-here").has_value());

  std::vector<std::string> expected;
  for (const auto& file : embedded_page_files()) {
    std::string_view key = file.key;
    auto bytes = assets.get(key);
    ASSERT_TRUE(bytes.has_value()) << key;
    EXPECT_TRUE(key.starts_with("/")) << key;
    if (key.ends_with(".js")) expected.push_back("'sha256-" + crypto::base64(crypto::sha256(*bytes)) + "'");
  }
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(assets.global_script_hashes(), expected);
  // 53 is the length of the quoted source: "'sha256-" (8) plus 44 base64 characters for a 32-byte
  // digest plus the closing quote (1).
  for (const auto& hash : expected) EXPECT_EQ(hash.size(), 53u);
}

TEST(FrontendAssets, DecompressesEachEntryToItsSize) {
  for (const auto& file : embedded_page_files()) {
    auto bytes = FrontendAssets::embedded().get(file.key);
    ASSERT_TRUE(bytes.has_value()) << file.key;
    EXPECT_EQ(bytes->size(), file.size) << file.key;
  }
}

}  // namespace
}  // namespace mirvo::frame
