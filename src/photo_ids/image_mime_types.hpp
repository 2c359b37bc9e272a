// The image types the photo-number function accepts, chosen from the file
// name's extension alone (the contents are never inspected).
#pragma once

#include <optional>
#include <string_view>

namespace mirvo::photo_ids {

// jpg, jpeg → "image/jpeg"; png, webp, heic, heif → "image/<ext>". The
// extension follows the name's last "."; ASCII letters compare without case.
// None for a name without a dot, with only a leading dot (".jpg"), ending in
// a dot, or not valid UTF-8.
std::optional<std::string_view> image_mime_type(std::string_view path);

}  // namespace mirvo::photo_ids
