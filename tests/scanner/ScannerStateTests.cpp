// The scanner's outcomes over a scripted permission and capture stack: every permission state,
// every failure of building the pipeline, and what the coordinator lets through.
#include "platform/camera/scripted/ScriptedCamera.h"
#include "scanner/ScannerHosting.h"
#include "scanner/ScannerMessages.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kestrivane::scanner {
namespace {

using platform::CameraAccessAnswer;
using platform::CameraAuthorization;
using platform::CaptureScript;
using platform::RecognisedObject;
using platform::ScriptedCameraPermission;
using platform::ScriptedCaptureStack;
using Kind = RecognisedObject::Kind;
using Delivery = std::vector<RecognisedObject>;

// Names the stack logs while a pipeline is built to the end, in order. Tests compare the whole log
// with it, so a missing, extra or reordered call fails them. A build that fails early leaves a
// prefix: when the session refuses the output, the log ends at "addInput", because the refused
// step itself is not logged.
const std::vector<std::string> fullPipeline = {"device", "makeInput", "addInput", "addCodeOutput",
                                               "setCodeDelivery", "setPreview", "start"};

RecognisedObject qr(std::string text) { return {Kind::qrCode, std::move(text)}; }

// What a scanner reported, in order.
struct Outcomes {
    std::vector<std::string> codes;
    std::vector<std::string> failures;
    // Each code is and-ed into this, so a single code arriving while the stack still ran leaves it
    // false for good. A scan that yields no code leaves it true.
    bool stoppedBeforeCode = true;
};

// Joins a scripted permission and stack to one hosted scanner and records what comes out. Building
// the harness does not start a scan; host() does, which lets a test arrange things first. The
// callbacks hold this, so the harness must stay where it is once hosted.
struct Harness {
    explicit Harness(CameraAuthorization status, CaptureScript script = {})
        : permission(std::make_shared<ScriptedCameraPermission>(status))
        , stack(std::make_shared<ScriptedCaptureStack>(std::move(script))) {}

    // With an authorized camera the pipeline is already running when this returns, without a turn
    // of the event loop. With an undetermined one it returns with the prompt open and nothing
    // prepared.
    void host() {
        scanner.emplace(
            [this](const std::string& text) {
                // The stack has to be asked here, inside the callback. A check made after the
                // delivery would find the camera stopped whichever of the two came first.
                outcomes.stoppedBeforeCode = outcomes.stoppedBeforeCode && !stack->isRunning();
                outcomes.codes.push_back(text);
            },
            [this](const std::string& message) { outcomes.failures.push_back(message); },
            CameraBackend{permission, stack});
    }

    // The prompt answered from another thread, as the system answers it.
    void answerFromAnotherThread(CameraAccessAnswer answer) {
        // Joining means the answer has been given in full before the next step, so the test has no
        // race with the answering thread.
        std::thread([this, answer] { permission->answer(answer); }).join();
        // The scanner acts on the answer only when this thread handles its queued events; without
        // this turn the stack would still have no calls.
        QCoreApplication::processEvents();
    }

