/*
 * Builds the answer to one page request from the embedded assets. serve_page_request first
 * resolves the address to an asset key. For HTML keys it replaces each nonce placeholder with a
 * fresh random number and merges those nonces and the assets' global script hashes into the policy
 * through amend_policy. The result is sent as the Content-Security-Policy header. Every response
 * then gets a content type, sniffed from the body or taken from the key, and an
 * Access-Control-Allow-Origin of the page's origin.
 */
#include "frame/page_serving.hpp"

#include <algorithm>
#include <array>

#include "frame/page_origin.hpp"
#include "support/crypto.hpp"
#include "support/percent_encoding.hpp"

namespace mirvo::frame {
namespace {

std::string fresh_nonce() {
  auto bytes = crypto::random_bytes(8).value_or(std::vector<std::uint8_t>(8, 0));
  std::uint64_t value = 0;
  // Folds the bytes big-endian: bytes 01 02 give 258 after two steps, and eight bytes fill the
  // 64-bit value, printed in decimal.
  for (auto b : bytes) value = (value << 8) | b;
  return std::to_string(value);
}

// Replaces every placeholder in the document with its own fresh nonce.
std::vector<std::string> replace_nonces(std::string& document, std::string_view placeholder) {
  std::vector<std::string> nonces;
  for (auto at = document.find(placeholder); at != std::string::npos; at = document.find(placeholder, at)) {
    nonces.push_back(fresh_nonce());
    document.replace(at, placeholder.size(), nonces.back());
    // The search resumes after the inserted nonce, so each placeholder gets its own nonce and an
    // inserted nonce is never rescanned.
    at += nonces.back().size();
  }
  return nonces;
}

using Directives = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Splits on ';' and each part on spaces or tabs; the first token names the directive and the rest
// are its sources. Empty parts are dropped and duplicate names kept in order, so "a b;; c" gives
// a:[b] and c:[].
Directives parse_policy(std::string_view policy) {
  Directives directives;
  std::size_t start = 0;
  while (start <= policy.size()) {
    auto end = policy.find(';', start);
    auto part = policy.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::vector<std::string> tokens;
    std::size_t at = 0;
    while (at < part.size()) {
      auto first = part.find_first_not_of(" \t", at);
      if (first == std::string_view::npos) break;
      auto last = part.find_first_of(" \t", first);
      tokens.emplace_back(part.substr(first, last == std::string_view::npos ? std::string_view::npos : last - first));
      at = last == std::string_view::npos ? part.size() : last;
    }
    if (!tokens.empty()) {
      std::string name = tokens.front();
      tokens.erase(tokens.begin());
      directives.emplace_back(std::move(name), std::move(tokens));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return directives;
}

// Nothing changes when there are no sources; otherwise the first directive of that name is
// amended, or a new one is appended at the end.
void add_sources(Directives& directives, std::string_view name, const std::vector<std::string>& sources) {
  if (sources.empty()) return;
  auto it = std::ranges::find(directives, name, &Directives::value_type::first);
  if (it == directives.end()) {
    directives.emplace_back(std::string(name), std::vector<std::string>{});
    it = directives.end() - 1;
  }
  auto& list = it->second;
  if (std::ranges::find(list, "'self'") == list.end()) list.push_back("'self'");
  list.insert(list.end(), sources.begin(), sources.end());
}

// False when the body is too short to hold the magic at that offset, so a short body is never read
// past its end.
bool starts_with_bytes(const std::vector<std::uint8_t>& body, std::string_view magic, std::size_t offset = 0) {
  if (body.size() < offset + magic.size()) return false;
  return std::equal(magic.begin(), magic.end(), body.begin() + offset,
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

}  // namespace

std::string resolve_page_key(const FrontendAssets& assets, std::string_view uri) {
  // Query and fragment go first; with a scheme, everything before the first '/' after "://" is the
  // host, and no such '/' leaves the root.
  uri = uri.substr(0, uri.find_first_of("?#"));
  if (auto scheme = uri.find("://"); scheme != std::string_view::npos) {
    auto path_start = uri.find('/', scheme + 3);
    uri = path_start == std::string_view::npos ? std::string_view{} : uri.substr(path_start);
  }
  // For example, "/docs/" becomes key "/docs" and tries "/docs", "/docs.html", then
  // "/docs/index.html".
  if (uri.ends_with('/')) uri.remove_suffix(1);
  std::string path = support::percent_decode(uri);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  const std::string key = "/" + path;
  for (const std::string& candidate : {key, key + ".html", key + "/index.html"}) {
    if (assets.contains(candidate)) return candidate;
  }
  // Any path matching no entry answers with the main document.
  return "/index.html";
}

std::string amend_policy(std::string_view policy, const std::vector<std::string>& script_sources,
                         const std::vector<std::string>& style_sources) {
  // The rebuilt text joins directives with "; " and sources with single spaces, so "script-src  x"
  // with one nonce becomes "script-src x 'self' 'nonce-1'".
  Directives directives = parse_policy(policy);
  add_sources(directives, "script-src", script_sources);
  add_sources(directives, "style-src", style_sources);
  std::string out;
  for (const auto& [name, sources] : directives) {
    if (!out.empty()) out += "; ";
    out += name;
    for (const auto& source : sources) out += " " + source;
  }
  return out;
}

std::string content_type_for(std::string_view key, const std::vector<std::uint8_t>& body) {
  // What the content shows plainly wins over the name.
  struct Magic {
    std::string_view bytes;
    std::size_t offset;
    const char* type;
  };
  static constexpr std::array<Magic, 7> magics{{
      {"\x89PNG\r\n\x1a\n", 0, "image/png"},
      {"\xff\xd8\xff", 0, "image/jpeg"},
      {"GIF8", 0, "image/gif"},
      {"WEBP", 8, "image/webp"},
      {"wOFF", 0, "font/woff"},
      {"wOF2", 0, "font/woff2"},
      {"%PDF-", 0, "application/pdf"},
  }};
  // Signatures are tried in table order, each at its own offset, before any extension is looked
  // at.
  for (const auto& magic : magics) {
    if (starts_with_bytes(body, magic.bytes, magic.offset)) return magic.type;
  }
  static constexpr std::array<std::pair<std::string_view, const char*>, 14> by_extension{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".ico", "image/vnd.microsoft.icon"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain"},
      {".webmanifest", "application/manifest+json"},
  }};
  // The suffix match is case-sensitive, so a key ending ".PNG" whose body has no signature gets
  // application/octet-stream.
  for (const auto& [extension, type] : by_extension) {
    if (key.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

PageResponse serve_page_request(const FrontendAssets& assets, std::string_view policy, std::string_view uri) {
  PageResponse response;
  response.key = resolve_page_key(assets, uri);
  // resolve_page_key can return "/index.html" even when that entry is absent, in which case the
  // body is empty.
  response.body = assets.get(response.key).value_or(std::vector<std::uint8_t>{});
  if (response.key.ends_with(".html")) {
    std::string document(response.body.begin(), response.body.end());
    std::vector<std::string> script_sources;
    // Script placeholders are replaced before style ones; each nonce becomes a 'nonce-N' source,
    // followed by the assets' global script hashes.
    for (const auto& nonce : replace_nonces(document, SCRIPT_NONCE_PLACEHOLDER)) {
      script_sources.push_back("'nonce-" + nonce + "'");
    }
    const auto& hashes = assets.global_script_hashes();
    script_sources.insert(script_sources.end(), hashes.begin(), hashes.end());
    std::vector<std::string> style_sources;
    for (const auto& nonce : replace_nonces(document, STYLE_NONCE_PLACEHOLDER)) {
      style_sources.push_back("'nonce-" + nonce + "'");
    }
    // Only HTML bodies are rewritten; every other asset is served byte for byte.
    response.body.assign(document.begin(), document.end());
    response.headers.emplace_back("Content-Security-Policy", amend_policy(policy, script_sources, style_sources));
  }
  // Typed after the rewrite, from the final body.
  response.content_type = content_type_for(response.key, response.body);
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(PAGE_ORIGIN));
  return response;
}

}  // namespace mirvo::frame
