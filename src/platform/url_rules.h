// How the launcher reads and writes URLs: the form in which a request goes out, the joining
// of a redirect's location, the host of a URL, and the form in which a link is handed to the
// browser. Parsing and joining are libcurl's URL API. Pure; any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The scheme of a URL or a reference as written ("ftp" of "ftp:x"), when it has one.
std::optional<std::string_view> url_scheme(std::string_view url);

// The URL as a standard URL parser sends it: in what follows the host, every byte that a
// URL cannot carry raw (controls, space, " < > ` { } | ^, and each byte of a non-ASCII
// character) becomes %XX. %XX sequences, reserved characters and the scheme and host are
// kept as they are. Also takes relative references, such as a redirect's location.
std::string percent_encode_url(std::string_view url);

// A redirect's location, percent-encoded as above, joined onto the URL it came from. An
// empty location or a lone fragment keeps the URL's path (libcurl alone would join them
// onto its folder). On failure, libcurl's text for it.
std::expected<std::string, std::string> join_url(std::string_view base, std::string_view location);

// The host of an absolute URL as written in it; empty when it has none or does not parse.
std::string url_host(std::string_view url);

// Links are far shorter than this. Wine 8.0's shell overruns its stack on a link of about a
// thousand characters; counted in bytes, which are never fewer than UTF-16 units.
inline constexpr std::size_t MAX_LINK_BYTES = 512;

// A link as the browser is handed it, or nothing when it is no web page. It is an absolute
// http:// or https:// URL (the scheme in any case) whose host is a host name (labels of
// letters, digits, '-' and '_', one trailing dot at most) or an IP address, parsed and
// written out again: dot segments removed from the path, and every character that may not
// stand where it is, a backslash or a quote among them, percent-encoded, so that the text is
// one whole URL and never a path that the shell could run. Nothing is given for a host that
// is none of those, for a written-out link with a part of dots alone anywhere after its
// scheme (split at '/' and '\', escapes decoded: in the host, the query or the fragment, or
// encoded in the path), and for a link of more than MAX_LINK_BYTES before or after.
std::optional<std::string> web_link(std::string_view url);

}  // namespace platform
