// Serving one request of the page's origin from the embedded files: the
// lookup fall-backs, the content type, and for HTML documents the policy
// header with the script hashes (and nonces) added.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frame/frontend_assets.hpp"

namespace mirvo::frame {

struct PageResponse {
  std::string key;  // the table entry that answered
  std::vector<std::uint8_t> body;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Placeholders a document may carry; each is replaced by a fresh nonce.
inline constexpr std::string_view SCRIPT_NONCE_PLACEHOLDER = "__MIRVO_SCRIPT_NONCE__";
inline constexpr std::string_view STYLE_NONCE_PLACEHOLDER = "__MIRVO_STYLE_NONCE__";

// The table key for a request address: cut at "?" or "#", origin removed,
// one trailing "/" removed, percent-decoded, then the first existing of
// path, path + ".html", path + "/index.html", "/index.html".
std::string resolve_page_key(const FrontendAssets& assets, std::string_view uri);

// The policy with the page's hashes and nonces added to script-src (and the
// style nonces to style-src), each made to hold 'self' when it gains any.
std::string amend_policy(std::string_view policy, const std::vector<std::string>& script_sources,
                         const std::vector<std::string>& style_sources);

std::string content_type_for(std::string_view key, const std::vector<std::uint8_t>& body);

PageResponse serve_page_request(const FrontendAssets& assets, std::string_view policy, std::string_view uri);

}  // namespace mirvo::frame
