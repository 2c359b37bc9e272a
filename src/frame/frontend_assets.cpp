/*
 * Serves the compiled-in page files. Each lookup scans the table linearly by key, and get()
 * decompresses the entry's Brotli bytes again on every call. The script hashes are copied once
 * into a vector at construction.
 */
#include "frame/frontend_assets.hpp"

#include "support/brotli.hpp"

namespace mirvo::frame {

FrontendAssets::FrontendAssets(std::span<const EmbeddedPageFile> files, std::vector<std::string> global_script_hashes)
    : files_(files), global_script_hashes_(std::move(global_script_hashes)) {}

FrontendAssets FrontendAssets::embedded() {
  auto hashes = embedded_script_hashes();
  return FrontendAssets(embedded_page_files(), std::vector<std::string>(hashes.begin(), hashes.end()));
}

// Keys match exactly and case-sensitively, and the first match wins.
const EmbeddedPageFile* FrontendAssets::find(std::string_view key) const {
  for (const auto& file : files_) {
    if (file.key == key) return &file;
  }
  return nullptr;
}

bool FrontendAssets::contains(std::string_view key) const {
  return find(key) != nullptr;
}

std::optional<std::vector<std::uint8_t>> FrontendAssets::get(std::string_view key) const {
  const EmbeddedPageFile* file = find(key);
  if (file == nullptr) return std::nullopt;
  auto bytes = brotli::decompress(file->brotli);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace mirvo::frame
