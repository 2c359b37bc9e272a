// FrontendAssets: the embedded page files (Brotli-compressed, keyed by path
// with a leading "/") and the script hashes the served policy must name.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frame/embedded_page.hpp"

namespace mirvo::frame {

class FrontendAssets {
public:
  // `files` must outlive the assets (the compiled-in table lives forever).
  FrontendAssets(std::span<const EmbeddedPageFile> files, std::vector<std::string> global_script_hashes);

  // The compiled-in page of this build.
  static FrontendAssets embedded();

  bool contains(std::string_view key) const;
  // The decompressed bytes, freshly decompressed on every call; nothing when
  // the key is not in the table (or its entry cannot be decompressed).
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

  // What every served document's policy names: the page has no inline
  // scripts, so its script files' hashes are all.
  const std::vector<std::string>& global_script_hashes() const { return global_script_hashes_; }

private:
  const EmbeddedPageFile* find(std::string_view key) const;
  std::span<const EmbeddedPageFile> files_;
  std::vector<std::string> global_script_hashes_;
};

}  // namespace mirvo::frame
