#include "raw/raw_names.hpp"

#include <algorithm>

#include "support/paths.hpp"
#include "support/text.hpp"

namespace mirvo::raw {
namespace {

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ASCII's share of Unicode White_Space: U+0009..U+000D and U+0020.
bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Most names are ASCII; ICU gives the same result for them, only slower.
// Other names are composed after lower-casing, so that a name written
// decomposed (as macOS writes names) keys like the one typed composed.
std::string lower_trimmed(std::string_view s) {
  if (!is_ascii(s)) return text::to_nfc(text::to_lower(text::trim(s)));
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

}  // namespace

std::optional<std::string_view> file_name(std::string_view path) {
  return files::path_file_name(path);
}

std::string_view file_stem(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::optional<std::string_view> file_extension(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::optional<std::string> normalized_stem(std::string_view path) {
  auto name = file_name(path);
  if (!name) return std::nullopt;
  std::string_view stem = file_stem(*name);
  if (!text::is_valid_utf8(stem)) return std::nullopt;
  std::string key = lower_trimmed(stem);
  if (key.empty()) return std::nullopt;
  return key;
}

bool is_raw_file(std::string_view path) {
  auto name = file_name(path);
  if (!name) return false;
  auto extension = file_extension(*name);
  if (!extension) return false;
  std::string lowered;
  if (extension->size() == 3 && is_ascii(*extension)) {
    lowered = {ascii_lower((*extension)[0]), ascii_lower((*extension)[1]), ascii_lower((*extension)[2])};
  } else if (!is_ascii(*extension) && text::is_valid_utf8(*extension)) {
    lowered = text::to_lower(*extension);
  } else {
    return false;
  }
  return std::find(RAW_EXTENSIONS.begin(), RAW_EXTENSIONS.end(), lowered) != RAW_EXTENSIONS.end();
}

}  // namespace mirvo::raw
