/*
 * Parses the photo-number function's success and failure replies with the strict JSON reader, and
 * builds the request body and the page's result. The readers check one step at a time and return
 * the first error text unchanged.
 */
#include "photo_ids/photo_id_records.hpp"

#include "support/crypto.hpp"

namespace mirvo::photo_ids {
std::expected<GeminiIdExtraction, std::string> read_gemini_id_extraction(std::string_view body) {
  auto value = json::parse_strict(body);
  if (!value) return std::unexpected(std::move(value.error()));
  // The list gives the expected fields in the order a positional array holds them.
  auto record = json::Record::open(*value, {"ids", "model"}, "struct GeminiIdExtraction");
  if (!record) return std::unexpected(std::move(record.error()));
  const json::Json* ids_value = record->get("ids");
  // An absent ids list is an error, not an empty list.
  if (ids_value == nullptr) return std::unexpected(json::missing_field("ids"));
  auto ids = json::read_string_list(*ids_value);
  if (!ids) return std::unexpected(std::move(ids.error()));
  auto model = record->required_string("model");
  if (!model) return std::unexpected(std::move(model.error()));
  return GeminiIdExtraction{std::move(*ids), std::move(*model)};
}

std::expected<ServiceError, std::string> read_service_error(std::string_view body) {
  auto value = json::parse_strict(body);
  if (!value) return std::unexpected(std::move(value.error()));
  auto record = json::Record::open(*value, {"error"}, "struct ServiceError");
  if (!record) return std::unexpected(std::move(record.error()));
  // Only a non-string value fails here; a null or absent code becomes none.
  auto code = record->optional_string("error");
  if (!code) return std::unexpected(std::move(code.error()));
  return ServiceError{std::move(*code)};
}

json::Json write_id_extraction(const GeminiIdExtraction& extraction) {
  json::Json out = json::Json::object();
  out["ids"] = extraction.ids;
  out["model"] = extraction.model;
  return out;
}

std::string write_photo_id_request(std::string_view image, std::string_view mime_type) {
  // Written by hand so that the ~20 MiB of Base64 is not copied once more by
  // the JSON writer; Base64 and the MIME types hold nothing that needs escaping.
  std::string body = R"({"imageBase64":")";
  // Base64 turns every three bytes into four, so a photo at the 15 MiB limit (15728640 bytes)
  // becomes exactly 20971520 characters.
  body += crypto::base64(image);
  body += R"(","mimeType":")";
  body += mime_type;
  body += R"("})";
  return body;
}

}  // namespace mirvo::photo_ids
