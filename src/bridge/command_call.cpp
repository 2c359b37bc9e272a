/*
 * Turns a command's reply into the single JSON envelope sent back to the page, and builds the
 * bridge's two refusal texts for a command that is unknown or refused.
 */
#include "bridge/command_call.hpp"

#include "support/text.hpp"

namespace mirvo::bridge {

std::string reply_text(const CommandReply& reply) {
  json::Json envelope = json::Json::object();
  if (reply) {
    envelope["ok"] = *reply;
  } else {
    envelope["error"] = reply.error();
  }
  return json::dump(envelope);
}

// The name is passed through text::quoted_prefix before going into the text; both refusal texts
// build it the same way.
std::string command_not_found(std::string_view name) {
  return "Command " + text::quoted_prefix(name) + " not found";
}

std::string command_not_allowed(std::string_view name) {
  return "Command " + text::quoted_prefix(name) + " not allowed by ACL";
}

}  // namespace mirvo::bridge
