// Loopback stand-ins for the Google tests: an HTTP server playing Google's
// token, user-info and Drive endpoints (it records every request), a
// "browser" that follows the sign-in address to the loopback redirect, and
// raw socket helpers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "google/google_services.hpp"
#include "unit/keyring.hpp"
#include "unit/loopback_http.hpp"

namespace mirvo::google::testing {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string query;  // as sent, without "?"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::string> header(std::string_view name) const;
};

struct CannedReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  // Announces more bytes than the body has, then closes: a cut-off body.
  std::optional<std::size_t> declared_length = std::nullopt;
  // After the head and the body, says nothing more (the connection stays
  // open) until the client gives up; with `silent`, not even the head.
  bool stall = false;
  bool silent = false;
};

// Google's endpoints on the one loopback server of the tests: replies by
// path, one handler call at a time, each reply closing its connection.
class StandInServer {
public:
  using Handler = std::function<CannedReply(const RecordedRequest&)>;
  StandInServer();
  StandInServer(const StandInServer&) = delete;
  StandInServer& operator=(const StandInServer&) = delete;

  void on(const std::string& path, Handler handler);
  void on(const std::string& path, CannedReply reply);
  std::string base() const;  // "http://127.0.0.1:PORT"
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(const std::string& path) const;

private:
  ::mirvo::testing::Reply answer(const ::mirvo::testing::ReceivedRequest& received);
  std::mutex answering_;
  mutable std::mutex mutex_;
  std::map<std::string, Handler> handlers_;
  std::vector<RecordedRequest> requests_;
  // Last: it stops, and ends its calls of `answer`, before the rest goes.
  ::mirvo::testing::LoopbackServer server_;
};

// Endpoints all pointing at one stand-in server.
GoogleEndpoints endpoints_of(const StandInServer& server);

// What the stand-in browser does with the sign-in address.
enum class BrowserMode { code, error, wrong_state, never };

class StandInBrowser {
public:
  explicit StandInBrowser(BrowserMode mode, std::string code = "4/test-code", std::string error = "access_denied");
  ~StandInBrowser();
  UrlOpener opener();
  std::vector<std::string> opened_urls() const;
  // The loopback's raw HTTP replies, once every visit has ended.
  std::vector<std::string> replies();

private:
  void follow(const std::string& url);
  void join_visits();
  BrowserMode mode_;
  std::string code_;
  std::string error_;
  mutable std::mutex mutex_;
  std::vector<std::string> urls_;
  std::vector<std::string> replies_;
  std::vector<std::thread> threads_;
};

// Connects to 127.0.0.1:port, sends `bytes` (then shuts its side down when
// asked), and reads the reply until the server closes. std::nullopt when
// the connection cannot be made.
std::optional<std::string> exchange_raw(std::uint16_t port, const std::string& bytes, bool shut_down_after = false);
bool port_accepts(std::uint16_t port);

// Query pairs of an address, decoded.
std::map<std::string, std::string> query_of(const std::string& url);

// The test session's keyring, shared with the other credential-store tests.
using ::mirvo::testing::have_session_bus;
using ::mirvo::testing::PausedSecretService;

}  // namespace mirvo::google::testing
