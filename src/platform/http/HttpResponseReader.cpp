/*
 * Parses an HTTP/1.x reply piece by piece, so a line or a body may be split anywhere between
 * calls. feed() loops over the input and acts on phase_: takeLine() gathers the lines of the head,
 * chunk framing and trailers, while body bytes go straight into body_. headLine() and header()
 * record what the headers say, and endOfHead() turns those records into a framing and the next
 * phase. fail() and complete() both move state_ away from reading, which stops the loop and makes
 * later input count as unused. An object serves one reply: no method takes it back to its starting
 * state.
 */
#include "platform/http/HttpResponseReader.h"

#include <algorithm>
#include <cctype>

namespace kestrivane::platform {

namespace {

// A chunk-size line: hexadecimal digits and perhaps extensions; nothing honest needs more.
constexpr std::size_t maxChunkLine = 1024;

// Takes an unsigned char because std::isalnum is undefined for negative values, which a plain char
// may hold for bytes above 127.
bool isTokenChar(unsigned char c) {
    return std::isalnum(c) ||
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Strips spaces and tabs alone and returns a view into the caller's text, so the result lives no
// longer than that text.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Whether a comma-separated header value lists `token`, in any case.
bool listsToken(std::string_view value, std::string_view token) {
    // For "keep-alive, Close" and the token "close", the first round compares "keep-alive", the
    // second trims " Close" and matches. Whole items are compared, so "closed" does not match.
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        if (equalsIgnoringCase(trim(value.substr(0, comma)), token))
            return true;
        // Without a comma the item above ran to the end of the value, so there is nothing left to
        // look at.
        if (comma == std::string_view::npos)
            break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

} // namespace

HttpResponseReader::HttpResponseReader(HttpReplyLimits limits)
    : limits_(limits) {}

const char* HttpResponseReader::describe(Failure failure) {
    switch (failure) {
    case Failure::none:
        return "";
    case Failure::headTooLarge:
        return "The broker's reply headers are too large.";
    case Failure::bodyTooLarge:
        return "The broker's reply is too large.";
    case Failure::malformed:
        return "The broker's reply is not valid HTTP.";
    case Failure::truncated:
        return "The broker's reply broke off before its end.";
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return "";
}

// connectionClose_ is also set by endOfHead() for a reply that carried both a length and chunks,
// so such a connection is not kept even without a "Connection: close" header.
bool HttpResponseReader::reusable() const {
    return state_ == State::complete && http11_ && !connectionClose_ && framing_ != Framing::toClose;
}

void HttpResponseReader::fail(Failure failure) {
    // The first outcome stands: a later failure neither replaces an earlier one nor undoes a
    // complete reply.
    if (state_ != State::reading)
        return;
    state_ = State::failed;
    failure_ = failure;
    line_.clear();
    line_.shrink_to_fit();
    // A failed reply exposes no partial body, and its memory is given up rather than held until
    // the reader goes.
    body_.clear();
    body_.shrink_to_fit();
}

void HttpResponseReader::complete() {
    state_ = State::complete;
    phase_ = Phase::done;
}

// Collects one line ending in "\n" (a "\r" before it is dropped). `lineLimit` bounds the line;
// head lines are bounded by what is left of the head limit instead.
bool HttpResponseReader::takeLine(std::string_view bytes, std::size_t& used, std::size_t lineLimit,
                                  std::string_view& line) {
    // Everything not yet used is searched for a newline; without one, the whole rest is a piece of
    // a longer line.
    const std::string_view rest = bytes.substr(used);
    const std::size_t newline = rest.find('\n');
    const std::size_t take = newline == std::string_view::npos ? rest.size() : newline + 1;
    const bool head = phase_ == Phase::statusLine || phase_ == Phase::headers;
    const bool trailer = phase_ == Phase::trailers;
    if (head) {
        // Counted before anything is stored, line endings included, so line_ cannot grow past the
        // head limit however the bytes are split.
        headBytes_ += take;
        if (headBytes_ > limits_.maxHeadBytes) {
            fail(Failure::headTooLarge);
            return false;
        }
    } else if (trailer) {
        // Trailers have their own count against the same maximum, so a long head does not use up
        // their share.
        trailerBytes_ += take;
        if (trailerBytes_ > limits_.maxHeadBytes) {
            fail(Failure::headTooLarge);
            return false;
        }
    } else if (line_.size() + take > lineLimit) {
        fail(Failure::malformed);
        return false;
    }
    // Moved on only after the limits have passed, so a refused piece is not reported as used.
    used += take;
    if (newline == std::string_view::npos) {
        line_.append(rest);
        return false;
    }
    // A line that came whole is viewed in place. One that came as "HTTP/1.1 20" and then "0
    // OK\r\n" is joined in line_ first, and the view points there.
    if (line_.empty()) {
        line = rest.substr(0, newline);
    } else {
        line_.append(rest.substr(0, newline));
        line = line_;
    }
    // Done after joining, so a "\r" that ended one piece is still dropped when its "\n" opens the
    // next.
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return true;
}

std::size_t HttpResponseReader::feed(std::string_view bytes) {
    std::size_t used = 0;
    // One call can pass through several phases. The loop ends with the input or with the reply,
    // and bytes behind a complete reply stay unused for the caller to notice.
    while (state_ == State::reading && used < bytes.size()) {
        switch (phase_) {
        case Phase::statusLine:
        case Phase::headers:
        case Phase::trailers:
        case Phase::chunkSize:
        case Phase::chunkDataEnd: {
            std::string_view line;
            // False means either that the input ran out within a line or that a limit failed the
            // reply; the loop condition ends the loop in both cases.
            if (!takeLine(bytes, used, maxChunkLine, line))
                break;
            // The line may point into line_, which the handlers below may clear: copy it first.
            const std::string owned(line);
            // Must be empty before the next line, or that line would be appended to this one.
            line_.clear();
            if (phase_ == Phase::chunkSize)
                chunkSizeLine(owned);
            else if (phase_ == Phase::chunkDataEnd) {
                // Exactly one line ending may follow the data of a chunk; anything else means the
                // announced size did not match.
                if (!owned.empty())
                    fail(Failure::malformed);
                else
                    phase_ = Phase::chunkSize;
            } else if (phase_ == Phase::trailers) {
                // Trailer lines are counted and dropped without being parsed, so they cannot
                // change the framing or the status.
                if (owned.empty())
                    complete();
                else if (++headerLines_ > limits_.maxHeaderLines)
                    fail(Failure::headTooLarge);
            } else {
                headLine(owned);
            }
            break;
        }
        case Phase::body: {
            const std::string_view rest = bytes.substr(used);
            if (framing_ == Framing::length) {
                const std::size_t take =
                    static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, rest.size()));
                // No limit check is needed here: header() has already refused a length above
                // maxBodyBytes.
                body_.append(rest.substr(0, take));
                used += take;
                remaining_ -= take;
                if (remaining_ == 0)
                    complete();
            } else { // toClose: every byte until the peer closes
                // The end is unknown in advance, so the total is checked before each append.
                if (body_.size() + rest.size() > limits_.maxBodyBytes) {
                    fail(Failure::bodyTooLarge);
                    break;
                }
                body_.append(rest);
                used += rest.size();
            }
            break;
        }
        case Phase::chunkData: {
            const std::string_view rest = bytes.substr(used);
            const std::size_t take =
                static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, rest.size()));
            // chunkSizeLine() has checked this chunk's size together with the body so far, so the
            // append stays within the limit.
            body_.append(rest.substr(0, take));
            used += take;
            remaining_ -= take;
            if (remaining_ == 0)
                phase_ = Phase::chunkDataEnd;
            break;
        }
        case Phase::done:
            return used;
        }
    }
    return used;
}

