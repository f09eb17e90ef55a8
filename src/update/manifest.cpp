#include "update/manifest.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "platform/text.h"

namespace {

using nlohmann::json;

// Containers nested deeper than this make the document an error.
constexpr std::size_t MAX_DEPTH = 128;

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// "{message} at line {l} column {c}" for an error at byte `offset` of `text`. A
// failure at the end of the text names the column after the last character of its line;
// any other names the character itself.
std::string located(std::string_view message, std::string_view text, std::size_t offset, bool at_end) {
    offset = std::min(offset, text.size());
    const auto before = text.substr(0, offset);
    std::size_t line = 1;
    for (char c : before)
        if (c == '\n') ++line;
    const auto last_newline = before.rfind('\n');
    const std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
    const std::size_t column = offset - line_start + (at_end ? 0 : 1);
    return fmt::format("{} at line {} column {}", message, line, column);
}

struct Structure {
    std::optional<std::size_t> too_deep;  // the first bracket beyond MAX_DEPTH
    std::size_t value_end = 0;            // just after the first value, when it is a container
};

// Follows the brackets of the first value, strings skipped. Exact for a text whose first
// value is well formed, which is all the two results are used for.
Structure scan_structure(std::string_view text) {
    Structure s;
    std::size_t i = 0;
    while (i < text.size() && is_json_space(text[i])) ++i;
    if (i == text.size() || (text[i] != '[' && text[i] != '{')) return s;
    std::size_t depth = 0;
    bool in_string = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > MAX_DEPTH) {
                s.too_deep = i;
                return s;
            }
        } else if (c == ']' || c == '}') {
            if (depth == 0 || --depth == 0) {
                s.value_end = i + 1;
                return s;
            }
        }
    }
    return s;
}

// The wording of the manifest's JSON errors for one of the JSON library's messages.
std::string_view error_wording(std::string_view what, bool at_end) {
    auto has = [&](std::string_view part) { return what.find(part) != std::string_view::npos; };
    if (at_end) {
        if (has("missing closing quote")) return "EOF while parsing a string";
        if (has("while parsing array")) return "EOF while parsing a list";
        if (has("while parsing object")) return "EOF while parsing an object";
        return "EOF while parsing a value";
    }
    if (has("expected end of input")) return "trailing characters";
    if (has("control character")) return "control character (\\u0000-\\u001F) found while parsing a string";
    if (has("forbidden character after backslash")) return "invalid escape";
    if (has("must be followed by U+DC00")) return "lone leading surrogate in hex escape";
    if (has("surrogate") || has("\\u")) return "invalid unicode code point";
    if (has("invalid number")) return "invalid number";
    if (has("while parsing object key")) return "key must be a string";
    if (has("while parsing object separator")) return "expected `:`";
    if (has("while parsing object")) return "expected `,` or `}`";
    if (has("while parsing array")) return "expected `,` or `]`";
    return "expected value";
}

// Parses one JSON value, surrounded by JSON white space only.
std::expected<json, std::string> parse_json(std::string_view text) {
    // The JSON library skips a byte-order mark; the manifest must not start with one.
    if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(located("expected value", text, 0, false));

    const auto structure = scan_structure(text);
    const auto parsed_text = structure.too_deep ? text.substr(0, *structure.too_deep) : text;
    try {
        json value = json::parse(parsed_text);
        if (structure.too_deep)
            return std::unexpected(located("recursion limit exceeded", text, *structure.too_deep, false));
        return value;
    } catch (const json::parse_error& e) {
        const std::size_t offset = e.byte > 0 ? e.byte - 1 : 0;
        if (structure.too_deep && offset >= parsed_text.size())
            return std::unexpected(located("recursion limit exceeded", text, *structure.too_deep, false));
        const bool at_end = offset >= text.size();
        const auto wording = error_wording(e.what(), at_end);
        if (wording == "trailing characters" && structure.value_end > 0) {
            std::size_t i = structure.value_end;
            while (i < text.size() && is_json_space(text[i])) ++i;
            return std::unexpected(located(wording, text, i, false));
        }
        return std::unexpected(located(wording, text, offset, at_end));
    } catch (const json::exception&) {
        return std::unexpected(located("expected value", text, 0, false));
    }
}

}  // namespace

std::optional<FileEntry> parse_file_entry(const json& element) {
    if (!element.is_object()) return std::nullopt;
    FileEntry entry;
    for (auto [key, field] : {std::pair{"path", &entry.path}, {"sha256", &entry.sha256}, {"gz", &entry.gz}}) {
        const auto it = element.find(key);
        if (it == element.end() || !it->is_string()) return std::nullopt;
        *field = it->get<std::string>();
    }
    if (const auto it = element.find("gz_size"); it != element.end() && it->is_number_unsigned())
        entry.gz_size = it->get<std::uint64_t>();
    return entry;
}

std::expected<Manifest, std::string> parse_manifest(std::string_view body_bytes) {
    const std::string body = text::utf8_lossy(body_bytes);
    auto document = parse_json(body);
    if (!document) return std::unexpected(document.error());
    const json& root = *document;

    const auto files = root.is_object() ? root.find("files") : root.end();
    if (!root.is_object() || files == root.end() || !files->is_array())
        return std::unexpected("the manifest lists no files");

    Manifest manifest;
    for (const auto& element : *files)
        if (auto entry = parse_file_entry(element)) manifest.files.push_back(std::move(*entry));
    if (const auto it = root.find("version"); it != root.end() && it->is_string())
        manifest.version = it->get<std::string>();
    if (const auto it = root.find("converter"); it != root.end() && it->is_string())
        manifest.converter = it->get<std::string>();
    return manifest;
}

std::expected<Manifest, std::string> fetch_manifest(const std::string& base_url, HttpSettings settings) {
    HttpClient client(settings);
    auto response = client.get(fmt::format("{}/manifest.json", base_url));
    if (!response) return std::unexpected(response.error());
    auto body = response->read_text(MAX_TEXT_BODY);
    if (!body) return std::unexpected(body.error());
    return parse_manifest(*body);
}
