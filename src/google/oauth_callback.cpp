/*
 * Receives the browser's redirect after Google sign-in on a loopback listener and pulls out the
 * authorization code. wait_for_oauth_callback polls a nonblocking listener until a deadline and
 * passes the first accepted connection to handle_oauth_callback. It then closes the connection and
 * the listener, whatever the result. handle_oauth_callback makes one bounded read, takes the
 * request target from the first line and parses its query. It checks state before it looks at
 * error or code. oauth_callback_page builds the reply from one of two fixed text sets and puts the
 * body length in the head.
 */
#include "google/oauth_callback.hpp"

#include <map>
#include <thread>
#include <vector>

#include "support/form_urlencoded.hpp"
#include "support/text.hpp"
#include "support/url.hpp"

namespace mirvo::google {
namespace {

// The status line, title and paragraph of one reply page. All three are views over string
// literals, so they stay valid for the whole program.
struct PageTexts {
  std::string_view status;
  std::string_view title;
  std::string_view text;
};

constexpr PageTexts SUCCESS_PAGE{
    "200 OK", "Mirvo bağlantısı tamamlandı",
    "Google Drive bağlantısı tamamlandı. Bu pencereyi kapatıp Mirvo Studio'ya dönebilirsiniz."};
constexpr PageTexts FAILURE_PAGE{"400 Bad Request", "Mirvo bağlantısı tamamlanamadı",
                                 "Google Drive izni tamamlanamadı. Mirvo Studio'ya dönüp yeniden deneyebilirsiniz."};

// The title goes in twice, once in <title> and once in <h1>. All texts are pasted in as they are,
// with no HTML escaping.
std::string page_body(const PageTexts& texts) {
  std::string body =
      R"(<!doctype html><html lang="tr"><meta charset="utf-8"><meta name="viewport" content="width=device-width"><title>)";
  body += texts.title;
  body +=
      "</title><style>body{margin:0;min-height:100vh;display:grid;place-items:center;background:#f3f1ea;"
      "color:#20251f;font-family:-apple-system,BlinkMacSystemFont,sans-serif}main{max-width:560px;padding:56px;"
      "text-align:center}b{display:grid;place-items:center;width:56px;height:56px;margin:0 auto 24px;"
      "border-radius:50%;background:#303a31;color:white;font:28px Georgia,serif}h1{font:38px Georgia,serif}"
      "p{color:#687066;line-height:1.7}</style><main><b>M</b><h1>";
  body += texts.title;
  body += "</h1><p>";
  body += texts.text;
  body += "</p></main></html>";
  return body;
}

// The query of "http://127.0.0.1" + target, or the address parser's error.
std::expected<std::string, std::string> callback_query(std::string_view target) {
  // A request target such as "/oauth/callback?code=c&state=s" is only a path, so a fixed loopback
  // origin is put in front to let the URL parser split off the query. A target with no query
  // yields an empty query text.
  auto address = url::parse("http://127.0.0.1" + std::string(target));
  if (!address) return std::unexpected(std::move(address.error()));
  return address->query.value_or("");
}

}  // namespace

std::string oauth_callback_page(CallbackOutcome outcome) {
  const PageTexts& texts = outcome == CallbackOutcome::success ? SUCCESS_PAGE : FAILURE_PAGE;
  std::string body = page_body(texts);
  // Content-Length is the byte size of the UTF-8 body. Connection: close tells the browser that
  // nothing more follows on this socket.
  std::string reply = "HTTP/1.1 " + std::string(texts.status) +
                      "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\nConnection: close\r\n\r\n";
  return reply + body;
}

void write_oauth_callback_page(net::TcpStream& connection, CallbackOutcome outcome) {
  (void)connection.write_all(oauth_callback_page(outcome));
}

std::expected<std::string, std::string> handle_oauth_callback(net::TcpStream& connection,
                                                              std::string_view expected_state) {
  (void)connection.set_read_timeout(OAUTH_CALLBACK_READ_TIMEOUT);
  // The buffer caps what is read at OAUTH_CALLBACK_READ_LIMIT (8192) bytes. Anything beyond that,
  // or anything arriving after this one receive, is never seen.
  std::vector<char> buffer(OAUTH_CALLBACK_READ_LIMIT, '\0');
  // One receive only: whatever has arrived by then is the request.
  auto received = connection.read_some(buffer);
  if (!received) return std::unexpected("OAuth yanıtı okunamadı: " + received.error());
  // The received bytes are turned into valid UTF-8 before any text handling, because any local
  // process can connect.
  std::string request = text::to_valid_utf8(std::string_view(buffer.data(), *received));

  std::string_view line = request;
  // Only the first line is used. When no newline arrived, the whole read is treated as the line. A
  // trailing CR from a CRLF ending is dropped.
  if (auto end = line.find('\n'); end != std::string_view::npos) {
    line = line.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  auto pieces = text::split_whitespace(line);
  // The request line must hold at least a method and a target, e.g. "GET
  // /oauth/callback?code=c&state=s HTTP/1.1", where pieces[1] is the target. On this failure and
  // the next, no page is written before the connection is closed.
  if (request.empty() || pieces.size() < 2) return std::unexpected(std::string("Google OAuth yanıtı geçersiz."));

  auto query = callback_query(pieces[1]);
  if (!query) return std::unexpected("OAuth dönüş adresi okunamadı: " + query.error());
  std::map<std::string, std::string> values;
  // A later duplicate of a key overwrites the earlier one, so "state=a&state=b" is checked as b.
  for (auto& [key, value] : form::parse(*query)) values[key] = std::move(value);

  auto state = values.find("state");
  // State is checked first, so no error or code is accepted from a request that lacks this
  // attempt's state. A missing state counts as a mismatch.
  if (state == values.end() || state->second != expected_state) {
    write_oauth_callback_page(connection, CallbackOutcome::failure);
    return std::unexpected(std::string("Google OAuth güvenlik doğrulaması başarısız oldu."));
  }
  // When both an error and a code are present, the error wins.
  if (auto error = values.find("error"); error != values.end()) {
    write_oauth_callback_page(connection, CallbackOutcome::failure);
    return std::unexpected("Google Drive izni verilmedi: " + error->second);
  }
  if (auto code = values.find("code"); code != values.end()) {
    write_oauth_callback_page(connection, CallbackOutcome::success);
    return std::move(code->second);
  }
  // The state matched but neither error nor code came, so no page is written.
  return std::unexpected(std::string("Google yetkilendirme kodu dönmedi."));
}

std::expected<std::string, std::string> wait_for_oauth_callback(net::TcpListener listener,
                                                                std::string expected_state,
                                                                std::chrono::milliseconds timeout) {
  // All the work runs inside this lambda so that the single listener.close() below runs on every
  // return path.
  auto outcome = [&]() -> std::expected<std::string, std::string> {
    if (auto ready = listener.set_nonblocking(true); !ready) {
      return std::unexpected("Yerel OAuth dinleyicisi hazırlanamadı: " + ready.error());
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // The deadline is checked only between accept attempts. Once a connection is accepted, its
      // read is bounded by OAUTH_CALLBACK_READ_TIMEOUT instead.
      if (std::chrono::steady_clock::now() >= deadline) {
        return std::unexpected(std::string("Google Drive bağlantısı zaman aşımına uğradı. Yeniden deneyin."));
      }
      auto accepted = listener.accept();
      // An accept error ends the wait at once. When simply no connection is pending, the loop
      // sleeps for OAUTH_ACCEPT_POLL_INTERVAL (120 ms) and tries again.
      if (!accepted) return std::unexpected("OAuth dönüş bağlantısı kurulamadı: " + accepted.error());
      if (!*accepted) {
        std::this_thread::sleep_for(OAUTH_ACCEPT_POLL_INTERVAL);
        continue;
      }
      // Only this first connection is handled; it is closed unread beyond one receive.
      net::TcpStream connection = std::move(**accepted);
      auto result = handle_oauth_callback(connection, expected_state);
      connection.close();
      return result;
    }
  }();
  listener.close();
  return outcome;
}

}  // namespace mirvo::google
