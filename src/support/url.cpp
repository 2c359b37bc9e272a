/*
 * Parses an absolute URL without a base into a Url following the standard's steps: strip and clean
 * the input, read and lower-case the scheme, then take one of four routes: file, special scheme
 * with authority, non-special with a "//" authority, or non-special without one. Hosts go through
 * ICU's UTS #46 mapping and inet_pton, and each part is percent-encoded with its own set. A
 * special URL is then written out with href and parsed again by libcurl, whose path is kept. href
 * and origin assemble text from the parsed fields.
 */
#include "support/url.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "support/percent_encoding.hpp"
#include "support/text.hpp"

namespace mirvo::url {
namespace {

using Unexpected = std::unexpected<std::string>;

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
// Only ASCII letters change, so the result never depends on the locale.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Leading and trailing C0 controls and spaces go; tabs and line breaks go everywhere.
std::string preprocess(std::string_view input) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string out;
  out.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

// The standard's percent-encode sets, each a superset of the one before.
bool in_c0_control_set(unsigned char c) { return c < 0x20 || c > 0x7E; }
// Each set here includes the C0 control set, which also takes 0x7F and every non-ASCII byte: UTF-8
// "é" becomes "%C3%A9".
bool in_fragment_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_special_query_set(unsigned char c) { return in_query_set(c) || c == '\''; }
bool in_path_set(unsigned char c) {
  return in_query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}
bool in_userinfo_set(unsigned char c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
         c == '|';
}

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Applied to the host after IDNA mapping, so a '%' that survived decoding, a control byte or DEL
// is refused.
bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// --- IPv4 -----------------------------------------------------------------

// One part of an IPv4 address: "0x" hex, a leading "0" octal, else decimal.
// Values are capped above 2^32 so that long parts cannot overflow.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  // An empty part is no number, so "1..2" is refused as an IPv4 address.
  if (part.empty()) return std::nullopt;
  int radix = 10;
  // A bare "0x" leaves no digits and reads as 0; a lone "0" is decimal 0.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : part) {
    auto digit = text::hex_digit_value(c);
    // hex_digit_value accepts a–f, so the radix check refuses them outside hex, and 8 and 9 in
    // octal, as in "09".
    if (!digit || *digit >= static_cast<unsigned>(radix)) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(*digit);
    // Anything above 2^32 is pinned at 2^32 + 1, too large for every later check yet never
    // wrapping: "99999999999" stays invalid.
    if (value > (std::uint64_t{1} << 32)) value = (std::uint64_t{1} << 32) + 1;
  }
  return value;
}

// Always at least one part; a trailing dot yields an empty last part: "a.b." gives "a", "b", "".
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Whether the last label is a number, which makes the whole host an IPv4 address.
bool ends_in_a_number(std::string_view host) {
  auto parts = split_dots(host);
  // One trailing dot is allowed, so "1.2.3.4." is judged by "4"; the empty host is never a number.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // An all-digit label counts even where parsing fails, so "1.09" goes to parse_ipv4 and is
  // refused instead of becoming a domain.
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

std::expected<std::string, std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return Unexpected("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return Unexpected("invalid IPv4 address");
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    // Every part but the last must fit one byte.
    if (numbers[i] > 255) return Unexpected("invalid IPv4 address");
  }
  std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return Unexpected("invalid IPv4 address");
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

// --- IPv6 -----------------------------------------------------------------

// `inside` is the text between the brackets. The result is bracketed, with
// the longest run of two or more zero pieces written as "::".
std::expected<std::string, std::string> parse_ipv6(std::string_view inside) {
  // Like the standard, inet_pton takes no zone id ("%eth0").
  std::string text(inside);
  std::array<unsigned char, 16> bytes{};
  if (text.empty() || inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1) {
    return Unexpected("invalid IPv6 address");
  }
  std::array<unsigned, 8> pieces{};
  for (int i = 0; i < 8; ++i) pieces[i] = (unsigned{bytes[2 * i]} << 8) | bytes[2 * i + 1];
  // best_length starts at 1 so only runs of two or more zero pieces qualify, and the strict >
  // keeps the first of equal runs.
  int best_start = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      // The piece before the run has already written its ':', so one more makes "::";
      // [1,0,0,0,0,0,0,0] gives "[1::]", an all-zero address "[::]".
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    std::string piece;
    unsigned value = pieces[i];
    do {
      piece.insert(piece.begin(), hex[value & 0xF]);
      value >>= 4;
    } while (value != 0);
    out += piece;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// --- domains ----------------------------------------------------------------

struct IdnaDeleter {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// UTS #46 processing as the standard asks for it: non-transitional, bidi and
// joiner checks on, hyphen, STD3 and DNS-length checks off.
std::expected<std::string, std::string> domain_to_ascii(const std::string& domain) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UIDNA, IdnaDeleter> idna(uidna_openUTS46(
      UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
      &status));
  if (U_FAILURE(status)) return Unexpected("IDNA processing is not available");
  // Four bytes per input byte plus 64 as a first guess; on overflow ICU reports the length needed,
  // and the call is repeated with that size.
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t length = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                          static_cast<int32_t>(out.size()), &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    out.resize(static_cast<std::size_t>(length));
    info = UIDNA_INFO_INITIALIZER;
    length = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                    static_cast<int32_t>(out.size()), &info, &status);
  }
  if (U_FAILURE(status)) return Unexpected("invalid international domain name");
  // Empty labels, length limits and hyphen positions are not errors here; any other bit, such as a
  // disallowed character or a bidi failure, refuses the domain.
  constexpr uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                               UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if ((info.errors & ~ignored) != 0) return Unexpected("invalid international domain name");
  out.resize(static_cast<std::size_t>(length));
  return out;
}

