// Opens an address with the desktop's default handler (the user's browser).
#pragma once

#include <expected>
#include <string>

namespace mirvo::desktop {

std::expected<void, std::string> open_uri(const std::string& uri);

}  // namespace mirvo::desktop