// Only a body without declared framing may end with the connection. With a length of 10 and 7
// bytes received, the reply is truncated.
void HttpResponseReader::finish() {
    if (state_ != State::reading)
        return;
    if (phase_ == Phase::body && framing_ == Framing::toClose)
        complete();
    else
        fail(Failure::truncated);
}

void HttpResponseReader::headLine(std::string_view line) {
    if (phase_ == Phase::statusLine) {
        // "HTTP/1.x SSS reason": the version, one space, three digits, then a space or the end.
        if (line.size() < 12 || line.substr(0, 7) != "HTTP/1." ||
            !std::isdigit(static_cast<unsigned char>(line[7])) || line[8] != ' ' ||
            !std::all_of(line.begin() + 9, line.begin() + 12,
                         [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) ||
            (line.size() > 12 && line[12] != ' ')) {
            fail(Failure::malformed);
            return;
        }
        // Any minor version but 0 counts as 1.1 or later; a 1.0 reply is read in the same way but
        // its connection is not reused.
        http11_ = line[7] != '0';
        status_ = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
        // Three digits still allow "099", which is no status.
        if (status_ < 100) {
            fail(Failure::malformed);
            return;
        }
        phase_ = Phase::headers;
        return;
    }
    if (line.empty()) {
        endOfHead();
        return;
    }
    // The counter rises before the comparison, so with a limit of 100 the 101st line fails. The
    // empty line that ends the head is not counted.
    if (++headerLines_ > limits_.maxHeaderLines) {
        fail(Failure::headTooLarge);
        return;
    }
    // A continuation line (obsolete folding) or a name with white space before the colon is
    // refused: readers that disagree about it are how replies get smuggled.
    const std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) {
        fail(Failure::malformed);
        return;
    }
    const std::string_view name = line.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(),
                     [](char c) { return isTokenChar(static_cast<unsigned char>(c)); })) {
        fail(Failure::malformed);
        return;
    }
    header(name, trim(line.substr(colon + 1)));
}

