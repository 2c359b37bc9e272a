/*
 * Maps a path's file-name extension to one of six image MIME types by folding case and searching a
 * fixed table.
 */
#include "photo_ids/image_mime_types.hpp"

#include <string>
#include <utility>

#include "support/text.hpp"

namespace mirvo::photo_ids {
namespace {

constexpr std::pair<std::string_view, std::string_view> IMAGE_MIME_TYPES[] = {
    {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"}, {"png", "image/png"},
    {"webp", "image/webp"}, {"heic", "image/heic"}, {"heif", "image/heif"},
};

}  // namespace

std::optional<std::string_view> image_mime_type(std::string_view path) {
  // The file name is the last component; trailing slashes do not count.
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // A path without a slash is already the file name.
  if (auto slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
  if (!text::is_valid_utf8(path)) return std::nullopt;
  auto dot = path.rfind('.');
  // This refuses both a name with no dot and ".jpg"; "photo." gives an empty extension, which
  // matches nothing.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string extension(path.substr(dot + 1));
  for (char& c : extension) {
    // Only ASCII letters are folded, so "JPG" matches "jpg" and other bytes stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& [known, mime_type] : IMAGE_MIME_TYPES) {
    if (extension == known) return mime_type;
  }
  return std::nullopt;
}

}  // namespace mirvo::photo_ids
