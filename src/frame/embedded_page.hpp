// The compiled-in page table, generated at build time from the page's output
// folder by tools/embed_assets (library mirvo_page_assets).
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace mirvo::frame {

struct EmbeddedPageFile {
  std::string_view key;                  // "/index.html", "/assets/index-....js"
  std::span<const unsigned char> brotli;  // the file's bytes, Brotli-compressed
  std::size_t size;                      // decompressed size
};

std::span<const EmbeddedPageFile> embedded_page_files();
// 'sha256-...' of every script file, in key order.
std::span<const std::string_view> embedded_script_hashes();

}  // namespace mirvo::frame
