// Loopback stand-ins for Google Drive's media download and the cloud
// project's storage object endpoints, in one server.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "loopback_http.hpp"

namespace mirvo::gallery::testing {

inline constexpr std::string_view PUBLIC_PREFIX = "/storage/v1/object/public/gallery-cache/";
inline constexpr std::string_view UPLOAD_PREFIX = "/storage/v1/object/gallery-cache/";
inline constexpr std::string_view DRIVE_PREFIX = "/drive/v3/files/";

class GalleryStandIn {
public:
  GalleryStandIn() : server_([this](const ReceivedRequest& r) { return handle(r); }) {}

  std::string base_url() const { return server_.base_url(); }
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
  // Runs before each Drive download is answered (may block it).
  void on_download(std::function<void(const std::string& encoded_id)> hook) {
    std::lock_guard lock(mutex_);
    download_hook_ = std::move(hook);
  }

  std::string drive_token = "drive-token";

private:
  Reply handle(const ReceivedRequest& request) {
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard lock(mutex_);
      if (auto it = fixed_.find(request.method + " " + request.target); it != fixed_.end()) return it->second;
      hook = download_hook_;
    }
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
      if (request.header("Authorization") != "Bearer " + drive_token) return Reply{.status = 401};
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
  std::function<void(const std::string&)> download_hook_;
  LoopbackServer server_;  // last: stops before the state above goes away
};

}  // namespace mirvo::gallery::testing
