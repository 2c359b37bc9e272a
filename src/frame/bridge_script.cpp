/*
 * Builds the bridge script as one self-running function. The handler name and the key are spliced
 * in as JSON literals ahead of a fixed body. At load, the body captures every built-in it uses. It
 * then defines a read-only flag and a frozen, non-configurable bridge object on window. Its invoke
 * writes the message by string concatenation, posts it through the WebKit message handler, and
 * settles a promise from the parsed reply.
 */
#include "frame/bridge_script.hpp"

#include "support/json.hpp"

namespace mirvo::frame {

// KEY_JSON is dumped twice. The inner dump makes the key's JSON text, for example "ab" with its
// quotes. The outer dump makes that text a script string, so invoke splices a quoted key into the
// message without any object. Buffers and views are sent as a byte list instead of args. Args that
// stringify to undefined, such as a function, leave out args, and the native reader answers with a
// missing field. When building the message throws, invoke rejects without posting. A reply with no
// own "ok" property rejects with its error.
std::string bridge_script(std::string_view bridge_key) {
  // Everything the bridge uses is taken before the page runs, and the
  // message is written as text from strings and numbers alone: no object
  // ever holds the key, so no method or setter a page script puts on a
  // prototype (toJSON, Function.prototype.call, ...) is handed it.
  static constexpr std::string_view body = R"JS(
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers[HANDLER];
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const apply = Reflect.apply;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const PromiseOf = Promise;
  const then = Promise.prototype.then;
  const hasOwn = Object.prototype.hasOwnProperty;
  const ArrayBufferOf = ArrayBuffer;
  const Bytes = Uint8Array;
  const isView = ArrayBuffer.isView;
  const DataViewOf = DataView;
  const getter = (proto, name) => Object.getOwnPropertyDescriptor(proto, name).get;
  const typedArray = Object.getPrototypeOf(Uint8Array.prototype);
  const typed = { buffer: getter(typedArray, "buffer"), offset: getter(typedArray, "byteOffset"), length: getter(typedArray, "byteLength") };
  const data = { buffer: getter(DataView.prototype, "buffer"), offset: getter(DataView.prototype, "byteOffset"), length: getter(DataView.prototype, "byteLength") };
  const bytesLength = getter(typedArray, "length");
  const StringOf = String;
  const define = Object.defineProperty;
  const freeze = Object.freeze;
  // A JSON list of the bytes, e.g. "[1,2]".
  function byteList(bytes) {
    const length = apply(bytesLength, bytes, []);
    let text = "[";
    for (let i = 0; i < length; i++) text += (i === 0 ? "" : ",") + bytes[i];
    return text + "]";
  }
  function payload(args) {
    if (args instanceof ArrayBufferOf) return ',"bytes":' + byteList(new Bytes(args));
    if (isView(args)) {
      const view = args instanceof DataViewOf ? data : typed;
      return ',"bytes":' + byteList(new Bytes(apply(view.buffer, args, []), apply(view.offset, args, []), apply(view.length, args, [])));
    }
    const text = stringify(args === undefined ? {} : args);
    return text === undefined ? "" : ',"args":' + stringify(text);
  }
  function invoke(command, args) {
    let message;
    try {
      message = '{"command":' + stringify(StringOf(command)) + ',"key":' + KEY_JSON +
        ',"href":' + stringify(StringOf(window.location.href)) + payload(args) + "}";
    } catch (error) {
      return new PromiseOf((resolve, reject) => reject(StringOf(error)));
    }
    return new PromiseOf((resolve, reject) => {
      apply(then, post(message), [(reply) => {
        const settled = parse(reply);
        if (apply(hasOwn, settled, ["ok"])) resolve(settled.ok);
        else reject(settled.error);
      }, (error) => reject(StringOf(error && error.message !== undefined ? error.message : error))]);
    });
  }
  define(window, "__MIRVO_DESKTOP__", { value: true, writable: false, configurable: false, enumerable: false });
  define(window, "__MIRVO_BRIDGE__", {
    value: freeze({ invoke }), writable: false, configurable: false, enumerable: false,
  });
)JS";
  // KEY_JSON is a script string whose value is the key's JSON text.
  return "(() => {\n  const HANDLER = " + json::dump(std::string(BRIDGE_HANDLER_NAME)) +
         ";\n  const KEY_JSON = " + json::dump(json::dump(std::string(bridge_key))) + ";" + std::string(body) +
         "})();\n";
}

}  // namespace mirvo::frame
