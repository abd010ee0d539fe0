#pragma once

#include <chrono>
#include <string>
#include <vector>

// What a launch of kestrivane-authenticator asks for, and handing it to an instance that already
// runs. Nothing here needs Qt or a display: a launch that is forwarded starts no GUI at all.
namespace kestrivane::app {

struct LaunchRequest {
    std::vector<std::string> urls; // in the order given
    bool help = false;
};

// The URLs of the command line, in order. Options of Qt's GUI (such as "-platform NAME") are
// skipped with their values, as QGuiApplication takes them; "--" ends the options, so that a
// URL may begin with "-".
LaunchRequest readLaunchRequest(int argc, char** argv);

enum class ForwardOutcome {
    forwarded,    // the running instance took the URLs (or raised its window)
    noInstance,   // nobody owns the app's name: this process is the instance
    noSessionBus, // no session bus answers: every process is its own instance
    failed,       // an instance owns the name but did not take the request
};

struct Forwarding {
    ForwardOutcome outcome = ForwardOutcome::noInstance;
    std::string message; // why, for noSessionBus and failed
};

// Calls Open with the URLs (Activate when there are none) on the instance that owns
// `applicationId` on the session bus, waiting at most `timeout` for its answer. The desktop's
// launch token, when the environment carries one, goes along as platform data.
Forwarding forwardToRunningInstance(const std::string& applicationId, const std::string& objectPath,
                                    const std::vector<std::string>& urls, std::chrono::milliseconds timeout);

} // namespace kestrivane::app
