// How URLs are read and written: the form of a request, the joining of a redirect, the host,
// and the one whole URL that a link hands to the browser.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/url_rules.h"

using platform::MAX_LINK_BYTES;
using platform::web_link;

TEST(PercentEncodeUrl, EncodesWhatAUrlCannotCarryRawAfterTheHost) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"http://h:8080/files/Brimwheel Launcher.exe.gz", "http://h:8080/files/Brimwheel%20Launcher.exe.gz"},
        {"http://h/K\xC3\xA4se/\xE2\x80\xA6.gz", "http://h/K%C3%A4se/%E2%80%A6.gz"},
        {"http://h/a\"b<c>d`e{f}g|h^i", "http://h/a%22b%3Cc%3Ed%60e%7Bf%7Dg%7Ch%5Ei"},
        {std::string("http://h/\x01\t\n\x7f\xff\0", 15), "http://h/%01%09%0A%7F%FF%00"},
        // Escapes, reserved characters and a lone % stay as they are.
        {"http://h/a%20b/%zz/%/x?q=a b&r=[1]#f g", "http://h/a%20b/%zz/%/x?q=a%20b&r=[1]#f%20g"},
        {"https://u:p@h:1/!$&'()*+,;=:@~-._", "https://u:p@h:1/!$&'()*+,;=:@~-._"},
        // The host is not touched: a space there stays a URL that cannot be parsed.
        {"http://a b/c d", "http://a b/c%20d"},
        {"http://h?a b", "http://h?a%20b"},
        {"http://[::1]:80/ x", "http://[::1]:80/%20x"},
        // Relative references, as redirects carry them.
        {"/files/a b.gz", "/files/a%20b.gz"},
        {"a b", "a%20b"},
        {"//h x/p q", "//h x/p%20q"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::percent_encode_url(c.in), c.out) << c.in;
}

