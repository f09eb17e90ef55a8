// Streaming gzip decoding of one member (RFC 1952) over any byte source, with its trailer
// checked. Used by the update thread for downloads and by the HTTP client for a gzip
// content coding; one reader belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

// A pull stream of bytes: each read fills the front of the buffer and returns how many
// bytes it put there, 0 at the end, or the text of an error.
struct ByteSource {
    virtual ~ByteSource() = default;
    virtual std::expected<std::size_t, std::string> read(std::span<char> buffer) = 0;
};

// Reads from the source in pieces of at most 32 KiB.
inline constexpr std::size_t GZIP_INPUT_BLOCK = 32768;

class GzipReader : public ByteSource {
public:
    // Reads and checks the gzip header at once; a failure is held back for the first read.
    explicit GzipReader(ByteSource& source);
    ~GzipReader() override;
    GzipReader(const GzipReader&) = delete;
    GzipReader& operator=(const GzipReader&) = delete;

    // Unpacked bytes; 0 once the member and its trailer have been read and checked, after
    // which the source is not read again.
    std::expected<std::size_t, std::string> read(std::span<char> buffer) override;

private:
    struct State;
    std::unique_ptr<State> state_;
};