void HttpResponseReader::header(std::string_view name, std::string_view value) {
    if (equalsIgnoringCase(name, "Content-Length")) {
        // Digits only: an empty value, a sign or a list such as "5, 5" is refused.
        if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) {
                return std::isdigit(static_cast<unsigned char>(c));
            })) {
            fail(Failure::malformed);
            return;
        }
        std::uint64_t length = 0;
        for (const char c : value) {
            length = length * 10 + static_cast<std::uint64_t>(c - '0');
            // Checked after each digit, so with a limit far below the range of 64 bits the number
            // cannot overflow, however many digits come.
            if (length > limits_.maxBodyBytes) {
                // Refused before a byte of the body is read.
                fail(Failure::bodyTooLarge);
                return;
            }
        }
        // The same length may be repeated, but two different ones leave the end of the body
        // undecided.
        if (sawLength_ && length != contentLength_) {
            fail(Failure::malformed);
            return;
        }
        sawLength_ = true;
        contentLength_ = length;
    } else if (equalsIgnoringCase(name, "Transfer-Encoding")) {
        // Chunked alone is understood. "gzip, chunked" or a second such header is refused, because
        // the body could not be decoded.
        if (sawTransferEncoding_ || !equalsIgnoringCase(value, "chunked")) {
            fail(Failure::malformed);
            return;
        }
        sawTransferEncoding_ = true;
    } else if (equalsIgnoringCase(name, "Connection")) {
        if (listsToken(value, "close"))
            connectionClose_ = true;
    }
}

// Decides where the body ends, in this order: statuses without a body, chunks, a length, and last
// the end of the connection.
void HttpResponseReader::endOfHead() {
    if (status_ >= 100 && status_ <= 199) {
        // 101 would switch protocols, which nothing here asked for.
        if (status_ == 101) {
            fail(Failure::malformed);
            return;
        }
        // An interim reply: the real one follows. Its head bytes stay counted.
        phase_ = Phase::statusLine;
        // What the interim head declared must not carry over, or its length could clash with that
        // of the real reply.
        headerLines_ = 0;
        sawLength_ = false;
        sawTransferEncoding_ = false;
        connectionClose_ = false;
        contentLength_ = 0;
        return;
    }
    headerLines_ = 0;
    // These statuses carry no body whatever their headers say, so a Content-Length here is not
    // waited for.
    if (status_ == 204 || status_ == 304) {
        framing_ = Framing::none;
        complete();
        return;
    }
    if (sawTransferEncoding_) {
        framing_ = Framing::chunked;
        // A length next to chunks is ignored, and the connection is not trusted after such a reply.
        if (sawLength_)
            connectionClose_ = true;
        phase_ = Phase::chunkSize;
        return;
    }
    if (sawLength_) {
        framing_ = Framing::length;
        remaining_ = contentLength_;
        // At most maxBodyBytes, as header() has checked the length.
        body_.reserve(static_cast<std::size_t>(contentLength_));
        // An empty body completes here, since feed() acts only on further bytes and none may come.
        if (remaining_ == 0)
            complete();
        else
            phase_ = Phase::body;
        return;
    }
    framing_ = Framing::toClose;
    phase_ = Phase::body;
}

void HttpResponseReader::chunkSizeLine(std::string_view line) {
    // Extensions after the size are ignored: "1a;x=y" leaves "1a", read as 1 * 16 + 10 = 26. A
    // line that starts with a blank leaves no digits and fails.
    const std::size_t end = line.find_first_of("; \t");
    const std::string_view digits = line.substr(0, end);
    if (digits.empty()) {
        fail(Failure::malformed);
        return;
    }
    std::uint64_t size = 0;
    for (const char c : digits) {
        const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                          : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                          : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                                      : -1;
        if (digit < 0) {
            fail(Failure::malformed);
            return;
        }
        size = size * 16 + static_cast<std::uint64_t>(digit);
        // Counts the chunks already taken too, so many small chunks cannot pass the limit
        // together, and the check after each digit keeps size small.
        if (body_.size() + size > limits_.maxBodyBytes) {
            fail(Failure::bodyTooLarge);
            return;
        }
    }
    // A chunk of size zero ends the data; trailer lines may follow, up to an empty line.
    if (size == 0) {
        phase_ = Phase::trailers;
        return;
    }
    remaining_ = size;
    phase_ = Phase::chunkData;
}

} // namespace kestrivane::platform