struct Host {
  HostKind kind;
  std::string text;
};

// The host of a special URL, from its text as written (still percent-encoded).
std::expected<Host, std::string> parse_special_host(std::string_view input) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']') || input.size() < 2) return Unexpected("invalid IPv6 address");
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return Unexpected(address.error());
    return Host{HostKind::ipv6, *address};
  }
  // Decoding comes before IDNA, so "%41.com" is mapped as "A.com", giving "a.com".
  auto decoded = support::percent_decode(input);
  auto ascii = domain_to_ascii(decoded);
  if (!ascii) return Unexpected(ascii.error());
  if (ascii->empty()) return Unexpected("empty host");
  for (char c : *ascii) {
    // Checked on the mapped ASCII text, so a "/" that came from "%2F" cannot pass.
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return Unexpected("invalid domain character");
  }
  // A host whose last label is a number must be a valid IPv4 address: "example.1" is refused, not
  // kept as a domain.
  if (ends_in_a_number(*ascii)) {
    auto address = parse_ipv4(*ascii);
    if (!address) return Unexpected(address.error());
    return Host{HostKind::ipv4, *address};
  }
  return Host{HostKind::domain, *ascii};
}

// The host of a non-special URL: kept as written apart from percent-encoding.
std::expected<Host, std::string> parse_opaque_host(std::string_view input) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']') || input.size() < 2) return Unexpected("invalid IPv6 address");
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return Unexpected(address.error());
    return Host{HostKind::ipv6, *address};
  }
  // Forbidden characters are checked on the raw text; '%' is allowed, so escapes already present
  // stay and only controls and non-ASCII bytes are encoded.
  for (char c : input) {
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return Unexpected("invalid domain character");
  }
  if (input.empty()) return Host{HostKind::empty, ""};
  return Host{HostKind::opaque, support::percent_encode(input, in_c0_control_set)};
}

// --- paths ----------------------------------------------------------------

bool is_single_dot(std::string_view segment) {
  return segment == "." || segment == "%2e" || segment == "%2E";
}

bool is_double_dot(std::string_view segment) {
  if (segment == "..") return true;
  // A cheap length test: ".%2e" and "%2e." are 4 bytes, "%2e%2e" is 6.
  if (segment.size() != 4 && segment.size() != 6) return false;
  std::string lower;
  for (char c : segment) lower += ascii_lower(c);
  return lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// An already encoded path that starts with "/": dot segments resolved.
std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string_view> segments;
  // The leading '/' is a precondition and is skipped.
  std::string_view rest = path.substr(1);
  bool last = false;
  while (!last) {
    auto slash = rest.find('/');
    last = slash == std::string_view::npos;
    std::string_view segment = rest.substr(0, slash);
    if (is_double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      // A final ".." or "." leaves an empty last segment, so the result ends in "/":
      // "/a/b/../c/./" gives "/a/c/", "/a/.." gives "/".
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(segment);
    }
    if (!last) rest.remove_prefix(slash + 1);
  }
  std::string out;
  for (auto segment : segments) {
    out += '/';
    out += segment;
  }
  return out.empty() ? "/" : out;
}

