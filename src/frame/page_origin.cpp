#include "frame/page_origin.hpp"

namespace mirvo::frame {

std::string origin_of(std::string_view uri) {
  auto scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return "";
  auto authority_end = uri.find_first_of("/?#", scheme_end + 3);
  auto authority = uri.substr(0, authority_end);
  // Leave out user information, never part of an origin.
  if (auto at = authority.find('@', scheme_end + 3); at != std::string_view::npos) {
    return std::string(authority.substr(0, scheme_end + 3)) + std::string(authority.substr(at + 1));
  }
  return std::string(authority);
}

std::string page_url(std::string_view page) {
  return std::string(PAGE_ORIGIN) + "/" + std::string(page);
}

std::string with_reload_mark(std::string_view page_address) {
  std::string address(page_address.substr(0, page_address.find_first_of("?#")));
  return address + "?" + std::string(RELOAD_MARK);
}

}  // namespace mirvo::frame
