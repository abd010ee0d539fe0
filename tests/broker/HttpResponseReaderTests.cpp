// The HTTP/1.1 reply reader: framing by length, chunks or the end of the connection, interim
// replies, and every limit, each failing before more than the limit is held.
#include "platform/http/HttpResponseReader.h"

#include <gtest/gtest.h>
#include <string>

namespace kestrivane::platform {
namespace {

using State = HttpResponseReader::State;
using Failure = HttpResponseReader::Failure;

// The third value caps the body: a Content-Length of 65 fails in the rows below. 256 bounds the
// bytes of the heads and trailers, and 4 the header lines, so five short headers fail although
// they are far below 256 bytes.
constexpr HttpReplyLimits small{256, 4, 64};

// One input and everything the reader must report after it. A failed row fixes the status and body
// as well, so a failure must leave these accessors in a defined state.
struct ReaderRow {
    const char* name;
    std::string bytes;
    bool peerCloses; // finish() after the bytes
    State state;
    Failure failure;
    // The last status line that was read, kept on failure: 100 when interim replies never end, 0
    // when no valid status line arrived.
    int status;
    // Empty in every failed row, even where some body bytes did arrive: ShortBody receives two of
    // its five bytes and still expects nothing here.
    std::string body;
    // True only for a complete reply that ends by its own framing on an HTTP/1.1 connection that
    // does not announce a close. A body that runs to the end of the connection leaves nothing to
    // reuse.
    bool reusable;
};

// Chunk sizes are hexadecimal: in Chunked, 2 and B give 2 + 11 = 13 bytes. ChunksOverTheLimit
// holds 0x20 = 32 bytes and then announces 0x21 = 33, which makes 65, so it fails on the size line
// before any of that chunk's data. HugeLength has no blank line after its header, so the refusal
// must come from that line alone, and a number too big for 64 bits must count as too large, not as
// malformed.
const ReaderRow readerRows[] = {
    {"Length", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", false, State::complete, Failure::none, 200,
     "{}", true},
    {"LengthAndConnectionClose",
     "HTTP/1.1 200 OK\r\nConnection: keep-alive, Close\r\nContent-Length: 2\r\n\r\n{}", false,
     State::complete, Failure::none, 200, "{}", false},
    {"Http10", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\n{}", false, State::complete, Failure::none, 200,
     "{}", false},
    {"BareLineFeeds", "HTTP/1.1 409 Conflict\nContent-Length: 1\n\nx", false, State::complete, Failure::none,
     409, "x", true},
    {"Chunked",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2;ext=1\r\n{\"\r\nB\r\na\":[1,2,3]}\r\n0\r\nX-T: "
     "1\r\n\r\n",
     false, State::complete, Failure::none, 200, "{\"a\":[1,2,3]}", true},
    {"ToClose", "HTTP/1.1 500 Oops\r\n\r\nbroken", true, State::complete, Failure::none, 500, "broken",
     false},
    {"NoContent", "HTTP/1.1 204 No Content\r\n\r\n", false, State::complete, Failure::none, 204, "", true},
    {"Interim", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false,
     State::complete, Failure::none, 200, "", true},
    {"NoReasonPhrase", "HTTP/1.1 200\r\nContent-Length: 0\r\n\r\n", false, State::complete, Failure::none,
     200, "", true},
    // Limits, each met before more is held.
    {"LengthOverTheLimit", "HTTP/1.1 200 OK\r\nContent-Length: 65\r\n\r\n", false, State::failed,
     Failure::bodyTooLarge, 200, "", false},
    {"HugeLength", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999999\r\n", false, State::failed,
     Failure::bodyTooLarge, 200, "", false},
    {"ChunksOverTheLimit",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n20\r\n" + std::string(32, 'a') + "\r\n21\r\n",
     false, State::failed, Failure::bodyTooLarge, 200, "", false},
    {"HugeChunkSize", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffffffffff\r\n",
     false, State::failed, Failure::bodyTooLarge, 200, "", false},
    {"ToCloseOverTheLimit", "HTTP/1.1 200 OK\r\n\r\n" + std::string(65, 'a'), false, State::failed,
     Failure::bodyTooLarge, 200, "", false},
    {"EndlessHeaderLine", "HTTP/1.1 200 OK\r\nX-A: " + std::string(300, 'a'), false, State::failed,
     Failure::headTooLarge, 200, "", false},
    {"TooManyHeaderLines", "HTTP/1.1 200 OK\r\nA: 1\r\nB: 1\r\nC: 1\r\nD: 1\r\nE: 1\r\n", false,
     State::failed, Failure::headTooLarge, 200, "", false},
    {"EndlessInterimReplies",
     [] {
         // Each interim head is 25 bytes and within the limits by itself, but twenty make 500. The
         // row fails only if the head limits run on across interim replies; a reader that started
         // afresh after each 100 would still be reading.
         std::string text;
         for (int i = 0; i < 20; ++i)
             text += "HTTP/1.1 100 Continue\r\n\r\n";
         return text;
     }(),
     false, State::failed, Failure::headTooLarge, 100, "", false},
    {"EndlessTrailers",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX-T: " + std::string(300, 'a'), false,
     State::failed, Failure::headTooLarge, 200, "", false},
    {"OverlongChunkSizeLine",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;" + std::string(2000, 'x'), false, State::failed,
     Failure::malformed, 200, "", false},
    // Framing that readers could disagree about.
    {"TwoLengths", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n", false, State::failed,
     Failure::malformed, 200, "", false},
    {"SignedLength", "HTTP/1.1 200 OK\r\nContent-Length: +2\r\n\r\n", false, State::failed,
     Failure::malformed, 200, "", false},
    {"OtherTransferEncoding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n", false, State::failed,
     Failure::malformed, 200, "", false},
    {"FoldedHeader", "HTTP/1.1 200 OK\r\nX-A: 1\r\n 2\r\n\r\n", false, State::failed, Failure::malformed, 200,
     "", false},
    {"SpaceBeforeColon", "HTTP/1.1 200 OK\r\nContent-Length : 2\r\n\r\n{}", false, State::failed,
     Failure::malformed, 200, "", false},
    {"ChunkWithoutLineEnd", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab\r\n", false,
     State::failed, Failure::malformed, 200, "", false},
    {"NotHttp", "SSH-2.0-OpenSSH\r\n\r\n", false, State::failed, Failure::malformed, 0, "", false},
    {"SwitchingProtocols", "HTTP/1.1 101 Switching\r\n\r\n", false, State::failed, Failure::malformed, 101,
     "", false},
    // The connection ends first.
    {"ShortBody", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n{}", true, State::failed, Failure::truncated,
     200, "", false},
    {"HeadOnly", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", true, State::failed, Failure::truncated, 200, "",
     false},
    {"Nothing", "", true, State::failed, Failure::truncated, 0, "", false},
};

class HttpResponseReaderTest : public testing::TestWithParam<ReaderRow> {};

// The same outcome whether the bytes come at once or one at a time.
TEST_P(HttpResponseReaderTest, ReadsTheRowWhateverThePieces) {
    const ReaderRow& row = GetParam();
    // One more than the size passes the whole text in a single feed, 1 splits every line end and
    // number, and 7 cuts at places unrelated to the line structure. The empty row is never fed, so
    // finish() alone decides it.
    for (const std::size_t piece : {row.bytes.size() + 1, std::size_t{1}, std::size_t{7}}) {
        HttpResponseReader reader(small);
        // The count returned by feed() is ignored here, which relies on a reader that is still
        // reading having taken the whole piece. The loop stops as soon as the reply completes or
        // fails.
        for (std::size_t at = 0; at < row.bytes.size() && reader.state() == State::reading; at += piece)
            reader.feed(std::string_view(row.bytes).substr(at, piece));
        // The end of the connection completes ToClose, whose body has no other end, but turns a
        // reply with a declared length still outstanding into a truncated one.
        if (row.peerCloses)
            reader.finish();
        EXPECT_EQ(reader.state(), row.state) << "pieces of " << piece;
        EXPECT_EQ(reader.failure(), row.failure) << "pieces of " << piece;
        EXPECT_EQ(reader.status(), row.status) << "pieces of " << piece;
        EXPECT_EQ(reader.body(), row.body) << "pieces of " << piece;
        EXPECT_EQ(reader.reusable(), row.reusable) << "pieces of " << piece;
    }
}

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Replies, HttpResponseReaderTest, testing::ValuesIn(readerRows),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(HttpResponseReaderLimitsTest, TheDefaultsAreAMebibyteOfBodyAndBoundedHeads) {
    const HttpReplyLimits limits;
    EXPECT_EQ(limits.maxBodyBytes, 1024u * 1024u);
    HttpResponseReader reader;
    // One byte over 1024 * 1024 is refused from the head alone, with no body byte fed.
    reader.feed("HTTP/1.1 200 OK\r\nContent-Length: 1048577\r\n\r\n");
    EXPECT_EQ(reader.failure(), Failure::bodyTooLarge);
    EXPECT_STREQ(HttpResponseReader::describe(Failure::bodyTooLarge), "The broker's reply is too large.");
    HttpResponseReader exact;
    // The limit is inclusive: exactly 1048576 bytes are accepted and read to completion.
    exact.feed("HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n");
    exact.feed(std::string(1024 * 1024, ' '));
    EXPECT_EQ(exact.state(), State::complete);
}

// Bytes after a complete reply are not taken: they belong to no request.
TEST(HttpResponseReaderLimitsTest, StopsAtTheEndOfTheReply) {
    HttpResponseReader reader(small);
    const std::string text = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}HTTP/1.1 200 OK\r\n";
    // The head takes 38 bytes and the body 2, so feed() returns 40 of the 57 given. A caller can
    // tell from the count that surplus bytes followed the reply.
    EXPECT_EQ(reader.feed(text), text.find("{}") + 2);
    // The second status line must not start a new reply in the same reader.
    EXPECT_EQ(reader.state(), State::complete);
}

} // namespace
} // namespace kestrivane::platform
