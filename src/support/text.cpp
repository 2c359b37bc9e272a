/*
 * UTF-8 helpers that step through bytes with ICU's U8_NEXT and U8_PREV, which give a negative code
 * point for an ill-formed sequence, and that use ICU's Unicode properties, root-locale case
 * mapping and NFC normalizer instead of the C library's locale. trim and split_whitespace return
 * views into the caller's text.
 */
#include "support/text.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>

namespace mirvo::text {

std::string_view trim(std::string_view utf8) {
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  int32_t length = static_cast<int32_t>(utf8.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    // An ill-formed sequence counts as non-space and stops trimming, so " \xFF " becomes "\xFF".
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  int32_t end = length;
  while (end > begin) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(s, 0, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return utf8.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

std::string to_lower(std::string_view utf8) {
  auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  // The root locale has no language rules: "I" becomes "i", never a dotless i.
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::string to_nfc(std::string_view utf8) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(utf8);  // ICU's data is linked in; not expected
  std::string out;
  icu::StringByteSink<std::string> sink(&out);
  nfc->normalizeUTF8(0, icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())), sink, nullptr, status);
  // Any normalization failure gives back the input unchanged.
  if (U_FAILURE(status)) return std::string(utf8);
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  int32_t length = static_cast<int32_t>(bytes.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  int32_t length = static_cast<int32_t>(bytes.size());
  std::string out;
  out.reserve(bytes.size());
  for (int32_t i = 0; i < length;) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // Each ill-formed sequence U8_NEXT steps over becomes one U+FFFD (EF BF BD); well-formed
    // characters are copied byte for byte.
    if (c < 0) out += "\xEF\xBF\xBD";
    else out.append(bytes.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
  }
  return out;
}

std::vector<std::string_view> split_whitespace(std::string_view utf8) {
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  int32_t length = static_cast<int32_t>(utf8.size());
  std::vector<std::string_view> pieces;
  int32_t piece_start = -1;
  for (int32_t i = 0; i < length;) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // Ill-formed bytes count as non-space, so they stay inside a piece.
    bool space = c >= 0 && u_isUWhiteSpace(c);
    if (space && piece_start >= 0) {
      pieces.push_back(utf8.substr(static_cast<size_t>(piece_start), static_cast<size_t>(start - piece_start)));
      piece_start = -1;
    } else if (!space && piece_start < 0) {
      piece_start = start;
    }
  }
  // The last piece runs to the end of the text when no space follows it.
  if (piece_start >= 0) pieces.push_back(utf8.substr(static_cast<size_t>(piece_start)));
  return pieces;
}

std::string quoted_prefix(std::string_view text) {
  // Exactly 200 bytes are still returned whole.
  if (text.size() <= MAX_QUOTED_BYTES) return std::string(text);
  std::size_t cut = MAX_QUOTED_BYTES;
  // Back over continuation bytes (10xxxxxx) to the start of a character.
  for (int back = 0; back < 3 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++back) --cut;
  return std::string(text.substr(0, cut)) + "… (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace mirvo::text
