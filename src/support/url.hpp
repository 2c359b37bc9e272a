// Absolute URL parsing with the rules of the WHATWG URL Standard, so that a
// check made on a parsed address (scheme, host) sees what a browser and the
// HTTP client will connect to.
//
//   auto url = url::parse(" HTTPS://Example.COM:443/a/./b?q ");
//   url->scheme == "https", url->host == "example.com", url->port == nullopt,
//   url->path == "/a/b", url->query == "q", url->href() == "https://example.com/a/b?q"
//
// What is normalised:
// - input: leading and trailing C0 controls and spaces are removed, tabs and
//   line breaks anywhere are dropped;
// - scheme: ASCII lower-case; a text without "scheme:" is no absolute URL;
// - special schemes (http, https, ws, wss, ftp, file): "\" counts as "/", any
//   number of slashes may follow the scheme ("https:h" is "https://h/");
// - host of a special URL: percent-decoded, mapped by UTS #46 (lower-case,
//   IDNA to punycode), then, when it ends in a number, read as IPv4 in all its
//   forms ("0x7f.1", "127.1", "2130706433", "0177.0.0.1" are "127.0.0.1");
//   out-of-range numbers fail; "[...]" is IPv6 in the standard's compressed
//   form ("[0:0::1]" is "[::1]"); a file URL's "localhost" becomes "";
// - host of another scheme: opaque, kept as written (no lower-casing);
// - port: digits only, at most 65535; the scheme's default port is dropped;
// - path: dot segments ("." "..", also "%2e") removed, characters outside the
//   standard's path set percent-encoded; a special URL's path is at least "/";
// - query and fragment: percent-encoded by their sets, otherwise unchanged.
//
// The assembled form of an http(s), ws(s) or ftp URL is also checked with
// libcurl's URL parser, so the HTTP client reads it the same way. Known
// differences from the standard, rare in service addresses: a domain holding
// one of ! " $ & ' ( ) * + , ; = ` { } is refused (libcurl refuses them), and
// Windows drive letters in file URLs get no special treatment.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace mirvo::url {

enum class HostKind {
  none,    // no host at all ("mailto:a@b")
  empty,   // "" (file URLs)
  domain,  // ASCII, lower-case, punycode for other scripts
  ipv4,    // dotted decimal
  ipv6,    // compressed, in brackets
  opaque,  // host of a non-special scheme, as written
};

struct Url {
  std::string scheme;  // lower-case, without ":"
  std::string username;  // percent-encoded
  std::string password;  // percent-encoded
  HostKind host_kind = HostKind::none;
  std::string host;  // serialised ("example.com", "127.0.0.1", "[::1]"); empty for none
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  std::string path;  // serialised, for example "/a/b"
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  bool special() const;
  // `port`, else the scheme's default port.
  std::optional<std::uint16_t> port_or_default() const;
  // The whole URL in its normalised form.
  std::string href() const;
  // "scheme://host" with ":port" when it is not the scheme's default, the
  // form in which a content-security policy or an origin check names a
  // server; "" for a URL without a host ("about:blank", "file:///x").
  std::string origin() const;
};

// Parses `input` as an absolute URL (no base). The error names the first
// problem, e.g. "relative URL without a base", "invalid IPv4 address".
std::expected<Url, std::string> parse(std::string_view input);

bool is_special_scheme(std::string_view scheme);
// 80 for http and ws, 443 for https and wss, 21 for ftp; none otherwise.
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace mirvo::url
