/*
 * Builds page addresses: an address's origin through the URL parser, a page's own address, and its
 * reload-marked form.
 */
#include "frame/page_origin.hpp"

#include "support/url.hpp"

namespace mirvo::frame {

std::string origin_of(std::string_view uri) {
  auto url = url::parse(uri);
  return url ? url->origin() : "";
}

std::string page_url(std::string_view page) {
  return std::string(PAGE_ORIGIN) + "/" + std::string(page);
}

std::string with_reload_mark(std::string_view page_address) {
  std::string address(page_address.substr(0, page_address.find_first_of("?#")));
  return address + "?" + std::string(RELOAD_MARK);
}

}  // namespace mirvo::frame