    std::shared_ptr<ScriptedCameraPermission> permission;
    std::shared_ptr<ScriptedCaptureStack> stack;
    Outcomes outcomes;
    // Declared last and so destroyed first, while the outcomes its callbacks write to still exist.
    // It is optional so that reset() can play the screen being closed.
    std::optional<HostedScanner> scanner;
};

// One row of the table: the inputs, then everything expected of the scan. No row expects both a
// code and a failure, since a scan has at most one outcome.
struct Case {
    const char* name;
    CameraAuthorization status;
    // Leaving this empty is an expectation too: the test then requires that permission was
    // requested zero times.
    std::optional<CameraAccessAnswer> answer; // the prompt's answer, when one is asked
    CaptureScript script;
    // Each outer entry is one call of deliver(), each inner one an object recognised in it. Two
    // codes in one delivery and one code in each of two deliveries are different cases.
    std::vector<Delivery> deliveries; // what the output recognises after the pipeline starts
    std::vector<std::string> codes;
    std::vector<std::string> failures;
    std::vector<std::string> calls;
    // True just for the rows where everything delivered is ignored, so that the scan goes on.
    bool runningAfterwards;
};

const std::string link = "kestrivaneauth://workspace-login?server=https%3A%2F%2Fbroker.example&opaque=abc";

// Each script starts from the default working one and changes a single thing, so a row's failure
// has one cause.
std::vector<Case> cases() {
    const CaptureScript working;
    CaptureScript noDevice;
    // Without a device the build ends at its first step, and the expected log is "device" alone.
    noDevice.device.reset();
    CaptureScript inputError;
    // This text must reach the user: the row expects it after "The camera could not be opened: ".
    inputError.inputError = "Device or resource busy";
    CaptureScript inputRefused;
    // The input is made but not added, so the log ends at "makeInput".
    inputRefused.acceptsInput = false;
    CaptureScript outputRefused;
    outputRefused.acceptsOutput = false;
    std::vector<std::string> stopped = fullPipeline;
    // A code ends the scan with a single "stop" after the seven building calls, eight entries in
    // all.
    stopped.push_back("stop");

    // Braces carry meaning in the deliveries column: {} is no delivery at all, while {{}} is one
    // delivery that holds no objects. In the answer column {} means that no prompt is expected.
    return {
        {"authorized_reads_a_link", CameraAuthorization::authorized, {}, working, {{qr(link)}}, {link}, {}, stopped, false},
        {"prompt_granted_reads_a_link", CameraAuthorization::notDetermined, CameraAccessAnswer::granted, working,
         {{qr(link)}}, {link}, {}, stopped, false},
        {"prompt_refused", CameraAuthorization::notDetermined, CameraAccessAnswer::refused, working, {}, {},
         {std::string(messages::accessRequired)}, {}, false},
        {"prompt_answered_by_system_settings", CameraAuthorization::notDetermined, CameraAccessAnswer::denied,
         working, {}, {}, {std::string(messages::accessDisabled)}, {}, false},
        {"denied_before_opening", CameraAuthorization::denied, {}, working, {}, {},
         {std::string(messages::accessDisabled)}, {}, false},
        {"restricted_before_opening", CameraAuthorization::restricted, {}, working, {}, {},
         {std::string(messages::accessDisabled)}, {}, false},
        {"no_camera", CameraAuthorization::authorized, {}, noDevice, {}, {}, {std::string(messages::noCamera)},
         {"device"}, false},
        {"camera_cannot_be_opened", CameraAuthorization::authorized, {}, inputError, {}, {},
         {"The camera could not be opened: Device or resource busy"}, {"device", "makeInput"}, false},
        {"session_refuses_input", CameraAuthorization::authorized, {}, inputRefused, {}, {},
         {std::string(messages::inputRefused)}, {"device", "makeInput"}, false},
        {"session_refuses_output", CameraAuthorization::authorized, {}, outputRefused, {}, {},
         {std::string(messages::outputRefused)}, {"device", "makeInput", "addInput"}, false},
        {"two_codes_in_one_delivery_first_only", CameraAuthorization::authorized, {}, working,
         {{qr("first"), qr("second")}}, {"first"}, {}, stopped, false},
        {"results_queued_after_the_first_ignored", CameraAuthorization::authorized, {}, working,
         {{qr("first")}, {qr("queued")}, {qr("later")}}, {"first"}, {}, stopped, false},
        {"other_symbology_ignored_then_qr", CameraAuthorization::authorized, {}, working,
         {{{Kind::otherCode, "EAN-13 4006381333931"}}, {qr("after")}}, {"after"}, {}, stopped, false},
        {"qr_without_text_ignored_then_qr", CameraAuthorization::authorized, {}, working,
         {{{Kind::qrCode, std::nullopt}}, {qr("after")}}, {"after"}, {}, stopped, false},
        {"not_a_code_ignored", CameraAuthorization::authorized, {}, working, {{{Kind::notACode, "face"}}}, {}, {},
         fullPipeline, true},
        {"empty_delivery_ignored", CameraAuthorization::authorized, {}, working, {{}}, {}, {}, fullPipeline, true},
        // Only the first object of a delivery is looked at, even when a later one would do.
        {"first_object_without_text_hides_the_second", CameraAuthorization::authorized, {}, working,
         {{{Kind::qrCode, std::nullopt}, qr("second")}}, {}, {}, fullPipeline, true},
        {"first_object_of_other_kind_hides_a_qr", CameraAuthorization::authorized, {}, working,
         {{{Kind::otherCode, "x"}, qr("second")}}, {}, {}, fullPipeline, true},
        {"empty_text_is_a_code", CameraAuthorization::authorized, {}, working, {{qr("")}}, {""}, {}, stopped, false},
    };
}

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failure
// messages, where it would otherwise dump the bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class ScannerStates : public testing::TestWithParam<Case> {};

// Runs each row through the same steps: host, answer the prompt if the row has an answer, send
// every delivery, add a late failure, then compare. The late failure is sent only if there is an
// outcome already, because in a scan still running it would count as the first one.
TEST_P(ScannerStates, deliversOneOutcome) {
    const Case& c = GetParam();
    Harness harness(c.status, c.script);
    harness.host();
    if (c.answer) {
        // Stops the row here, because answering a prompt that was never opened would make the
        // later checks meaningless.
        ASSERT_TRUE(harness.permission->promptOpen());
        harness.answerFromAnotherThread(*c.answer);
    }
    // Deliveries go on after the first code on purpose. With "first", "queued" and "later", the
    // last two reach a finished scan and must leave no trace.
    for (const Delivery& delivery : c.deliveries)
        harness.stack->deliver(delivery);
    // A failure arriving after the outcome (or after a running scan) changes nothing.
    if (!harness.outcomes.codes.empty() || !harness.outcomes.failures.empty())
        harness.scanner->coordinator().reportFailure("late failure");

    EXPECT_EQ(harness.outcomes.codes, c.codes);
    EXPECT_EQ(harness.outcomes.failures, c.failures);
    // Compared after the late failure, so a second "stop" caused by it would show up here.
    EXPECT_EQ(harness.stack->calls(), c.calls);
    EXPECT_EQ(harness.stack->isRunning(), c.runningAfterwards);
    // A status that is already settled, be it authorized, denied or restricted, must not bring up
    // the system prompt.
    EXPECT_EQ(harness.permission->requests(), c.answer ? 1 : 0);
    // A code and a failure both complete the scan; ignored objects leave it open.
    EXPECT_EQ(harness.scanner->coordinator().completed(), !c.codes.empty() || !c.failures.empty());
    EXPECT_TRUE(harness.outcomes.stoppedBeforeCode);
    // The preview exists exactly when the pipeline was built to the end.
    EXPECT_EQ(harness.scanner->controller().hasPreview(), harness.stack->hasDelivery());
    // Holds for every row, including those that fail before there is a preview to cover the
    // background.
    EXPECT_TRUE(harness.scanner->controller().blackBackground());
}

// The row name becomes the end of the test's name, so it has to be unique and made of letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Table, ScannerStates, testing::ValuesIn(cases()),
                         [](const auto& row) { return std::string(row.param.name); });

