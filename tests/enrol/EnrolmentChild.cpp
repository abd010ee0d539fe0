// enrolment_child LINK [--stop-after STEP] [--file-size-limit BYTES] [--lock-wait-ms MS]
//
// The enrolment of LINK as kestrivane-auth open runs it (the same real backends, configured by
// the same environment), for tests that need it in a process of its own: one they can kill right
// after a chosen step (--stop-after keyMade|replied|keySaved|settingsWritten|oldKeyDeleted sends
// this process SIGKILL there), one whose files cannot grow past a size (--file-size-limit, so that
// the settings cannot be written even by root), or two at once on one state directory.
// Prints the outcome like kestrivane-auth open: the status and 0, or the error and 1.
#include "broker/BrokerAuthenticationStore.h"
#include "broker/RunStartedFlow.h"
#include "platform/attestation/LinuxAttestationService.h"
#include "platform/deviceinfo/DeviceInfo.h"
#include "platform/hardwarekeys/Pkcs11KeyStore.h"
#include "platform/http/NetworkHttpClient.h"
#include "platform/keychain/factory/KeychainFactory.h"
#include "platform/random/OpenSslRandom.h"
#include "platform/settings/QSettingsStore.h"

#include <QCoreApplication>
#include <chrono>
#include <csignal>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <sys/resource.h>

using namespace kestrivane;

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc < 2)
        return 2;
    const std::string link = argv[1];
    std::optional<broker::EnrolmentStep> stopAfter;
    std::optional<std::chrono::milliseconds> lockWait;
    const std::map<std::string, broker::EnrolmentStep> steps = {
        {"keyMade", broker::EnrolmentStep::keyMade},
        {"replied", broker::EnrolmentStep::replied},
        {"keySaved", broker::EnrolmentStep::keySaved},
        {"settingsWritten", broker::EnrolmentStep::settingsWritten},
        {"oldKeyDeleted", broker::EnrolmentStep::oldKeyDeleted},
    };
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        if (option == "--stop-after") {
            stopAfter = steps.at(value);
        } else if (option == "--file-size-limit") {
            // A write past the limit fails with EFBIG instead of ending the process.
            std::signal(SIGXFSZ, SIG_IGN);
            const rlim_t limit = std::stoul(value);
            const rlimit bound{limit, limit};
            if (::setrlimit(RLIMIT_FSIZE, &bound) != 0)
                return 3;
        } else if (option == "--lock-wait-ms") {
            lockWait = std::chrono::milliseconds(std::stol(value));
        } else {
            return 2;
        }
    }

    try {
        platform::KeychainSelection selection = platform::makeKeychain();
        platform::QSettingsStore settings;
        const std::unique_ptr<platform::HardwareKeyStore> hardware = platform::makeHardwareKeyStore();
        platform::NetworkHttpClient http(platform::HttpTrust::fromEnvironment());
        platform::OpenSslRandom random;
        const platform::SystemDeviceInfo device;
        broker::BrokerAuthenticationStore store(*selection.keychain, settings, *hardware, http, random,
                                                platform::linuxAttestationService(), device);
        if (stopAfter)
            store.setEnrolmentStepHook([step = *stopAfter](broker::EnrolmentStep reached) {
                if (reached == step)
                    ::raise(SIGKILL);
            });
        if (lockWait)
            store.setEnrolmentLockWait(*lockWait);
        broker::runStartedFlow(store, [&] { store.handle(link); });
        if (store.error()) {
            std::cerr << store.error()->toStdString() << '\n';
            return 1;
        }
        std::cout << store.status().toStdString() << '\n';
        return 0;
    } catch (const Error& error) {
        std::cerr << error.description() << '\n';
        return 1;
    }
}
