#include "platform/url_rules.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "platform/text.h"

namespace platform {

namespace {

struct UrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlFree>;

struct CurlFree {
    void operator()(char* p) const { curl_free(p); }
};
using CurlText = std::unique_ptr<char, CurlFree>;

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The length of "scheme:" at the start of a URL, or 0 when it has none.
std::size_t scheme_length(std::string_view url) {
    if (url.empty() || !is_ascii_alpha(url[0])) return 0;
    for (std::size_t i = 1; i < url.size(); ++i) {
        const char c = url[i];
        if (c == ':') return i + 1;
        if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return 0;
    }
    return 0;
}

// Where what follows the scheme and the authority (user, host, port) begins.
std::size_t authority_end(std::string_view url) {
    const std::size_t start = scheme_length(url);
    if (!url.substr(start).starts_with("//")) return start;
    return std::min(url.find_first_of("/?#", start + 2), url.size());
}

// A character that may stand raw in a URL's path, query or fragment (RFC 3986): unreserved,
// a sub-delimiter, ':', '@', '/' or '?'.
bool is_url_char(char c) {
    return is_ascii_alpha(c) || is_ascii_digit(c) || std::string_view("-._~!$&'()*+,;=:@/?").find(c) != std::string_view::npos;
}

int hex_value(char c) { return is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// Whether `text` at `i` begins a %XX escape.
bool is_escape(std::string_view text, std::size_t i) {
    return i + 2 < text.size() && text[i] == '%' && is_hex_digit(text[i + 1]) && is_hex_digit(text[i + 2]);
}

// The URL with everything after its authority that may not stand there raw percent-encoded:
// a '%' that begins no escape, and a '#' after the one that opens the fragment, too.
std::string encode_link(std::string_view url) {
    const std::size_t start = authority_end(url);
    std::string out(url.substr(0, start));
    bool in_fragment = false;
    for (std::size_t i = start; i < url.size(); ++i) {
        const char c = url[i];
        if (is_url_char(c) || (c == '%' && is_escape(url, i)) || (c == '#' && !in_fragment)) {
            in_fragment = in_fragment || c == '#';
            out += c;
        } else {
            out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
        }
    }
    return out;
}

// Whether a written-out link holds only what a URL may: the characters above, '#' and the
// brackets of an IPv6 host, and '%' only in escapes.
bool is_clean_link(std::string_view url) {
    for (std::size_t i = 0; i < url.size(); ++i) {
        const char c = url[i];
        if (c == '%' ? !is_escape(url, i) : !(is_url_char(c) || c == '#' || c == '[' || c == ']')) return false;
    }
    return true;
}

// A host as a link may name it: a bracketed IPv6 address, or dot-separated labels of letters,
// digits, '-' and '_', none of them empty, with at most one dot after the last (which covers
// IPv4 addresses too). libcurl also takes "..", and decodes "%2e%2e" to it.
bool is_link_host(std::string_view host) {
    if (host.starts_with('[')) {
        return host.size() > 2 && host.ends_with(']') &&
               std::ranges::all_of(host.substr(1, host.size() - 2),
                                   [](char c) { return is_hex_digit(c) || c == ':' || c == '.'; });
    }
    if (host.ends_with('.')) host.remove_suffix(1);
    if (host.empty()) return false;
    std::size_t label = 0;
    for (const char c : host) {
        if (c == '.') {
            if (label == 0) return false;
            label = 0;
        } else if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '-' || c == '_') {
            ++label;
        } else {
            return false;
        }
    }
    return label > 0;
}

// Whether a written-out link, split at '/' and '\' once its escapes are decoded, holds a part
// made of dots alone anywhere after its scheme. A shell that takes the link for a path climbs
// with such a part, and libcurl removes them from the path only, never from the host, the
// query or the fragment.
bool has_dot_part(std::string_view link) {
    bool dots = false;
    bool other = false;
    for (std::size_t i = scheme_length(link); i <= link.size(); ++i) {
        char c = i < link.size() ? link[i] : '/';
        if (c == '%' && is_escape(link, i)) {
            c = static_cast<char>(hex_value(link[i + 1]) * 16 + hex_value(link[i + 2]));
            i += 2;
        }
        if (c == '/' || c == '\\') {
            if (dots && !other) return true;
            dots = other = false;
        } else if (c == '.') {
            dots = true;
        } else {
            other = true;
        }
    }
    return false;
}

}  // namespace

std::optional<std::string_view> url_scheme(std::string_view url) {
    const auto n = scheme_length(url);
    if (n == 0) return std::nullopt;
    return url.substr(0, n - 1);
}

std::string percent_encode_url(std::string_view url) {
    // The scheme and the authority pass as they are: a host that holds what a URL cannot
    // carry stays a URL that cannot be parsed.
    const std::size_t start = authority_end(url);
    std::string out(url.substr(0, start));
    constexpr std::string_view raw_unsafe = "\"<>`{}|^";
    for (const char c : url.substr(start)) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f || raw_unsafe.find(c) != std::string_view::npos)
            out += fmt::format("%{:02X}", u);
        else
            out += c;
    }
    return out;
}