// The remainder after the authority: path, "?query", "#fragment".
struct Tail {
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// The first '#' is cut off before any '?' is looked for, so "/p?q#f?g" gives fragment "f?g", query
// "q" and path "/p". '%' is in none of the sets, so escapes in the input stay as written.
Tail split_tail(std::string_view rest, bool special) {
  Tail tail;
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    tail.fragment = support::percent_encode(rest.substr(hash + 1), in_fragment_set);
    rest = rest.substr(0, hash);
  }
  if (auto question = rest.find('?'); question != std::string_view::npos) {
    tail.query = support::percent_encode(rest.substr(question + 1), special ? in_special_query_set : in_query_set);
    rest = rest.substr(0, question);
  }
  std::string path(rest);
  if (special) {
    for (char& c : path) {
      // Only special URLs treat a backslash as a slash; elsewhere it stays in the path as written.
      if (c == '\\') c = '/';
    }
  }
  tail.path = support::percent_encode(path, in_path_set);
  return tail;
}

struct CurlUrlDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

// Maps some libcurl codes to the wording this parser uses for its own errors; other codes take
// libcurl's text.
std::string curl_url_error(CURLUcode code) {
  switch (code) {
    case CURLUE_BAD_PORT_NUMBER: return "invalid port number";
    case CURLUE_BAD_IPV6: return "invalid IPv6 address";
    case CURLUE_BAD_HOSTNAME: return "invalid domain character";
    case CURLUE_BAD_LOGIN: case CURLUE_BAD_USER: case CURLUE_BAD_PASSWORD: return "invalid credentials";
    default: return curl_url_strerror(code);
  }
}

// Checks the assembled form of an authority URL with libcurl's parser, so
// that the address the HTTP client is given reads the same there; returns
// the path as libcurl splits it.
std::expected<std::string, std::string> checked_by_curl(const Url& url) {
  std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl_url());
  if (!handle) return Unexpected("out of memory");
  auto href = url.href();
  // CURLU_NON_SUPPORT_SCHEME lets libcurl parse schemes it does not handle itself;
  // CURLU_PATH_AS_IS keeps the path as written, since dot segments are already gone.
  CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, href.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS);
  if (code != CURLUE_OK) return Unexpected(curl_url_error(code));
  char* path = nullptr;
  code = curl_url_get(handle.get(), CURLUPART_PATH, &path, 0);
  if (code != CURLUE_OK) return Unexpected(curl_url_error(code));
  std::string out(path);
  // libcurl allocated the path, so it is copied and then released with curl_free.
  curl_free(path);
  return out;
}

std::expected<std::optional<std::uint16_t>, std::string> parse_port(std::string_view text, std::string_view scheme) {
  if (text.empty()) return std::optional<std::uint16_t>{};
  std::uint32_t value = 0;
  for (char c : text) {
    if (!is_ascii_digit(c)) return Unexpected("invalid port number");
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so the value stays below 655360 and cannot overflow.
    if (value > 65535) return Unexpected("invalid port number");
  }
  auto port = static_cast<std::uint16_t>(value);
  if (default_port(scheme) == port) return std::optional<std::uint16_t>{};
  return std::optional<std::uint16_t>(port);
}

// `authority` is everything between the slashes and the path.
std::expected<void, std::string> parse_authority(std::string_view authority, Url& url) {
  // The last '@' ends the credentials, so earlier ones belong to them and are encoded: "a@b@host"
  // gives username "a%40b". Further ':' in the password become "%3A".
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    auto userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
    if (authority.empty()) return Unexpected("invalid credentials");
    auto colon = userinfo.find(':');
    url.username = support::percent_encode(userinfo.substr(0, colon), in_userinfo_set);
    if (colon != std::string_view::npos) {
      url.password = support::percent_encode(userinfo.substr(colon + 1), in_userinfo_set);
    }
  }
  // The port's ":" is the first one outside brackets.
  std::size_t colon = std::string_view::npos;
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    // Brackets are tracked so "[::1]:8080" splits at the ':' after ']'.
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      colon = i;
      break;
    }
  }
  auto host_text = authority.substr(0, colon);
  if (url.special() && host_text.empty()) return Unexpected("empty host");
  if (!url.special() && host_text.empty() && colon != std::string_view::npos) return Unexpected("empty host");
  auto host = url.special() ? parse_special_host(host_text) : parse_opaque_host(host_text);
  if (!host) return Unexpected(host.error());
  url.host_kind = host->kind;
  url.host = std::move(host->text);
  if (colon != std::string_view::npos) {
    auto port = parse_port(authority.substr(colon + 1), url.scheme);
    if (!port) return Unexpected(port.error());
    url.port = *port;
  }
  return {};
}

