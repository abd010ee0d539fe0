// A PKCS#11 module whose token never answers: C_GetSlotList blocks until the test releases it
// (or half a minute has passed). It stands for a hung smart-card reader or TPM daemon, so that
// the key store's bound on every call can be seen to hold.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <p11-kit/pkcs11.h>

namespace {

std::mutex mutex;
std::condition_variable released;
bool open = false;
int entered = 0;
int finalized = 0;

} // namespace

extern "C" {

// For the test: lets every blocked and later call through.
__attribute__((visibility("default"))) void kestrivane_stalling_module_release() {
    {
        std::lock_guard lock(mutex);
        open = true;
    }
    released.notify_all();
}

// For the test: how many calls reached the stalled function.
__attribute__((visibility("default"))) int kestrivane_stalling_module_entered() {
    std::lock_guard lock(mutex);
    return entered;
}

// For the test: how many times the module was finalised.
__attribute__((visibility("default"))) int kestrivane_stalling_module_finalized() {
    std::lock_guard lock(mutex);
    return finalized;
}

CK_RV C_Initialize(void*) {
    return CKR_OK;
}

CK_RV C_Finalize(void*) {
    {
        std::lock_guard lock(mutex);
        ++finalized;
    }
    released.notify_all();
    return CKR_OK;
}

CK_RV C_GetInfo(CK_INFO* info) {
    std::memset(info, 0, sizeof *info);
    info->cryptokiVersion = {2, 40};
    std::memset(info->manufacturerID, ' ', sizeof info->manufacturerID);
    std::memset(info->libraryDescription, ' ', sizeof info->libraryDescription);
    return CKR_OK;
}

CK_RV C_GetSlotList(CK_BBOOL, CK_SLOT_ID*, CK_ULONG* count) {
    std::unique_lock lock(mutex);
    ++entered;
    released.wait_for(lock, std::chrono::seconds(30), [] { return open; });
    *count = 0;
    return CKR_OK;
}

CK_RV C_GetFunctionList(CK_FUNCTION_LIST** list);

} // extern "C"

namespace {

CK_FUNCTION_LIST functions = [] {
    CK_FUNCTION_LIST table;
    std::memset(&table, 0, sizeof table);
    table.version = {2, 40};
    table.C_Initialize = C_Initialize;
    table.C_Finalize = C_Finalize;
    table.C_GetInfo = C_GetInfo;
    table.C_GetFunctionList = C_GetFunctionList;
    table.C_GetSlotList = C_GetSlotList;
    return table;
}();

} // namespace

extern "C" CK_RV C_GetFunctionList(CK_FUNCTION_LIST** list) {
    *list = &functions;
    return CKR_OK;
}
