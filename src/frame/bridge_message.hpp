// The message that the bridge script posts for one call, read into the
// parts of a CommandCall. Platform-free, so the transport stays thin.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "bridge/command_call.hpp"

namespace mirvo::frame {

struct BridgeMessage {
  std::string name;
  bridge::CallBody body = json::Json::object();
  // Empty when the message is not a readable object with a text `key`: the
  // router then drops the call as one with a wrong key.
  std::string key;
  std::string href;  // the sending document's address; empty when not sent
};

// The longest message that is read whole. The largest the page sends, a
// copy_raws of ten thousand matches with long paths, is a few MiB.
inline constexpr std::size_t MAX_BRIDGE_MESSAGE_BYTES = 64u << 20;

// The message is {"command","key","href"} with either "args" (the arguments
// as one JSON text) or "bytes" (a list of byte values). Arguments that cannot
// be read make the body UnreadableArgs, so a call with the right key is
// still answered (with the reason) and never left pending; so is a call
// whose command name holds a lone surrogate: its name reads with U+FFFD in
// its place and is not found. A message longer than MAX_BRIDGE_MESSAGE_BYTES
// is read only up to its arguments (the bridge script writes name, key and
// page first) and its body is UnreadableArgs.
BridgeMessage read_bridge_message(std::string_view text);

}  // namespace mirvo::frame