std::expected<Url, std::string> parse_file(std::string_view rest, Url url) {
  url.host_kind = HostKind::empty;
  // Host text comes only after two slashes or backslashes, in any mix.
  if (rest.size() >= 2 && (rest[0] == '/' || rest[0] == '\\') && (rest[1] == '/' || rest[1] == '\\')) {
    rest.remove_prefix(2);
    auto end = rest.find_first_of("/\\?#");
    auto host_text = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    if (!host_text.empty()) {
      // No credentials or port are split off; ':' and '@' are forbidden host code points, so such
      // hosts are refused.
      auto host = parse_special_host(host_text);
      if (!host) return Unexpected(host.error());
      if (host->text != "localhost") {
        url.host_kind = host->kind;
        url.host = std::move(host->text);
      }
    }
  }
  auto tail = split_tail(rest, true);
  // An empty or relative path is made absolute: "file:" gives path "/".
  url.path = remove_dot_segments(tail.path.starts_with('/') ? tail.path : "/" + tail.path);
  url.query = std::move(tail.query);
  url.fragment = std::move(tail.fragment);
  return url;
}

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::special() const { return is_special_scheme(scheme); }

std::optional<std::uint16_t> Url::port_or_default() const { return port ? port : default_port(scheme); }

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host_kind != HostKind::none) {
    out += "//";
    // Credentials are written when either part is non-empty; an empty username with a password
    // gives ":pw@".
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += '@';
    }
    out += host;
    if (port) out += ":" + std::to_string(*port);
  } else if (path.starts_with("//")) {
    // Keeps a host-less path from reading as an authority.
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string Url::origin() const {
  if (host_kind == HostKind::none || host_kind == HostKind::empty) return "";
  std::string out = scheme + "://" + host;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

std::expected<Url, std::string> parse(std::string_view input) {
  std::string text = preprocess(input);
  // A scheme must start with an ASCII letter; with no base, anything else cannot be parsed.
  if (text.empty() || !is_ascii_alpha(text[0])) return Unexpected("relative URL without a base");
  std::size_t i = 1;
  while (i < text.size() && (is_ascii_alpha(text[i]) || is_ascii_digit(text[i]) || text[i] == '+' ||
                             text[i] == '-' || text[i] == '.')) {
    ++i;
  }
  // No ':' right after the scheme characters: "example.com/x" stops at '/' and is refused.
  if (i == text.size() || text[i] != ':') return Unexpected("relative URL without a base");
  Url url;
  // Lower-cased, so "HTTP:" and "http:" take the same route.
  for (std::size_t k = 0; k < i; ++k) url.scheme += ascii_lower(text[k]);
  std::string_view rest = std::string_view(text).substr(i + 1);

  // File URLs take their own route: no credentials or port, and no libcurl check.
  if (url.scheme == "file") return parse_file(rest, std::move(url));

  if (url.special()) {
    // Any run of slashes and backslashes introduces the authority.
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    auto end = rest.find_first_of("/\\?#");
    auto authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    if (auto done = parse_authority(authority, url); !done) return Unexpected(done.error());
    auto tail = split_tail(rest, true);
    // An authority followed directly by "?" or by nothing gets path "/".
    url.path = remove_dot_segments(tail.path.starts_with('/') ? tail.path : "/" + tail.path);
    url.query = std::move(tail.query);
    url.fragment = std::move(tail.fragment);
    // The URL as href writes it must read the same to libcurl; libcurl's path replaces ours.
    auto path = checked_by_curl(url);
    if (!path) return Unexpected(path.error());
    url.path = std::move(*path);
    return url;
  }

  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    // A backslash is no delimiter here, so it stays part of the authority.
    auto end = rest.find_first_of("/?#");
    auto authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    if (auto done = parse_authority(authority, url); !done) return Unexpected(done.error());
    auto tail = split_tail(rest, false);
    url.path = tail.path.empty() ? "" : remove_dot_segments(tail.path);
    url.query = std::move(tail.query);
    url.fragment = std::move(tail.fragment);
    return url;
  }

  auto tail = split_tail(rest, false);
  url.query = std::move(tail.query);
  url.fragment = std::move(tail.fragment);
  // A path starting with '/' is hierarchical: "foo:/a/../b" gives "/b".
  if (tail.path.starts_with('/')) {
    url.path = remove_dot_segments(tail.path);
  } else {
    // An opaque path ("mailto:a@b"): only controls and non-ASCII are encoded.
    url.path = support::percent_encode(rest.substr(0, rest.find_first_of("?#")), in_c0_control_set);
  }
  return url;
}

}  // namespace mirvo::url
