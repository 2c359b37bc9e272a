// One call from the page and its reply, independent of the transport that
// carried it (the web view's message channel or the mirvo-call harness).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "support/json.hpp"

namespace mirvo::bridge {

// Local: the page the window loaded from the embedded files; remote: any other.
enum class CallOrigin { local, remote };

// Arguments that came with the right shape of call but could not be read
// (not one strict JSON text, or missing): every argument read of the
// command then fails with `reason` as its detail.
struct UnreadableArgs {
  std::string reason;
};

// The call's arguments: one JSON value, or a raw bytes payload.
using RawBytes = std::vector<std::uint8_t>;
using CallBody = std::variant<json::Json, RawBytes, UnreadableArgs>;

// Success: the result as JSON; failure: the error text.
using CommandReply = std::expected<json::Json, std::string>;

// One-shot: settles the page's promise. May be called from any thread.
using ReplyChannel = std::move_only_function<void(CommandReply)>;

struct CommandCall {
  std::string name;
  CallBody body;
  std::string key;
  std::string window;
  CallOrigin origin = CallOrigin::remote;
  ReplyChannel reply;
};

// The reply as one JSON text: {"ok":RESULT} or {"error":"TEXT"}.
std::string reply_text(const CommandReply& reply);

// "Command {} not found" and "Command {} not allowed by ACL".
std::string command_not_found(std::string_view name);
std::string command_not_allowed(std::string_view name);

}  // namespace mirvo::bridge