// All three answers are tried because each would lead a living scanner somewhere else: to building
// the pipeline, or to one of two failure messages.
TEST(ScannerLifecycle, presenterGoneDuringThePromptGetsNeitherCallback) {
    for (const CameraAccessAnswer answer :
         {CameraAccessAnswer::granted, CameraAccessAnswer::refused, CameraAccessAnswer::denied}) {
        Harness harness(CameraAuthorization::notDetermined);
        harness.host();
        ASSERT_TRUE(harness.permission->promptOpen());
        // The harness still owns the permission, so the prompt outlives the scanner and its answer
        // arrives with nobody left to receive it.
        harness.scanner.reset();
        // This also runs the event loop, which gives any work queued for the destroyed scanner its
        // chance to show.
        harness.answerFromAnotherThread(answer);
        EXPECT_TRUE(harness.outcomes.codes.empty());
        EXPECT_TRUE(harness.outcomes.failures.empty());
        EXPECT_TRUE(harness.stack->calls().empty()) << "nothing is prepared";
    }
}

TEST(ScannerLifecycle, answerIsLookedAtOnTheMainThreadOnly) {
    Harness harness(CameraAuthorization::notDetermined);
    harness.host();
    // A plain thread is used instead of answerFromAnotherThread(), which would run the event loop
    // at once and hide on which thread the pipeline was prepared.
    std::thread([&] { harness.permission->answer(CameraAccessAnswer::granted); }).join();
    EXPECT_TRUE(harness.stack->calls().empty()) << "prepared on the answering thread";
    QCoreApplication::processEvents();
    EXPECT_EQ(harness.stack->calls(), fullPipeline);
}

