// Reading one message of the injected bridge script: the JSON text
// {"command", "key", "href", and "args" (a JSON text) or "bytes"} that the
// page posts for every call. Platform-free, so it is tested on its own.
#pragma once

#include <string>
#include <string_view>

#include "bridge/command_call.hpp"

namespace mirvo::frame {

// Fills the call's name, body and key and the sending document's address.
// A message of any other shape keeps an empty key, so the router drops it.
void read_bridge_message(std::string_view text, bridge::CommandCall& call, std::string& href);

}  // namespace mirvo::frame
