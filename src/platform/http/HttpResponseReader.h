#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrivane::platform {

// How much of a reply the client takes in before it gives up on it. The broker answers small
// JSON objects; anything far beyond is a broken or hostile peer, and holding it would let that
// peer choose how much memory this process uses.
struct HttpReplyLimits {
    std::size_t maxHeadBytes = 64 * 1024; // status line and header lines of one reply, trailers apart
    std::size_t maxHeaderLines = 100;
    std::size_t maxBodyBytes = 1024 * 1024; // 1 MiB, after removing the chunked framing
};

// Reads one HTTP/1.1 reply from the bytes of a connection as they arrive, in one pass and
// without holding more than the limits allow: the head (status line and headers), then a body
// framed by Content-Length, by chunks, or by the end of the connection. Interim 1xx replies are
// skipped (their heads count against the head limit). Knows nothing of sockets: the client feeds
// it whatever it read, and tells it when the peer closed.
class HttpResponseReader {
public:
    enum class State { reading, complete, failed };
    enum class Failure {
        none,
        headTooLarge, // the head (or trailers) passed maxHeadBytes or maxHeaderLines
        bodyTooLarge, // Content-Length, the chunks, or the bytes so far passed maxBodyBytes
        malformed,    // not an HTTP/1.x reply, or framing that cannot be read safely
        truncated,    // the connection ended before the reply did
    };

    explicit HttpResponseReader(HttpReplyLimits limits = {});

    // Consumes bytes of the reply and returns how many it used: all of them while it reads, fewer
    // once the reply is complete (the rest belongs to nobody) or has failed.
    std::size_t feed(std::string_view bytes);
    // The peer closed the connection: completes a body that runs to the end of the connection,
    // fails any other unfinished reply as truncated.
    void finish();

    State state() const { return state_; }
    Failure failure() const { return failure_; }
    // The user-facing text of the failure ("The broker's reply is too large." and the like).
    static const char* describe(Failure failure);

    int status() const { return status_; }
    const std::string& body() const { return body_; }
    std::string takeBody() { return std::move(body_); }
    // Whether the connection may carry another request after this complete reply: HTTP/1.1
    // without "Connection: close", and a body that did not run to the end of the connection.
    bool reusable() const;

private:
    enum class Phase { statusLine, headers, body, chunkSize, chunkData, chunkDataEnd, trailers, done };
    enum class Framing { none, length, chunked, toClose };

    bool takeLine(std::string_view bytes, std::size_t& used, std::size_t lineLimit, std::string_view& line);
    void fail(Failure failure);
    void headLine(std::string_view line);
    void header(std::string_view name, std::string_view value);
    void endOfHead();
    void chunkSizeLine(std::string_view line);
    void complete();

    HttpReplyLimits limits_;
    State state_ = State::reading;
    Failure failure_ = Failure::none;
    Phase phase_ = Phase::statusLine;
    Framing framing_ = Framing::none;

    std::string line_; // a line that arrived in pieces, bounded by the head limit
    std::size_t headBytes_ = 0;
    std::size_t headerLines_ = 0;
    std::size_t trailerBytes_ = 0;

    int status_ = 0;
    bool http11_ = false;
    bool connectionClose_ = false;
    bool sawLength_ = false;
    bool sawTransferEncoding_ = false;
    std::uint64_t contentLength_ = 0;
    std::uint64_t remaining_ = 0; // of the length-framed body or the current chunk
    std::string body_;
};

} // namespace kestrivane::platform