// The refused output ends the build before "start", so there is no running session and destruction
// must not log a "stop".
TEST(ScannerLifecycle, dismantlingANeverStartedSessionDoesNothing) {
    CaptureScript outputRefused;
    outputRefused.acceptsOutput = false;
    Harness harness(CameraAuthorization::authorized, outputRefused);
    harness.host();
    // Has to be a copy. A reference to the stack's log could grow along with it, and the
    // comparison would then hold whatever happened.
    const std::vector<std::string> before = harness.stack->calls();
    harness.scanner.reset();
    EXPECT_EQ(harness.stack->calls(), before);
}

TEST(ScannerLifecycle, dismantlingARunningSessionStopsIt) {
    Harness harness(CameraAuthorization::authorized);
    harness.host();
    ASSERT_TRUE(harness.stack->isRunning());
    // No code has arrived, so destruction is the only thing that can stop the session here.
    harness.scanner.reset();
    EXPECT_FALSE(harness.stack->isRunning());
    EXPECT_EQ(harness.stack->calls().back(), "stop");
}

// Both the code and the destruction are reasons to stop. The second must notice that the session
// no longer runs, or the log would hold "stop" twice.
TEST(ScannerLifecycle, dismantlingAfterACodeStopsOnlyOnce) {
    Harness harness(CameraAuthorization::authorized);
    harness.host();
    harness.stack->deliver({qr("x")});
    harness.scanner.reset();
    const auto& calls = harness.stack->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "stop"), 1);
}

TEST(ScannerLifecycle, aCodeWhileThePromptIsOpenCannotArrive) {
    // Nothing is delivered before the pipeline exists: the delivery is set up by prepare().
    Harness harness(CameraAuthorization::notDetermined);
    harness.host();
    // The prompt is still open at this point, so the stack has nowhere to send a recognised
    // object.
    EXPECT_FALSE(harness.stack->hasDelivery());
    harness.answerFromAnotherThread(CameraAccessAnswer::granted);
    EXPECT_TRUE(harness.stack->hasDelivery());
}

// Each position is tried with nullptr in turn, so a check of just one callback would not pass. The
// nullptr becomes an empty std::function, which would otherwise throw only when the first outcome
// was reported.
TEST(Coordinator, cannotBeMadeWithoutBothCallbacks) {
    const Coordinator::TextCallback some = [](const std::string&) {};
    EXPECT_THROW(Coordinator(nullptr, some), std::invalid_argument);
    EXPECT_THROW(Coordinator(some, nullptr), std::invalid_argument);
    EXPECT_NO_THROW(Coordinator(some, some));
}

// Drives the coordinator directly, without a camera. The first failure completes the scan, so both
// the second failure and the valid code after it are dropped.
TEST(Coordinator, aFailureEndsTheScanForLaterCodes) {
    std::vector<std::string> codes, failures;
    Coordinator coordinator([&](const std::string& t) { codes.push_back(t); },
                            [&](const std::string& m) { failures.push_back(m); });
    coordinator.reportFailure("first");
    coordinator.reportFailure("second");
    coordinator.didOutput({qr("code")});
    EXPECT_TRUE(codes.empty());
    EXPECT_EQ(failures, std::vector<std::string>{"first"});
}

// In a hosted scan the camera is stopped before the code is passed on. Here there is no controller
// to stop, and the code must get through all the same.
TEST(Coordinator, withoutAControllerStillDeliversTheCode) {
    std::vector<std::string> codes;
    Coordinator coordinator([&](const std::string& t) { codes.push_back(t); }, [](const std::string&) {});
    coordinator.didOutput({qr("code")});
    EXPECT_EQ(codes, std::vector<std::string>{"code"});
}

} // namespace
} // namespace kestrivane::scanner
