// Loopback stand-ins for Google Drive's media download and the cloud
// project's storage object endpoints, in one server.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

// Included by path: the benchmarks include this file from outside the tests.
#include "../loopback_http.hpp"

namespace mirvo::gallery::testing {

// The tests' one loopback server, which the gallery's stand-in is built on.
using ::mirvo::testing::closed_loopback_port;
using ::mirvo::testing::Handler;
using ::mirvo::testing::HeaderLine;
using ::mirvo::testing::LoopbackServer;
using ::mirvo::testing::ReceivedRequest;
using ::mirvo::testing::Reply;

inline constexpr std::string_view PUBLIC_PREFIX = "/storage/v1/object/public/gallery-cache/";
inline constexpr std::string_view UPLOAD_PREFIX = "/storage/v1/object/gallery-cache/";
inline constexpr std::string_view DRIVE_PREFIX = "/drive/v3/files/";

class GalleryStandIn {
public:
  GalleryStandIn() : server_([this](const ReceivedRequest& r) { return handle(r); }) {}

  std::string base_url() const { return server_.base_url(); }
  int port() const { return server_.port(); }
  void throttle_receiving(std::optional<std::size_t> rate) { server_.throttle_receiving(rate); }
  void throttle_sending(std::optional<std::size_t> rate) { server_.throttle_sending(rate); }
  std::vector<ReceivedRequest> requests() const { return server_.requests(); }
  void keep_request_bodies(bool keep) { server_.keep_request_bodies(keep); }

  // Object paths as they appear in the request addresses (percent-encoded).
  void put_object(const std::string& path) {
    std::lock_guard lock(mutex_);
    objects_.insert(path);
  }
  bool has_object(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return objects_.contains(path);
  }
  void put_drive_file(const std::string& encoded_id, std::string bytes) {
    std::lock_guard lock(mutex_);
    drive_files_[encoded_id] = std::move(bytes);
  }
  // Served for every id without a file of its own.
  void put_default_drive_file(std::string bytes) {
    std::lock_guard lock(mutex_);
    default_drive_file_ = std::move(bytes);
  }
  // A fixed reply for "METHOD target", ahead of the stand-in's own rules.
  void answer(const std::string& method_and_target, Reply reply) {
    std::lock_guard lock(mutex_);
    fixed_[method_and_target] = std::move(reply);
  }
  // Replies for the next requests of "METHOD target", one each, ahead of
  // the fixed ones: a fault that passes.
  void answer_once(const std::string& method_and_target, Reply reply) {
    std::lock_guard lock(mutex_);
    once_[method_and_target].push_back(std::move(reply));
  }
  // While set, the reply to every request: an outage of the whole service.
  void answer_all(std::optional<Reply> reply) {
    std::lock_guard lock(mutex_);
    all_ = std::move(reply);
  }
  // Google's token endpoint ("POST /token"), when no fixed reply is set.
  void on_token(Handler handler) {
    std::lock_guard lock(mutex_);
    token_handler_ = std::move(handler);
  }
  // Which access tokens Drive takes; `drive_token` alone until set.
  void accept_drive_tokens(std::function<bool(const std::string& token)> accepts) {
    std::lock_guard lock(mutex_);
    accepts_token_ = std::move(accepts);
  }
  // Runs before each Drive download is answered (may block it).
  void on_download(std::function<void(const std::string& encoded_id)> hook) {
    std::lock_guard lock(mutex_);
    download_hook_ = std::move(hook);
  }

  std::string drive_token = "drive-token";

private:
  Reply handle(const ReceivedRequest& request) {
    std::function<void(const std::string&)> hook;
    Handler token_handler;
    std::function<bool(const std::string&)> accepts_token;
    {
      std::lock_guard lock(mutex_);
      if (all_) return *all_;
      std::string key = request.method + " " + request.target;
      if (auto it = once_.find(key); it != once_.end() && !it->second.empty()) {
        Reply reply = std::move(it->second.front());
        it->second.pop_front();
        return reply;
      }
      if (auto it = fixed_.find(key); it != fixed_.end()) return it->second;
      hook = download_hook_;
      token_handler = token_handler_;
      accepts_token = accepts_token_;
    }
    if (token_handler && request.method == "POST" && request.target == "/token") return token_handler(request);
    std::string_view target = request.target;
    if (request.method == "HEAD" && target.starts_with(PUBLIC_PREFIX)) {
      return Reply{.status = has_object(std::string(target.substr(PUBLIC_PREFIX.size()))) ? 200 : 400};
    }
    if (request.method == "POST" && target.starts_with(UPLOAD_PREFIX)) {
      put_object(std::string(target.substr(UPLOAD_PREFIX.size())));
      return Reply{.status = 200, .headers = {{"Content-Type", "application/json"}}, .body = R"({"Key":"ok"})"};
    }
    if (request.method == "GET" && target.starts_with(DRIVE_PREFIX) && target.ends_with("?alt=media")) {
      std::string id(target.substr(DRIVE_PREFIX.size(), target.size() - DRIVE_PREFIX.size() - 10));
      if (hook) hook(id);
      auto authorization = request.header("Authorization").value_or("");
      bool accepted = authorization.starts_with("Bearer ") &&
                      (accepts_token ? accepts_token(authorization.substr(7)) : authorization.substr(7) == drive_token);
      if (!accepted) return Reply{.status = 401};
      std::lock_guard lock(mutex_);
      if (auto it = drive_files_.find(id); it != drive_files_.end()) return Reply{.status = 200, .body = it->second};
      if (default_drive_file_) return Reply{.status = 200, .body = *default_drive_file_};
      return Reply{.status = 404, .body = R"({"error":{"code":404}})"};
    }
    return Reply{.status = 404};
  }

  mutable std::mutex mutex_;
  std::set<std::string> objects_;
  std::map<std::string, std::string> drive_files_;
  std::optional<std::string> default_drive_file_;
  std::map<std::string, Reply> fixed_;
  std::map<std::string, std::deque<Reply>> once_;
  std::optional<Reply> all_;
  Handler token_handler_;
  std::function<bool(const std::string&)> accepts_token_;
  std::function<void(const std::string&)> download_hook_;
  LoopbackServer server_;  // last: stops before the state above goes away
};

}  // namespace mirvo::gallery::testing
