// The script injected before any page script into the window's top-level
// documents of the page's origin: the read-only desktop-window flag and the
// frozen bridge object whose invoke(command, args) posts one message to the
// native side.
//
// Message (one JSON text): {"command": NAME, "args": JSON TEXT, "key": KEY,
// "href": location.href}, with "bytes": [..] instead of "args" for a raw
// bytes payload. Reply (one JSON text): {"ok": RESULT} or {"error": TEXT}.
#pragma once

#include <string>
#include <string_view>

namespace mirvo::frame {

inline constexpr std::string_view BRIDGE_HANDLER_NAME = "mirvo";

std::string bridge_script(std::string_view bridge_key);

}  // namespace mirvo::frame
