/*
 * Chooses a Turkish message for a failed reply by testing the status and error code in a fixed
 * order.
 */
#include "photo_ids/service_error_messages.hpp"

namespace mirvo::photo_ids {

std::string service_error_message(std::uint16_t status, std::optional<std::string_view> code) {
  // With no code this never matches, so only the status decides.
  auto is_code = [&](std::string_view name) { return code && *code == name; };
  if (status == 401) return "Mirvo oturumunuzun süresi dolmuş. Çıkış yapıp yeniden giriş yapın.";
  // Status 429 with code "image_too_large" gets the too-large message, because this row comes
  // first.
  if (status == 413 || is_code("image_too_large")) {
    return "Görsel işleme sınırını aşıyor. Daha küçük bir görüntü seçin.";
  }
  if (status == 429 || is_code("daily_limit_reached")) {
    return "Bugünkü görsel okuma limitine ulaşıldı. Yarın yeniden deneyin veya planınızı yükseltin.";
  }
  if (status == 503 || is_code("service_not_configured")) {
    return "Mirvo görsel okuma hizmeti şu anda hazır değil. Lütfen daha sonra yeniden deneyin.";
  }
  return "Mirvo görsel okuma hizmeti isteği tamamlayamadı. Lütfen yeniden deneyin.";
}

}  // namespace mirvo::photo_ids
