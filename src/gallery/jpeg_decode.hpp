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
std::optional<std::expected<YuvImage, std::string>> decode_jpeg_bands(PreviewWorkspace::State& state,
                                                                    std::string_view bytes, PreviewSize target,
                                                                    tjscalingfactor scaling, std::uint64_t stored);

// libjpeg's text if the file's data ends before its picture does (at the
// end of the file, or at a marker that closes a cut), or is otherwise
// damaged; stray bytes between markers are no damage. Reads all the data
// at the smallest scaling and keeps no picture.
std::optional<std::string> jpeg_data_damage(std::string_view bytes);

// Whether the band decoder may run the inverse DCT on its scaling thread:
// the processor, and the libjpeg-turbo release built against and loaded.
bool jpeg_idct_may_be_deferred();

// The libjpeg-turbo release the process has loaded, as
// LIBJPEG_TURBO_VERSION_NUMBER writes it (2.1.5 is 2001005), read from the
// version text the library carries; 0 if none is found.
int loaded_libjpeg_turbo_version();
// The first such version text in `image`, or 0.
int libjpeg_turbo_version_in(std::string_view image);

}  // namespace mirvo::gallery::preview