std::expected<std::string, std::string> join_url(std::string_view base, std::string_view location) {
    const std::string ref = percent_encode_url(location);
    const Url u(curl_url());
    if (!u) return std::unexpected(std::string(curl_url_strerror(CURLUE_OUT_OF_MEMORY)));
    constexpr unsigned flags = CURLU_NON_SUPPORT_SCHEME;
    CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, std::string(base).c_str(), flags);
    if (rc == CURLUE_OK && ref.empty())
        rc = curl_url_set(u.get(), CURLUPART_FRAGMENT, nullptr, 0);
    else if (rc == CURLUE_OK && ref.starts_with('#'))
        rc = curl_url_set(u.get(), CURLUPART_FRAGMENT, ref.c_str() + 1, 0);
    else if (rc == CURLUE_OK)
        rc = curl_url_set(u.get(), CURLUPART_URL, ref.c_str(), flags);
    char* joined = nullptr;
    if (rc == CURLUE_OK) rc = curl_url_get(u.get(), CURLUPART_URL, &joined, 0);
    const CurlText owned(joined);
    if (rc != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(rc)));
    return std::string(joined);
}

std::string url_host(std::string_view url) {
    const Url u(curl_url());
    char* host = nullptr;
    if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
        curl_url_get(u.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK)
        return {};
    const CurlText owned(host);
    return host;
}

std::optional<std::string> web_link(std::string_view url) {
    if (url.size() > MAX_LINK_BYTES) return std::nullopt;
    const auto scheme = url_scheme(url);
    if (!scheme || !(text::ascii_iequals(*scheme, "http") || text::ascii_iequals(*scheme, "https")) ||
        !url.substr(scheme->size() + 1).starts_with("//"))
        return std::nullopt;
    // libcurl takes "https:///signup" for the host "signup"; the host must be written.
    const std::size_t host_begin = scheme->size() + 3;
    std::string_view authority = url.substr(host_begin, authority_end(url) - host_begin);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.empty() || authority.front() == ':') return std::nullopt;
    const Url u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, encode_link(url).c_str(), 0) != CURLUE_OK) return std::nullopt;
    char* host = nullptr;
    if (curl_url_get(u.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return std::nullopt;
    const CurlText owned_host(host);
    if (!host || !is_link_host(host)) return std::nullopt;
    char* written = nullptr;
    if (curl_url_get(u.get(), CURLUPART_URL, &written, 0) != CURLUE_OK) return std::nullopt;
    const CurlText owned(written);
    const std::string_view link(written);
    if (link.size() > MAX_LINK_BYTES || !is_clean_link(link) || has_dot_part(link)) return std::nullopt;
    return std::string(link);
}

}  // namespace platform
