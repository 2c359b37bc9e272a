// mirvo-window-driver: the studio itself (same start-up, frame, bridge and
// embedded page as mirvo-studio) plus a loopback control endpoint, so tests
// can drive the real window. Test-only; never shipped.
//
//   mirvo-window-driver [--google-accounts URL] [--google-oauth URL]
//                       [--google-userinfo URL] [--google-drive URL]
//                       [--open-url-with PROGRAM]
//
// Protocol. On start it prints one line on standard output,
// "MIRVO_DRIVER_PORT=N", and listens on 127.0.0.1:N (TCP). A client sends
// requests as JSON texts, one per line; each gets one reply line, in order,
// either {"ok":VALUE} or {"error":"TEXT"}. Several connections may be open;
// a connection's requests are served in order.
//
//   {"op":"eval","script":BODY}
//       Runs BODY as the body of an async function in the page's main world
//       (use `return`, `await` is allowed). VALUE is the awaited result as
//       the page's JSON.stringify makes it (undefined, a function or a
//       symbol give null, a DOM node {}); a thrown error, a rejected promise
//       or a value JSON refuses gives {"error":TEXT}. The page itself turns
//       the outcome into text, so every outcome arrives; the script runs
//       once. The page's own CSP does not apply to it.
//   {"op":"sizes"}
//       VALUE: {"width","height"} (window inner size), {"minWidth",
//       "minHeight"} (configured minimum), {"viewWidth","viewHeight"} (web
//       view allocation), all in logical pixels.
//   {"op":"resize","width":W,"height":H}
//       Asks for a new window size (the window keeps its minimum); VALUE null.
//   {"op":"snapshot","path":PATH}
//       Saves the visible web view as a PNG file at PATH; VALUE null.
//   {"op":"load","uri":URI}
//       Navigates the web view to URI as the page would; the window's own
//       rules apply (an address of another origin is refused). VALUE null.
//   {"op":"close"}
//       Closes the window as the user would: the process ends with status 0
//       at once, so no reply comes; the connection just closes.
//
// A start on the web data of a studio that runs already (the same home)
// takes part in the studio's one-window rule: it asks that window to come
// forward and ends with status 0 after its port line, answering nothing.
//
// Standard error carries the studio's own lines (e.g. a dropped call with a
// wrong bridge key).
#include <asio.hpp>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "app/app_run.hpp"
#include "common/service_options.hpp"
#include "frame/frame_control.hpp"
#include "support/json.hpp"
#include "window_driver/page_evaluation.hpp"

namespace {

using mirvo::json::Json;

std::string reply_ok(const Json& value) {
  return mirvo::json::dump(Json{{"ok", value}});
}

std::string reply_error(const std::string& text) {
  return mirvo::json::dump(Json{{"error", text}});
}

std::string handle(mirvo::frame::FrameControl& control, mirvo::tools::PageEvaluator& evaluator,
                   const std::string& line) {
  auto request = mirvo::json::parse_strict(line);
  if (!request || !request->is_object() || !request->contains("op") || !(*request)["op"].is_string()) {
    return reply_error("a request is one JSON object with \"op\"");
  }
  const std::string op = (*request)["op"].get<std::string>();
  try {
    if (op == "eval") {
      auto result = evaluator.evaluate(request->at("script").get<std::string>());
      if (!result) return reply_error(result.error());
      auto value = mirvo::json::parse_strict(*result);
      return value ? reply_ok(*value) : reply_error("result is not JSON: " + value.error());
    }
    if (op == "sizes") {
      auto s = control.sizes().get();
      return reply_ok(Json{{"width", s.width},
                           {"height", s.height},
                           {"minWidth", s.min_width},
                           {"minHeight", s.min_height},
                           {"viewWidth", s.view_width},
                           {"viewHeight", s.view_height}});
    }
    if (op == "resize") {
      control.resize(request->at("width").get<int>(), request->at("height").get<int>()).get();
      return reply_ok(nullptr);
    }
    if (op == "snapshot") {
      auto saved = control.snapshot(request->at("path").get<std::string>()).get();
      return saved ? reply_ok(nullptr) : reply_error(saved.error());
    }
    if (op == "load") {
      control.load(request->at("uri").get<std::string>()).get();
      return reply_ok(nullptr);
    }
    if (op == "close") {
      control.close();
      return {};
    }
  } catch (const std::exception& e) {
    return reply_error(std::string("bad request: ") + e.what());
  }
  return reply_error("unknown op " + op);
}

void serve_connection(asio::ip::tcp::socket socket, mirvo::frame::FrameControl& control,
                      mirvo::tools::PageEvaluator& evaluator) {
  try {
    asio::streambuf buffer;
    for (;;) {
      asio::read_until(socket, buffer, '\n');
      std::istream in(&buffer);
      std::string line;
      std::getline(in, line);
      std::string reply = handle(control, evaluator, line);
      if (reply.empty()) continue;
      reply += '\n';
      asio::write(socket, asio::buffer(reply));
    }
  } catch (const std::exception&) {
    // The client went away.
  }
}

}  // namespace

int main(int argc, char** argv) {
  mirvo::bridge::ServiceOverrides overrides;
  for (int i = 1; i < argc; ++i) {
    auto option = mirvo::tools::read_service_option(i, argc, argv, overrides);
    if (!option || !*option) {
      std::fprintf(stderr, "mirvo-window-driver: %s\nusage: mirvo-window-driver [options]\n%s",
                   option ? (std::string("unknown argument ") + argv[i]).c_str() : option.error().c_str(),
                   mirvo::tools::SERVICE_OPTIONS_USAGE);
      return 2;
    }
  }

  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  std::printf("MIRVO_DRIVER_PORT=%u\n", static_cast<unsigned>(acceptor.local_endpoint().port()));
  std::fflush(stdout);

  std::promise<mirvo::frame::FrameControl*> started;
  std::shared_future<mirvo::frame::FrameControl*> control = started.get_future().share();
  std::thread([&acceptor, control] {
    mirvo::frame::FrameControl& window = *control.get();
    mirvo::tools::PageEvaluator evaluator(window);
    for (;;) {
      asio::ip::tcp::socket socket = acceptor.accept();
      std::thread(serve_connection, std::move(socket), std::ref(window), std::ref(evaluator)).detach();
    }
  }).detach();

  mirvo::frame::FrameExtras window;
  window.on_started = [&started](mirvo::frame::FrameControl& control) { started.set_value(&control); };
  mirvo::app::run_with(std::move(overrides), std::move(window));
  // Another studio owns the web data. Ended here, before `started` goes out
  // of scope: the endpoint's thread still waits for the window.
  std::exit(0);
}
