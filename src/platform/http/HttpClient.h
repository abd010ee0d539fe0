#pragma once

#include "common/Error.h"

#include <QCoroTask>
#include <chrono>
#include <string>
#include <vector>

namespace kestrivane::platform {

inline constexpr const char* httpErrorDomain = "KestrivaneHttp";

// No HTTP reply arrived: the connection could not be made, TLS was refused (a certificate that
// does not validate), the idle time-out passed or the request was cancelled. The code is the
// backend's own error number; the description is the backend's own text.
class HttpTransportError : public PlatformError {
public:
    using PlatformError::PlatformError;
};

struct HttpHeader {
    std::string name;
    std::string value;
};

// Whatever HTTP reply arrived, whatever its status: judging the status is the caller's business.
struct HttpResponse {
    int status = 0;
    std::string body;
};

// How long one exchange may take: `idle` bounds any stretch without progress (no byte sent or
// received), `total` the whole exchange from its start, so that a peer trickling its reply cannot
// keep it open for ever.
struct HttpTimeouts {
    std::chrono::milliseconds idle;
    std::chrono::milliseconds total;
};

// The HTTPS client the broker exchange sends through. Calls begin and end on the thread that
// made them (the main thread); no redirect is followed.
class HttpClient {
public:
    virtual ~HttpClient() = default;

    // Sends one POST with exactly these headers and body (and those HTTP itself needs). Throws
    // HttpTransportError when no complete HTTP reply came within the time-outs, and also when
    // the reply passed the reply limits (HttpResponseReader.h): a reply too large is never held.
    virtual QCoro::Task<HttpResponse> post(std::string url, std::vector<HttpHeader> headers, std::string body,
                                           HttpTimeouts timeouts) = 0;
};

} // namespace kestrivane::platform
