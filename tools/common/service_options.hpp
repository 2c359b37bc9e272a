// The test-only options of the harnesses that replace Google's base
// addresses and the URL opener. The shipped program has none of them.
#pragma once

#include <expected>
#include <string>

#include "bridge/command_environment.hpp"

namespace mirvo::tools {

// Reads the option at argv[i] (and its value at argv[i + 1]); returns false
// when argv[i] is not one of them, an error when its value is missing.
std::expected<bool, std::string> read_service_option(int& i, int argc, char** argv,
                                                     bridge::ServiceOverrides& overrides);

inline constexpr const char* SERVICE_OPTIONS_USAGE =
    "  --google-accounts URL   Google sign-in base address\n"
    "  --google-oauth URL      Google token endpoint base address\n"
    "  --google-userinfo URL   Google user-info base address\n"
    "  --google-drive URL      Google Drive base address\n"
    "  --open-url-with PROGRAM start PROGRAM with the address instead of the browser\n"
    "  --gallery-retry-ms MS   prepare_gallery_cache waits MS between retries, a peer is down after 30 waits\n";

}  // namespace mirvo::tools