TEST(UrlScheme, IsWhatStandsBeforeTheFirstColonWhenItIsOne) {
    const struct {
        const char* url;
        std::optional<std::string_view> scheme;
    } cases[] = {
        {"http://h/a", "http"},   {"HTTPS://h", "HTTPS"}, {"mailto:x@y", "mailto"}, {"data:,x", "data"},
        {"ftp:x", "ftp"},         {"a+b.c-9:x", "a+b.c-9"}, {"/a:b", std::nullopt}, {"//h:1/p", std::nullopt},
        {"a b:c", std::nullopt},  {"9a:b", std::nullopt}, {"a/b:c", std::nullopt}, {"x", std::nullopt},
        {"", std::nullopt},       {":x", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::url_scheme(c.url), c.scheme) << c.url;
}

TEST(JoinUrl, ResolvesTheLocationAgainstTheUrlItCameFrom) {
    const struct {
        std::string base, location, joined;
    } cases[] = {
        {"http://h/a/b.gz", "c.gz", "http://h/a/c.gz"},
        {"http://h/a/b.gz", "/x y.gz", "http://h/x%20y.gz"},
        {"http://h/a/b.gz", "../../../c", "http://h/c"},
        {"http://h/a/b.gz", "//other:81/p", "http://other:81/p"},
        {"http://h/a/b.gz", "https://s/p?q", "https://s/p?q"},
        // An empty location and a lone fragment keep the path.
        {"http://h/a/b.gz?q", "", "http://h/a/b.gz?q"},
        {"http://h/a/b.gz", "#f", "http://h/a/b.gz#f"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::join_url(c.base, c.location), c.joined) << c.location;
    EXPECT_FALSE(platform::join_url("http://h/a", "http://a b/"));
}

TEST(UrlHost, IsTheHostAsWritten) {
    EXPECT_EQ(platform::url_host("https://Updates.Example:8443/a"), "Updates.Example");
    EXPECT_EQ(platform::url_host("https://[::1]/a"), "[::1]");
    EXPECT_EQ(platform::url_host("https://u:p@h/a"), "h");
    EXPECT_EQ(platform::url_host("not a url"), "");
}

TEST(WebLink, IsOneWholeWebUrlOrNothing) {
    const std::string longest = "https://site.test/" + std::string(MAX_LINK_BYTES - 18, 'x');
    const struct {
        std::string link;
        std::optional<std::string> handed;
    } cases[] = {
        // Ordinary links pass unchanged.
        {"https://site.test/signup", "https://site.test/signup"},
        {"http://site.test/help/", "http://site.test/help/"},
        {"https://site.test:8443/brimwheel/discord", "https://site.test:8443/brimwheel/discord"},
        {"https://site.test//signup", "https://site.test//signup"},
        {"https://site.test/a%20b/signup?x=1&y=2#top", "https://site.test/a%20b/signup?x=1&y=2#top"},
        {"http://127.0.0.1:8080/signup", "http://127.0.0.1:8080/signup"},
        {"https://[::1]/signup", "https://[::1]/signup"},
        {"HTTPS://site.test/discord", "https://site.test/discord"},
        {"https://site.test./signup", "https://site.test./signup"},
        {"https://my_site-1.test/kart?r=a.b/c..d&s=../x#top.../end", "https://my_site-1.test/kart?r=a.b/c..d&s=../x#top.../end"},
        {"https://[2001:db8::1]:8443/help/", "https://[2001:db8::1]:8443/help/"},
        {longest, longest},
        // Dot segments go: the shell would take the text for a path that climbs.
        {"http://x/../../signup", "http://x/signup"},
        {"https://example.com/a/../../../../tool/signup", "https://example.com/tool/signup"},
        {"https://site.test/./a/./signup", "https://site.test/a/signup"},
        // A host made of dots, however written, and a host with an empty label.
        {"http://../signup", std::nullopt},
        {"http://./signup", std::nullopt},
        {"http://%2e%2e/signup", std::nullopt},
        {"http://.%2E/signup", std::nullopt},
        {"http://x.%2e/signup", std::nullopt},
        {"https://site..test/signup", std::nullopt},
        {"https://.site.test/signup", std::nullopt},
        {"https://site.test../signup", std::nullopt},
        {"https://site.test!/signup", std::nullopt},
        // Parts of dots alone in a query or a fragment, which libcurl leaves, and what a path
        // keeps when the dots are encoded or more than two.
        {"https://links.example?/../../../signup", std::nullopt},
        {"https://links.example/#/../../../signup", std::nullopt},
        {"https://links.example/kart?r=/../../../../../../far/signup", std::nullopt},
        {"https://links.example/kart?r=%2F%2e%2E%2Ffar/signup", std::nullopt},
        {"https://links.example/kart?r=/./signup", std::nullopt},
        {"https://links.example/kart#x/.../signup", std::nullopt},
        {"https://links.example/a/%2e%2e/signup", std::nullopt},
        {"https://links.example/a/.../signup", std::nullopt},
        {R"(https://links.example/kart?r=\..\far/signup)", std::nullopt},
        // A backslash never stands: in the path it is encoded, in the host it spoils the host.
        // Dots between backslashes are parts of dots all the same.
        {R"(https://x\..\..\..\..\wpx\tool/signup)", std::nullopt},
        {R"(https://site.test/a\b\tool/signup)", "https://site.test/a%5Cb%5Ctool/signup"},
        {R"(https://site.test/a\..\..\tool/signup)", std::nullopt},
        // Quotes, spaces and controls are encoded: the browser gets one argument.
        {R"(https://links.example/x" "--evil-arg/signup)", "https://links.example/x%22%20%22--evil-arg/signup"},
        {"https://site.test/a\tb\r\nc\x7f/signup", "https://site.test/a%09b%0D%0Ac%7F/signup"},
        {"https://site.test/K\xC3\xA4se<>`{}|^[]/signup", "https://site.test/K%C3%A4se%3C%3E%60%7B%7D%7C%5E%5B%5D/signup"},
        {"https://site.test/100%/signup#a#b", "https://site.test/100%25/signup#a%23b"},
        {R"(https://links.example" "--evil/signup)", std::nullopt},
        {"https://site.test\n/signup", std::nullopt},
        {"https://u\"@site.test/signup", std::nullopt},
        // No host, or no web page at all.
        {"https:///signup", std::nullopt},
        {"https://:443/signup", std::nullopt},
        {"https://u@/signup", std::nullopt},
        {"https://?signup", std::nullopt},
        {"https:/site.test/signup", std::nullopt},
        {"https:site.test/signup", std::nullopt},
        {"file:///C:/wpx/tool/signup", std::nullopt},
        {R"(C:\wpx\tool/signup)", std::nullopt},
        {"/usr/bin/tool/signup", std::nullopt},
        {"signup", std::nullopt},
        {"", std::nullopt},
        {" https://site.test/signup", std::nullopt},
        {"javascript://site.test/%0Aalert(1)", std::nullopt},
        {"ftp://site.test/signup", std::nullopt},
        // Longer than Wine's shell takes, before or after encoding.
        {longest + "x", std::nullopt},
        {"https://site.test/" + std::string(200, '"'), std::nullopt},
        {"https://site.test/" + std::string(20'000, 'x'), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(web_link(c.link), c.handed) << c.link.substr(0, 60);
}
