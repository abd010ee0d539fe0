#pragma once

#include "broker/BrokerJson.h"
#include "platform/http/HttpClient.h"

#include <QObject>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrivane::testsupport {

// An HTTP client for tests of the logic above the wire. Every post is recorded and answered from
// a script: a reply, a transport failure, or a reply held back until the test releases it (so
// that a test can look at the state while a request is in flight).
// One per held reply, so that each waiting post wakes only for its own release.
class HoldGate : public QObject {
    Q_OBJECT
signals:
    void opened();
};

class ScriptedHttpClient : public platform::HttpClient {
public:
    struct Sent {
        std::string url;
        std::vector<platform::HttpHeader> headers;
        std::string body;
        platform::HttpTimeouts timeouts{};

        std::vector<std::string> headerValues(const std::string& name) const;
        broker::Json json() const;
    };

    void willAnswer(int status, std::string body);
    void willFail(std::string description);
    // The next scripted entry is held until release(id) with the id returned here; release()
    // returns once the released flow has run on.
    int holdNext();
    void release(int id);

    const std::vector<Sent>& sent() const { return sent_; }
    int inFlight() const { return inFlight_; }

    QCoro::Task<platform::HttpResponse> post(std::string url, std::vector<platform::HttpHeader> headers,
                                             std::string body, platform::HttpTimeouts timeouts) override;

private:
    struct Entry {
        std::optional<platform::HttpResponse> response; // none: a transport failure
        std::string failure;
        std::optional<int> holdId;
    };
    std::deque<Entry> script_;
    std::vector<Sent> sent_;
    int nextHoldId_ = 1;
    std::optional<int> pendingHold_;
    std::map<int, std::unique_ptr<HoldGate>> gates_;
    int inFlight_ = 0;
};

} // namespace kestrivane::testsupport
