#include "photo_ids/extract_photo_ids.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "photo_ids/image_mime_types.hpp"
#include "photo_ids/service_error_messages.hpp"
#include "support/fd.hpp"
#include "support/http_client.hpp"
#include "support/os_error.hpp"
#include "support/text.hpp"
#include "support/url.hpp"

namespace mirvo::photo_ids {
namespace {

using Failure = std::unexpected<std::string>;

constexpr std::string_view FUNCTION_PATH = "/functions/v1/extract-photo-ids";

bool is_loopback_host(const url::Url& address) {
  return address.host == "localhost" || address.host == "127.0.0.1";
}

}  // namespace

std::string photo_ids_endpoint(std::string_view base) { return std::string(base) + std::string(FUNCTION_PATH); }

std::string photo_read_error(std::string_view system_error) {
  return "Fotoğraf okunamadı: " + std::string(system_error);
}

std::string service_address_error() { return "Mirvo servis adresi geçersiz."; }

std::string client_build_error(std::string_view client_error) {
  return "Mirvo bağlantısı hazırlanamadı: " + std::string(client_error);
}

std::expected<GeminiIdExtraction, std::string> extract_photo_ids_with_gemini(std::string image_path,
                                                                            std::string supabase_url,
                                                                            std::string publishable_key,
                                                                            std::string access_token,
                                                                            std::chrono::milliseconds timeout) {
  // Only a regular file: a folder, a pipe or a device (which could block or
  // never end) is no photo.
  // A NUL byte would end the path early for the system, naming another file.
  struct stat info {};
  if (image_path.find('\0') != std::string::npos || ::stat(image_path.c_str(), &info) != 0 ||
      !S_ISREG(info.st_mode)) {
    return Failure("Seçilen kâğıt fotoğrafı okunamıyor.");
  }

  auto mime_type = image_mime_type(image_path);
  if (!mime_type) return Failure("Görsel okuma için JPG, PNG, WEBP, HEIC veya HEIF seçin.");

  if (::stat(image_path.c_str(), &info) != 0) {
    return Failure("Fotoğraf bilgisi okunamadı: " + files::os_error_text(errno));
  }
  if (static_cast<std::uint64_t>(info.st_size) > MAX_PHOTO_BYTES) {
    return Failure("Fotoğraf 15 MB sınırını aşıyor. Daha küçük bir görüntü seçin.");
  }

  std::string_view base = text::trim(supabase_url);
  while (base.ends_with('/')) base.remove_suffix(1);
  auto address = url::parse(base);
  if (!address) return Failure(service_address_error());
  if (!is_loopback_host(*address) && address->scheme != "https") {
    return Failure("Mirvo görsel okuma hizmeti güvenli bir bağlantı gerektirir.");
  }

  std::string_view key = text::trim(publishable_key);
  std::string_view token = text::trim(access_token);
  if (key.empty() || token.empty()) return Failure("Mirvo oturumu bulunamadı. Yeniden giriş yapın.");

  auto image = files::read_whole_file(image_path);
  if (!image) return Failure(photo_read_error(files::os_error_text(image.error())));

  http::Request request;
  request.method = "POST";
  // It carries the session token: a redirect is answered as it is.
  request.follow_redirects = false;
  request.body = write_photo_id_request(*image, *mime_type);
  *image = std::string();  // the Base64 body is all that is needed from here on

  // The client is handed the address in its parsed form, so it connects to
  // the very host the rule above was checked against ("http://127.0.0.1\@x"
  // is 127.0.0.1 to the URL standard, but x to a plain RFC 3986 reader).
  auto endpoint = url::parse(photo_ids_endpoint(base));
  if (!endpoint) return Failure(service_address_error());
  request.url = endpoint->href();

  auto client = http::Client::create({.total_timeout = timeout});
  if (!client) return Failure(client_build_error(client.error()));

  // A key or token that is no header value is refused by the client
  // before anything is sent, and reads like any request that went nowhere.
  const std::string unreachable = "Mirvo görsel okuma hizmetine ulaşılamadı. İnternet bağlantınızı kontrol edin.";
  request.headers = {
      {"apikey", std::string(key)},
      {"Authorization", "Bearer " + std::string(token)},
      {"Content-Type", "application/json"},
  };

  auto response = client->exchange(request);
  if (!response) return Failure(unreachable);

  if (response->success()) {
    const std::string invalid = "Mirvo görsel okuma hizmetinden geçersiz yanıt alındı.";
    if (response->body_error) return Failure(invalid);
    auto extraction = read_gemini_id_extraction(response->body);
    if (!extraction) return Failure(invalid);
    return std::move(*extraction);
  }

  std::optional<std::string> code;
  if (!response->body_error) {
    if (auto service_error = read_service_error(response->body)) code = std::move(service_error->error);
  }
  return Failure(service_error_message(static_cast<std::uint16_t>(response->status), code));
}

}  // namespace mirvo::photo_ids
