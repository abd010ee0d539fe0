#include "platform/hardwarekeys/Pkcs11KeyStore.h"

#include <chrono>
#include <dlfcn.h>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace kestrivane::platform {
namespace {

using namespace std::chrono_literals;

// The stalling module's controls, from the very copy of it that the store loads.
class StallingModule {
public:
    StallingModule()
        : handle_(dlopen(KESTRIVANE_STALLING_MODULE, RTLD_NOW)) {
        if (!handle_)
            throw std::runtime_error(std::string("cannot load the stalling module: ") + dlerror());
        release_ = reinterpret_cast<void (*)()>(dlsym(handle_, "kestrivane_stalling_module_release"));
        entered_ = reinterpret_cast<int (*)()>(dlsym(handle_, "kestrivane_stalling_module_entered"));
        finalized_ = reinterpret_cast<int (*)()>(dlsym(handle_, "kestrivane_stalling_module_finalized"));
        if (!release_ || !entered_ || !finalized_)
            throw std::runtime_error("the stalling module lacks its controls");
    }
    ~StallingModule() {
        release_();
        dlclose(handle_);
    }
    void release() { release_(); }
    int entered() { return entered_(); }
    int finalized() { return finalized_(); }

private:
    void* handle_;
    void (*release_)() = nullptr;
    int (*entered_)() = nullptr;
    int (*finalized_)() = nullptr;
};

void expectTimedOut(const std::function<void()>& call) {
    try {
        call();
        ADD_FAILURE() << "a token that does not answer must fail the call";
    } catch (const HardwareKeyError& error) {
        EXPECT_EQ(error.domain(), hardwareKeyErrorDomain);
        EXPECT_EQ(error.code(), 7);
        EXPECT_EQ(error.description(), "The hardware key token did not answer in time.");
    }
}

TEST(Pkcs11KeyStoreTimeout, AStalledTokenFailsTheCallAndTheStoreStaysShut) {
    StallingModule module;
    Pkcs11Config config;
    config.modulePath = KESTRIVANE_STALLING_MODULE;
    config.tokenLabel = "never-answers";
    config.pinFile = "/nonexistent";
    config.callTimeout = 200ms;
    const std::vector<std::uint8_t> tag{'t'};
    {
        Pkcs11KeyStore store(config);
        expectTimedOut([&] { store.create(tag); });
        EXPECT_EQ(module.entered(), 1);
        // The module may still be busy with the stalled call: nothing else is sent to it.
        expectTimedOut([&] { store.find(tag); });
        expectTimedOut([&] { store.remove(tag); });
        expectTimedOut([&] { store.sign(tag, tag); });
        EXPECT_EQ(module.entered(), 1);
    } // the store goes without waiting for the stalled call
    EXPECT_EQ(module.finalized(), 0);

    // Once the call returns, the abandoned store's worker closes the module by itself.
    module.release();
    for (int i = 0; i < 1000 && module.finalized() == 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(module.finalized(), 1);
}

} // namespace
} // namespace kestrivane::platform
