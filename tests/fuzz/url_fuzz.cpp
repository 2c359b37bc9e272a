// The URL parser on any text: a parsed address serialises to a text that
// parses to the same address again, so a check made on the parsed form holds
// for what is later built from it; a special URL's text is plain printable ASCII.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "support/url.hpp"

using namespace mirvo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = url::parse(text);
  if (!parsed) return 0;
  auto href = parsed->href();
  auto again = url::parse(href);
  if (!again || again->href() != href || again->host != parsed->host || again->host_kind != parsed->host_kind ||
      again->scheme != parsed->scheme || again->port != parsed->port) {
    std::abort();
  }
  // What the HTTP client is given holds no blanks, controls or raw non-ASCII.
  if (parsed->special()) {
    for (char c : href) {
      if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) std::abort();
    }
  }
  return 0;
}
