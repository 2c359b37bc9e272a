// The scripts behind the test driver's evaluations. WebKit hands a script's
// value back only when it can carry that value (a DOM node, a function or a
// symbol gives "Unsupported result type"), so the page turns every outcome
// into one tagged text itself: "o" and the value's JSON, or "e" and the
// error's text. The page also keeps the last outcomes under their numbers,
// so an outcome that fails to arrive can be read again without running the
// script a second time.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "frame/frame_control.hpp"

namespace mirvo::tools {

// The body of the async function that runs `body` (itself an async
// function body) as evaluation `number` and answers its tagged outcome.
std::string evaluation_script(std::uint64_t number, std::string_view body);

// The body of an async function that answers the kept outcome of evaluation
// `number`, or null when the page keeps none (a new document).
std::string kept_outcome_script(std::uint64_t number);

// The value's JSON text, or the error's text, of a tagged outcome.
std::expected<std::string, std::string> read_outcome(std::string_view tagged);

// Numbers the evaluations of every connection to one window.
class PageEvaluator {
public:
  explicit PageEvaluator(frame::FrameControl& window) : window_(window) {}

  // Runs `body` as the body of an async function in the page's main world:
  // the awaited result as one JSON text, or the error's text. When the
  // first answer does not arrive, the kept outcome is read (a few times at
  // most); the script never runs twice.
  std::expected<std::string, std::string> evaluate(std::string_view body);

private:
  frame::FrameControl& window_;
  std::atomic<std::uint64_t> evaluations_ = 0;
};

}  // namespace mirvo::tools
