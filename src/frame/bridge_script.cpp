#include "frame/bridge_script.hpp"

#include "support/json.hpp"

namespace mirvo::frame {

std::string bridge_script(std::string_view bridge_key) {
  // Everything the bridge uses is taken before the page runs, so a page that
  // replaces JSON or Promise methods later never sees the key.
  static constexpr std::string_view body = R"JS(
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers[HANDLER];
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const then = Promise.prototype.then;
  const isView = ArrayBuffer.isView;
  const from = Array.from;
  const define = Object.defineProperty;
  const freeze = Object.freeze;
  function invoke(command, args) {
    const message = { command: String(command), key: KEY, href: String(window.location.href) };
    try {
      if (args instanceof ArrayBuffer) {
        message.bytes = from(new Uint8Array(args));
      } else if (isView(args)) {
        message.bytes = from(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
      } else {
        message.args = stringify(args === undefined ? {} : args);
      }
    } catch (error) {
      return Promise.reject(String(error));
    }
    return new Promise((resolve, reject) => {
      then.call(post(stringify(message)), (reply) => {
        const settled = parse(reply);
        if (Object.prototype.hasOwnProperty.call(settled, "ok")) resolve(settled.ok);
        else reject(settled.error);
      }, (error) => reject(String(error && error.message !== undefined ? error.message : error)));
    });
  }
  define(window, "__MIRVO_DESKTOP__", { value: true, writable: false, configurable: false, enumerable: false });
  define(window, "__MIRVO_BRIDGE__", {
    value: freeze({ invoke }), writable: false, configurable: false, enumerable: false,
  });
)JS";
  return "(() => {\n  const HANDLER = " + json::dump(std::string(BRIDGE_HANDLER_NAME)) +
         ";\n  const KEY = " + json::dump(std::string(bridge_key)) + ";" + std::string(body) + "})();\n";
}

}  // namespace mirvo::frame
