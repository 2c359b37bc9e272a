/*
 * Encodes and decodes form-urlencoded text: serialize escapes each key and value through
 * percent_encode with spaces written as plus, and parse splits the text into pieces and decodes
 * each, turning plus into space before percent-decoding so an escaped plus survives.
 */
#include "support/form_urlencoded.hpp"

#include <algorithm>

#include "support/percent_encoding.hpp"
#include "support/text.hpp"

namespace mirvo::form {
namespace {

// True for the bytes that must be escaped, the inverse of the kept set: 'a' stays, while '/'
// becomes "%2F".
bool in_form_set(unsigned char c) {
  const bool stays = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
                     c == '-' || c == '.' || c == '_';
  return !stays;
}

// "+" is a space; "%2B" stays the plus it stands for.
std::string decode_component(std::string_view text) {
  std::string spaced(text);
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  return text::to_valid_utf8(support::percent_decode(spaced));
}

}  // namespace

std::string encode_component(std::string_view text) {
  return support::percent_encode(text, in_form_set, /*space_as_plus=*/true);
}

std::string serialize(const std::vector<std::pair<std::string_view, std::string_view>>& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out += '&';
    out += encode_component(key);
    out += '=';
    out += encode_component(value);
  }
  return out;
}

std::vector<Pair> parse(std::string_view input) {
  std::vector<Pair> pairs;
  for (;;) {
    auto amp = input.find('&');
    auto piece = input.substr(0, amp);
    // When no '&' remains, input is emptied and the loop ends after this last piece; "a=1&&b"
    // yields ("a","1") and ("b","").
    input = amp == std::string_view::npos ? std::string_view() : input.substr(amp + 1);
    if (!piece.empty()) {
      auto eq = piece.find('=');
      auto name = piece.substr(0, eq);
      auto value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
      pairs.emplace_back(decode_component(name), decode_component(value));
    }
    if (amp == std::string_view::npos) break;
  }
  return pairs;
}

}  // namespace mirvo::form
