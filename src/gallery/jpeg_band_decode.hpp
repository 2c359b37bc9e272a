// A shrunk YCbCr or grey JPEG, decoded through libjpeg one row of MCUs at
// a time while another thread area-averages the rows into the preview's
// planes.
#pragma once

#include <turbojpeg.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "gallery/preview_workspace.hpp"

namespace mirvo::gallery::preview {

// A YCbCr or grey JPEG to be shrunk: decoded a band at a time at a DCT
// scaling that leaves at least twice the target size, while another thread
// area-averages the bands into the target planes. No plane of the picture's
// size is ever held. Nothing if this picture takes the whole-plane road
// (a plane would have to be enlarged).
std::optional<std::expected<YuvImage, std::string>> decode_jpeg_bands(PreviewWorkspace::State& s,
                                                                    std::string_view bytes, PreviewSize target,
                                                                    tjscalingfactor scaling, std::uint64_t stored);

}  // namespace mirvo::gallery::preview
