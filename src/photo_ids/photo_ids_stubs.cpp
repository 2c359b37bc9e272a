// Temporary definitions so the command table links while the command is
// being written; replaced file by file.
#include "photo_ids/extract_photo_ids.hpp"

namespace mirvo::photo_ids {

json::Json write_id_extraction(const GeminiIdExtraction&) { return json::Json::object(); }
std::expected<GeminiIdExtraction, std::string> extract_photo_ids_with_gemini(std::string, std::string,
                                                                            std::string, std::string,
                                                                            std::chrono::milliseconds) {
  return std::unexpected(std::string("extract_photo_ids_with_gemini is not built yet"));
}

}  // namespace mirvo::photo_ids
