// Cost of one code as the main screen pays it: every call decodes the secret and computes one
// HMAC. The peer, liboath, does the same work: oath_base32_decode, then oath_totp_generate2.
#include "otp/OTPGenerator.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <liboath/oath.h>
#include <stdexcept>

namespace {

using kestrivane::otp::AuthToken;
using kestrivane::otp::OTPGenerator;
using kestrivane::otp::UnixTime;

// 32 Base32 characters: the 20-byte secret of RFC 4226 and RFC 6238.
constexpr const char* secret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
constexpr double start = 1700000000;

void codeTotp(benchmark::State& state, AuthToken::Algorithm algorithm) {
    AuthToken token;
    token.kind = AuthToken::Kind::totp;
    token.secretBase32 = secret;
    token.algorithm = algorithm;
    token.digits = 6;
    token.period = 30;
    double t = start;
    for (auto _ : state) {
        std::string code = OTPGenerator::code(token, UnixTime{t});
        benchmark::DoNotOptimize(code);
        t += 30; // a new period, so that nothing could be reused between calls
    }
}

void BM_Code_TOTP_SHA1(benchmark::State& state) {
    codeTotp(state, AuthToken::Algorithm::sha1);
}
void BM_Code_TOTP_SHA256(benchmark::State& state) {
    codeTotp(state, AuthToken::Algorithm::sha256);
}
void BM_Code_TOTP_SHA512(benchmark::State& state) {
    codeTotp(state, AuthToken::Algorithm::sha512);
}

void BM_Peer_liboath_TOTP_SHA1(benchmark::State& state) {
    if (oath_init() != OATH_OK)
        throw std::runtime_error("oath_init failed");
    const std::size_t length = std::strlen(secret);
    char code[10] = {};
    double t = start;
    for (auto _ : state) {
        char* key = nullptr;
        std::size_t keyLength = 0;
        if (oath_base32_decode(secret, length, &key, &keyLength) != OATH_OK ||
            oath_totp_generate2(key, keyLength, static_cast<time_t>(t), 30, 0, 6, 0, code) != OATH_OK) {
            state.SkipWithError("liboath failed");
            break;
        }
        std::free(key);
        benchmark::DoNotOptimize(code);
        t += 30;
    }
    oath_done();
}

BENCHMARK(BM_Code_TOTP_SHA1);
BENCHMARK(BM_Code_TOTP_SHA256);
BENCHMARK(BM_Code_TOTP_SHA512);
BENCHMARK(BM_Peer_liboath_TOTP_SHA1);

} // namespace

BENCHMARK_MAIN();
