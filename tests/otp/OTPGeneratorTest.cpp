/*
 * Checks the one-time codes and the countdown of OTPGenerator against published RFC vectors and
 * against each other. The helpers totp and hotpToken build tokens directly, without a URI, so
 * unusable digits, periods and secrets can reach the generator. Where no vector applies, the
 * expected code mostly comes from hotp, called through OTPGeneratorTestAccess with the counter the
 * moment should map to. Failing input goes through errorOf, and its table fixes which fault is
 * reported when several are present.
 */
#include "otp/OTPGenerator.h"

#include "otp/Base32.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <thread>

namespace kestrivane::otp {

// Forwards to hotp with an explicit counter, so a test can say which step a moment belongs to: the
// code at 60 seconds with period 30 must equal hotp for counter 2.
struct OTPGeneratorTestAccess {
    static std::string hotp(std::string_view secret, std::uint64_t counter, AuthToken::Algorithm algorithm,
                            std::int64_t digits) {
        return OTPGenerator::hotp(secret, counter, algorithm, digits);
    }
};

namespace {

using Algorithm = AuthToken::Algorithm;

// The ASCII seeds of RFC 4226 and RFC 6238, written in Base32.
constexpr const char* seed20 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
// 52 characters carry 260 bits: 32 bytes and 4 bits left over, so decoding must drop an incomplete
// last byte and must not insist on pad signs.
constexpr const char* seed32 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZA";
constexpr const char* seed64 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"
                               "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNA";

AuthToken totp(std::string secret, Algorithm algorithm = Algorithm::sha1, std::int64_t digits = 6,
               std::int64_t period = 30) {
    AuthToken token;
    token.kind = AuthToken::Kind::totp;
    token.secretBase32 = std::move(secret);
    token.algorithm = algorithm;
    token.digits = digits;
    token.period = period;
    return token;
}

AuthToken hotpToken(std::string secret, std::uint64_t counter, std::int64_t digits = 6) {
    AuthToken token = totp(std::move(secret), Algorithm::sha1, digits);
    token.kind = AuthToken::Kind::hotp;
    token.counter = counter;
    return token;
}

// Catches the base class, so the texts of OTPError and Base32Error both come back. The placeholder
// matches no expected message, which makes a missing exception fail the comparison.
std::string errorOf(const AuthToken& token, UnixTime at) {
    try {
        OTPGenerator::code(token, at);
    } catch (const Error& error) {
        return error.description();
    }
    return "(no error)";
}

// RFC 4226 appendix D: HOTP values of the 20-byte ASCII secret, SHA-1, 6 digits.
struct HotpVector {
    std::uint64_t counter;
    const char* code;
};
class Rfc4226 : public ::testing::TestWithParam<HotpVector> {};

TEST_P(Rfc4226, AppendixD) {
    EXPECT_EQ(OTPGeneratorTestAccess::hotp(seed20, GetParam().counter, Algorithm::sha1, 6), GetParam().code);
    EXPECT_EQ(OTPGenerator::code(hotpToken(seed20, GetParam().counter), UnixTime{0}), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(Vectors, Rfc4226,
                         ::testing::Values(HotpVector{0, "755224"}, HotpVector{1, "287082"},
                                           HotpVector{2, "359152"}, HotpVector{3, "969429"},
                                           HotpVector{4, "338314"}, HotpVector{5, "254676"},
                                           HotpVector{6, "287922"}, HotpVector{7, "162583"},
                                           HotpVector{8, "399871"}, HotpVector{9, "520489"}),
                         [](const auto& row) { return "counter_" + std::to_string(row.param.counter); });

// RFC 6238 appendix B: 8 digits, period 30.
struct TotpVector {
    // Some moments probe a step border: with period 30, 1111111109 falls in step 37037036 and
    // 1111111111 in step 37037037. The last one, 20000000000, no longer fits in 32 bits.
    double time;
    Algorithm algorithm;
    const char* code;
};
class Rfc6238 : public ::testing::TestWithParam<TotpVector> {};

TEST_P(Rfc6238, AppendixB) {
    const TotpVector& v = GetParam();
    const char* seed = v.algorithm == Algorithm::sha1     ? seed20
                       : v.algorithm == Algorithm::sha256 ? seed32
                                                          : seed64;
    EXPECT_EQ(OTPGenerator::code(totp(seed, v.algorithm, 8), UnixTime{v.time}), v.code);
}

INSTANTIATE_TEST_SUITE_P(Vectors, Rfc6238,
                         ::testing::Values(TotpVector{59, Algorithm::sha1, "94287082"},
                                           TotpVector{59, Algorithm::sha256, "46119246"},
                                           TotpVector{59, Algorithm::sha512, "90693936"},
                                           TotpVector{1111111109, Algorithm::sha1, "07081804"},
                                           TotpVector{1111111109, Algorithm::sha256, "68084774"},
                                           TotpVector{1111111109, Algorithm::sha512, "25091201"},
                                           TotpVector{1111111111, Algorithm::sha1, "14050471"},
                                           TotpVector{1111111111, Algorithm::sha256, "67062674"},
                                           TotpVector{1111111111, Algorithm::sha512, "99943326"},
                                           TotpVector{1234567890, Algorithm::sha1, "89005924"},
                                           TotpVector{1234567890, Algorithm::sha256, "91819424"},
                                           TotpVector{1234567890, Algorithm::sha512, "93441116"},
                                           TotpVector{2000000000, Algorithm::sha1, "69279037"},
                                           TotpVector{2000000000, Algorithm::sha256, "90698825"},
                                           TotpVector{2000000000, Algorithm::sha512, "38618901"},
                                           TotpVector{20000000000, Algorithm::sha1, "65353130"},
                                           TotpVector{20000000000, Algorithm::sha256, "77737706"},
                                           TotpVector{20000000000, Algorithm::sha512, "47863826"}),
                         [](const auto& row) {
                             // Each moment occurs with three algorithms, so the time alone would
                             // not be a unique name. The cast to long long avoids the decimal
                             // point that to_string writes for a double and that test names may
                             // not contain.
                             return "t" + std::to_string(static_cast<long long>(row.param.time)) + "_" +
                                    std::to_string(static_cast<int>(row.param.algorithm));
                         });

TEST(OTPGenerator, LeadingZeroIsKept) {
    const std::string code = OTPGenerator::code(totp(seed20, Algorithm::sha1, 8), UnixTime{1111111109});
    EXPECT_EQ(code.size(), 8u);
    EXPECT_EQ(code.front(), '0');
}

TEST(OTPGenerator, SevenDigitsAreTheLowDigitsOfTheEightDigitCode) {
    // The same truncated value reduced modulo 10^7 instead of 10^8.
    EXPECT_EQ(OTPGenerator::code(totp(seed20, Algorithm::sha1, 7), UnixTime{59}), "4287082");
    // The eight-digit code is 94287082. Its last six digits, 287082, are also the HOTP value for
    // counter 1, the step that holds second 59.
    EXPECT_EQ(OTPGenerator::code(totp(seed20, Algorithm::sha1, 6), UnixTime{59}), "287082");
}

struct ErrorCase {
    const char* name;
    AuthToken token;
    UnixTime at;
    std::string message;
};
class Errors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(Errors, ReportTheFaultThatWins) {
    EXPECT_EQ(errorOf(GetParam().token, GetParam().at), GetParam().message);
}

const std::string digitsMessage = "Only 6, 7, and 8 digit OTP codes are supported.";
const std::string secretMessage = "The token secret is not valid Base32.";
const std::string momentMessage = "The moment lies outside the range of time-based codes.";

// Digits are judged first, then the secret, then the moment, so digits5_beforeEpoch reports the
// digits. Within the secret, the first character outside the alphabet is named; text that leaves
// no whole byte, such as A with its 5 bits, gets the general message. A moment of -0.5 is refused
// although it would truncate to 0, so the sign is judged on the exact time. 1.9e19 steps of one
// second exceed 2^64, about 1.84e19, and have no 64-bit counter.
INSTANTIATE_TEST_SUITE_P(
    Precedence, Errors,
    ::testing::Values(
        ErrorCase{"digits5", totp(seed20, Algorithm::sha1, 5), {59}, digitsMessage},
        ErrorCase{"digits9_badSecret", totp("1-!", Algorithm::sha1, 9), {59}, digitsMessage},
        ErrorCase{"digits9_emptySecret", totp("", Algorithm::sha1, 9), {59}, digitsMessage},
        ErrorCase{"digits5_beforeEpoch", totp(seed20, Algorithm::sha1, 5), {-1}, digitsMessage},
        ErrorCase{"hotp_digits10", hotpToken(seed20, 0, 10), {0}, digitsMessage},
        ErrorCase{"emptySecret", totp(""), {59}, secretMessage},
        ErrorCase{"spacesOnly", totp("    "), {59}, secretMessage},
        ErrorCase{"padOnly", totp(" = =="), {59}, secretMessage},
        ErrorCase{"singleCharacter", totp("A"), {59}, secretMessage},
        ErrorCase{"digitOne", totp("GEZ1DG"), {59}, "Invalid Base32 character: 1"},
        ErrorCase{"firstBadCharacterWins", totp("AB-C1"), {59}, "Invalid Base32 character: -"},
        ErrorCase{"badCharacterBeforeEpoch", totp("A1"), {-5}, "Invalid Base32 character: 1"},
        ErrorCase{"emptyBeforeEpoch", totp(""), {-5}, secretMessage},
        ErrorCase{"beforeEpoch", totp(seed20), {-0.5}, momentMessage},
        ErrorCase{"longBeforeEpoch", totp(seed20), {-1e12}, momentMessage},
        ErrorCase{"notANumber", totp(seed20), {std::nan("")}, momentMessage},
        ErrorCase{"infinity", totp(seed20), {std::numeric_limits<double>::infinity()}, momentMessage},
        ErrorCase{"stepsBeyond64Bits", totp(seed20, Algorithm::sha1, 6, 1), {1.9e19}, momentMessage}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(OTPGenerator, ErrorsCarryTheirCase) {
    try {
        OTPGenerator::code(totp(seed20, Algorithm::sha1, 9), UnixTime{0});
        FAIL() << "no error";
    } catch (const OTPError& error) {
        EXPECT_EQ(error.errorCase(), OTPError::Case::unsupportedDigits);
    }
    // The two error types are told apart here: 8 is outside the Base32 alphabet, while an empty
    // secret has no bad character to name.
    EXPECT_THROW(OTPGenerator::code(totp("A8"), UnixTime{0}), Base32Error);
    EXPECT_THROW(OTPGenerator::code(totp(""), UnixTime{0}), OTPError);
}

// Periods of 0 and -5 act as 1, which keeps zero out of the division and makes the counter the
// whole second: 59.5 gives counter 59. The countdown is then 1 at each tested moment.
TEST(OTPGenerator, PeriodBelowOneActsAsOne) {
    for (std::int64_t period : {0, -5}) {
        const AuthToken token = totp(seed20, Algorithm::sha1, 6, period);
        for (double t : {0.0, 1.0, 59.5, 1111111109.0}) {
            EXPECT_EQ(OTPGenerator::code(token, UnixTime{t}),
                      OTPGeneratorTestAccess::hotp(seed20, static_cast<std::uint64_t>(std::floor(t)),
                                                   Algorithm::sha1, 6))
                << "period " << period << " at " << t;
            EXPECT_EQ(OTPGenerator::secondsRemaining(token, UnixTime{t}), 1);
        }
        EXPECT_NE(OTPGenerator::code(token, UnixTime{100}), OTPGenerator::code(token, UnixTime{101}));
    }
}

TEST(OTPGenerator, CounterUsesExactTimeCountdownTruncatedTime) {
    const AuthToken token = totp(seed20);
    // Truncated to 59, the countdown is 30 - 59 % 30 = 1; 60 starts a new step and gives the full
    // 30, not 0.
    EXPECT_EQ(OTPGenerator::secondsRemaining(token, UnixTime{59.5}), 1);
    EXPECT_EQ(OTPGenerator::secondsRemaining(token, UnixTime{60}), 30);
    EXPECT_EQ(OTPGenerator::secondsRemaining(token, UnixTime{60.9}), 30);
    EXPECT_EQ(OTPGenerator::secondsRemaining(token, UnixTime{0}), 30);
    // The counter comes from dividing and rounding down: 59.5 / 30 is about 1.98 and gives 1, and
    // 89.999 / 30 is just under 3 and gives 2.
    EXPECT_EQ(OTPGenerator::code(token, UnixTime{59.5}),
              OTPGeneratorTestAccess::hotp(seed20, 1, Algorithm::sha1, 6));
    EXPECT_EQ(OTPGenerator::code(token, UnixTime{60}),
              OTPGeneratorTestAccess::hotp(seed20, 2, Algorithm::sha1, 6));
    EXPECT_EQ(OTPGenerator::code(token, UnixTime{89.999}),
              OTPGeneratorTestAccess::hotp(seed20, 2, Algorithm::sha1, 6));
}

TEST(OTPGenerator, CountdownBeforeTheEpochStaysWithinThePeriod) {
    const AuthToken token = totp(seed20);
    // The remainder has to be taken as non-negative: -1 is at position 29 of its period, leaving
    // 1. The plain C++ remainder, -1, would give 31, more than the period.
    EXPECT_EQ(OTPGenerator::secondsRemaining(token, UnixTime{-1}), 1);
    EXPECT_EQ(OTPGenerator::secondsRemaining(token, UnixTime{-29}), 29);
    EXPECT_EQ(OTPGenerator::secondsRemaining(token, UnixTime{-30}), 30);
    EXPECT_EQ(OTPGenerator::secondsRemaining(token, UnixTime{-0.5}), 30); // truncated toward zero
    // These doubles do not fit a 64-bit integer, and converting them directly would be undefined
    // behaviour. Only the range 1 to 30 is demanded, not a particular value.
    for (double t : {std::nan(""), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity(), 1e300, -1e300}) {
        const std::int64_t left = OTPGenerator::secondsRemaining(token, UnixTime{t});
        EXPECT_GE(left, 1) << t;
        EXPECT_LE(left, 30) << t;
    }
}

// 254676 is the RFC 4226 value for counter 5. Even NaN, which a time-based token refuses, must
// make no difference, and the countdown is 0 because no period applies.
TEST(OTPGenerator, CounterBasedTokenIgnoresTheMoment) {
    const AuthToken token = hotpToken(seed20, 5);
    for (double t : {0.0, 59.0, 1e9, -1e9, std::nan("")}) {
        EXPECT_EQ(OTPGenerator::code(token, UnixTime{t}), "254676");
        EXPECT_EQ(OTPGenerator::secondsRemaining(token, UnixTime{t}), 0);
    }
}

TEST(OTPGenerator, LargestCounterAndLongestPeriod) {
    const AuthToken token = hotpToken(seed20, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(OTPGenerator::code(token, UnixTime{0}).size(), 6u);
    // With the longest possible period, 2e9 seconds still lies in step 0, and the countdown must
    // be computed without overflowing int64.
    const AuthToken longPeriod = totp(seed20, Algorithm::sha1, 6, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(OTPGenerator::code(longPeriod, UnixTime{2e9}),
              OTPGeneratorTestAccess::hotp(seed20, 0, Algorithm::sha1, 6));
    EXPECT_EQ(OTPGenerator::secondsRemaining(longPeriod, UnixTime{10}),
              std::numeric_limits<std::int64_t>::max() - 10);
}

TEST(OTPGenerator, SecretIsDecodedLeniently) {
    // Lower case, inner spaces and pad signs do not change the key.
    EXPECT_EQ(OTPGenerator::code(totp("gezd gnbv gy3t qojq gezd gnbv gy3t qojq===="), UnixTime{59}),
              OTPGenerator::code(totp(seed20), UnixTime{59}));
}

TEST(OTPGenerator, ThreadsComputeIndependently) {
    // The generator shares no state between threads; results must not mix.
    std::vector<std::thread> threads;
    // Sized before any thread starts and not resized later, so each thread can write its own
    // element without a lock.
    std::vector<int> failures(8, 0);
    // The index is captured by value because i changes while the threads run; failures is captured
    // by reference and outlives them, since all are joined below. i % 3 selects the algorithm,
    // seed and expected code together.
    for (std::size_t i = 0; i < failures.size(); ++i)
        threads.emplace_back([i, &failures] {
            const Algorithm algorithm = i % 3 == 0   ? Algorithm::sha1
                                        : i % 3 == 1 ? Algorithm::sha256
                                                     : Algorithm::sha512;
            const char* seed = i % 3 == 0 ? seed20 : i % 3 == 1 ? seed32 : seed64;
            const char* expected = i % 3 == 0 ? "94287082" : i % 3 == 1 ? "46119246" : "90693936";
            for (int n = 0; n < 2000; ++n)
                if (OTPGenerator::code(totp(seed, algorithm, 8), UnixTime{59}) != expected)
                    ++failures[i];
        });
    // Joining comes before the counts are read; reading earlier would race with the threads, and
    // destroying a thread that is still joinable ends the program.
    for (auto& thread : threads)
        thread.join();
    for (int failed : failures)
        EXPECT_EQ(failed, 0);
}

} // namespace
} // namespace kestrivane::otp
