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

// The HTTPS client the broker exchange sends through. Calls begin and end on the thread that
// made them (the main thread); nothing is retried and no redirect is followed.
class HttpClient {
public:
    virtual ~HttpClient() = default;

    // Sends one POST with exactly these headers and body. The time-out bounds how long the
    // exchange may go without any progress. Throws HttpTransportError when no HTTP reply came.
    virtual QCoro::Task<HttpResponse> post(std::string url, std::vector<HttpHeader> headers, std::string body,
                                           std::chrono::milliseconds idleTimeout) = 0;
};

} // namespace kestrivane::platform
