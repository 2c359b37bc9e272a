#include "support/form_urlencoded.hpp"

#include "support/percent_encoding.hpp"
#include "support/text.hpp"

namespace mirvo::form {
namespace {

bool in_form_set(unsigned char c) {
  const bool stays = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
                     c == '-' || c == '.' || c == '_';
  return !stays;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string decode_component(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  return text::to_valid_utf8(bytes);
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
