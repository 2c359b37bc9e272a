#include "frame/frontend_assets.hpp"

#include "support/brotli.hpp"

namespace mirvo::frame {

FrontendAssets::FrontendAssets(std::span<const EmbeddedPageFile> files, std::vector<std::string> global_script_hashes)
    : files_(files), global_script_hashes_(std::move(global_script_hashes)) {
  for (const auto& file : files_) {
    if (file.key.ends_with(".html")) inline_script_hashes_.emplace_back(std::string(file.key), std::vector<std::string>{});
  }
}

FrontendAssets FrontendAssets::embedded() {
  auto hashes = embedded_script_hashes();
  return FrontendAssets(embedded_page_files(), std::vector<std::string>(hashes.begin(), hashes.end()));
}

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

std::vector<std::string> FrontendAssets::hashes_for(std::string_view key) const {
  std::vector<std::string> hashes = global_script_hashes_;
  for (const auto& [page, inline_hashes] : inline_script_hashes_) {
    if (page == key) hashes.insert(hashes.end(), inline_hashes.begin(), inline_hashes.end());
  }
  return hashes;
}

}  // namespace mirvo::frame
