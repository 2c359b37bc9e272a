// Name rules of the RAW matching: the file name and stem of a path or picked
// name, the matching key and the RAW file-type test.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace mirvo::raw {

// Tested in this order; all lower case.
inline constexpr std::array<std::string_view, 19> RAW_EXTENSIONS = {
    "3fr", "arw", "cr2", "cr3", "crw", "dng", "iiq", "mos", "mrw", "nef",
    "orf", "pef", "raf", "raw", "rw2", "rwl", "sr2", "srf", "x3f"};

// The last component of `path`, split as the platform splits paths (a
// backslash is part of a name here); trailing separators and "." components
// are skipped. None when the last component is ".." or there is no component
// at all.
std::optional<std::string_view> file_name(std::string_view path);
// The text before the last "." of a file name; the whole name when it has
// no "." or its only leading "." is the last one (".arw").
std::string_view file_stem(std::string_view name);
// The text after the last "." of a file name; none in the cases where
// file_stem gives the whole name. "name." has an empty extension.
std::optional<std::string_view> file_extension(std::string_view name);

// The matching key: the file stem, valid UTF-8, trimmed of Unicode white
// space, fully lower-cased and composed (NFC); none when any step leaves
// nothing.
std::optional<std::string> normalized_stem(std::string_view path);
// True when the file name's extension, lower-cased, is one of RAW_EXTENSIONS.
bool is_raw_file(std::string_view path);

}  // namespace mirvo::raw
