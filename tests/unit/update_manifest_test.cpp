/*
 * Checks how parse_manifest and parse_file_entry read a manifest body: which members must be
 * present, which loosely typed values are dropped or defaulted instead of rejected, and the exact
 * wording of every error. error_of turns either outcome into one string, so accepted and refused
 * bodies are checked the same way. The cases cover member types, the range of gz_size, duplicate
 * keys, repair of bad UTF-8, a missing files array, JSON syntax errors with their positions, and
 * the nesting limit.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "update/manifest.h"

namespace {

// Gives "<ok>" for any accepted body and the error text otherwise, so one expected string covers
// both outcomes.
std::string error_of(std::string_view body) {
    auto m = parse_manifest(body);
    return m ? std::string("<ok>") : m.error();
}

}  // namespace

TEST(ParseManifest, ReadsVersionFilesAndConverter) {
    auto m = parse_manifest(R"({"version":"1.4","files":[],"extra":{"x":[1,2]}})");
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->version, "1.4");
    EXPECT_TRUE(m->files.empty());
    EXPECT_FALSE(m->converter);

    // A numeric version reads as empty, and an empty converter string is kept as present, which
    // differs from an absent converter.
    m = parse_manifest(R"({"version":2,"converter":"","files":[
        {"path":"a","sha256":"s","gz":"a.gz","gz_size":1234},
        "text", 5, {"path":"b","sha256":"s"}, {"path":"c","sha256":1,"gz":"c.gz"},
        {"path":"d\\e","sha256":"S","gz":"d.gz"}]})");
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->version, "");
    EXPECT_EQ(m->converter, "");
    // Only two of the six items survive. "text" and 5 are not objects, "b" has no gz, and "c" has
    // a numeric sha256. "d\\e" keeps its backslash, and its missing gz_size becomes 0.
    ASSERT_EQ(m->files.size(), 2u);
    EXPECT_EQ(m->files[0], (FileEntry{"a", "s", "a.gz", 1234}));
    EXPECT_EQ(m->files[1], (FileEntry{"d\\e", "S", "d.gz", 0}));

    // A converter that is null, a number or an object counts as absent. It does not fail the
    // manifest.
    for (const char* converter : {"null", "3", "{}"}) {
        m = parse_manifest(std::string(R"({"files":[],"converter":)") + converter + "}");
        ASSERT_TRUE(m);
        EXPECT_FALSE(m->converter) << converter;
    }
}

// gz_size is taken only from a JSON integer that fits in 64 unsigned bits. A quoted number, 12.0,
// a negative, an exponent form, null or 2^64 (one past the maximum) each give 0, and the entry
// itself is still accepted.
TEST(ParseManifest, GzSizeOnlyFromNonNegativeIntegers) {
    const std::pair<const char*, std::uint64_t> cases[] = {
        {"1234", 1234},
        {"\"1234\"", 0},
        {"12.0", 0},
        {"-5", 0},
        {"1e3", 0},
        {"18446744073709551616", 0},
        {"18446744073709551615", 18446744073709551615ull},
        {"null", 0},
    };
    for (const auto& [text, want] : cases) {
        auto entry = parse_file_entry(nlohmann::json::parse(
            std::string(R"({"path":"p","sha256":"s","gz":"g","gz_size":)") + text + "}"));
        ASSERT_TRUE(entry) << text;
        EXPECT_EQ(entry->gz_size, want) << text;
    }
}

TEST(ParseManifest, LastDuplicateMemberWinsAndTextsStayExact) {
    auto m = parse_manifest(
        R"({"files":[],"version":"a","files":[{"path":" P\u00e9 ","sha256":"x","sha256":"y","gz":"g"}],"version":"b"})");
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->version, "b");
    ASSERT_EQ(m->files.size(), 1u);
    EXPECT_EQ(m->files[0].path, " P\xC3\xA9 ");
    EXPECT_EQ(m->files[0].sha256, "y");
}

// The lone 0xFF byte becomes U+FFFD (EF BF BD) in place, and the parse still succeeds.
TEST(ParseManifest, InvalidUtf8BecomesReplacementCharacter) {
    auto m = parse_manifest("{\"version\":\"v\xFF" "1\",\"files\":[]}");
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->version, "v\xEF\xBF\xBD" "1");
}

// The same message covers a files member of the wrong type, a missing one, and a top level that is
// not an object.
TEST(ParseManifest, WithoutFilesArrayIsRejected) {
    for (const char* body : {R"({"files":{}})", R"({"files":"x"})", R"({"files":null})", R"({"version":"1"})",
                             R"([{"files":[]}])", R"("files")", "3"})
        EXPECT_EQ(error_of(body), "the manifest lists no files") << body;
}

// Errors read "<message> at line L column C", where C is the 1-based column of the character at
// fault. "{\"files\":[]} x" is 12 characters, a space, then x at column 14. Input that ends early
// reports the last column read, so an empty body gives column 0. A leading byte order mark is not
// skipped.
TEST(ParseManifest, JsonErrorsNameMessageLineAndColumn) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n ", "EOF while parsing a value at line 2 column 1"},
        {"<html><body>404</body></html>", "expected value at line 1 column 1"},
        {"\xEF\xBB\xBF{\"files\":[]}", "expected value at line 1 column 1"},
        {"{\"files\":[]} x", "trailing characters at line 1 column 14"},
        {"{\"files\":[]}\n\n  123", "trailing characters at line 3 column 3"},
        {"{\"files\":[]}}", "trailing characters at line 1 column 13"},
        {"{\"files\":[1,", "EOF while parsing a value at line 1 column 12"},
        {"{\"files\":[1", "EOF while parsing a list at line 1 column 11"},
        {"{\"files\"", "EOF while parsing an object at line 1 column 8"},
        {"{\"files\":\"abc", "EOF while parsing a string at line 1 column 13"},
        {"{\"files\" []}", "expected `:` at line 1 column 10"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
    };
    for (const auto& [body, want] : cases) EXPECT_EQ(error_of(body), want) << body;
    // Surrounding JSON white space is fine.
    EXPECT_EQ(error_of(" \t\r\n{\"files\":[]} \r\n"), "<ok>");
}

TEST(ParseManifest, NestingBeyond128IsAnErrorNotACrash) {
    const auto nested = [](std::size_t depth) {
        // The prefix `{"files":[],"x":` is 16 characters, and the object plus depth-1 arrays makes
        // depth levels in all.
        return R"({"files":[],"x":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
    };
    EXPECT_EQ(error_of(nested(128)), "<ok>");
    // The 128th bracket opens level 129, at column 16 + 128 = 144.
    EXPECT_EQ(error_of(nested(129)), "recursion limit exceeded at line 1 column 144");
    // Far deeper, unclosed, and with brackets inside strings that do not count.
    EXPECT_EQ(error_of(std::string(1'000'000, '[')), "recursion limit exceeded at line 1 column 129");
    // Brackets inside a string value add no depth.
    EXPECT_EQ(error_of(R"({"files":[],"s":")" + std::string(500, '[') + "\"}"), "<ok>");
    // An earlier error wins over the depth.
    EXPECT_EQ(error_of("[1 " + std::string(200, '[')), "expected `,` or `]` at line 1 column 4");
}
