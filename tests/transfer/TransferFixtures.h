/*
 * Checks importers against one table of tokens that is turned into files by a separate program.
 * Fixtures::get() writes the table and the refused entries as JSON into a private temporary
 * directory, runs the writer on them once and hands out the directory and password. A test then
 * imports a file from there and compares describeAll() of the result with describeRows(), so both
 * describe() overloads have to produce the same text. The directory is deleted when the test
 * program ends.
 */
#pragma once

// The table of tokens every format is tested with, the fixtures an independent writer
// (fixture_writer.py) makes of it, and ways of comparing imported tokens with the table.
#include "otp/AuthToken.h"
#include "otp/Base32.h"
#include "transfer/TransferCrypto.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrivane::transfer::testing {

namespace fs = std::filesystem;

// Period and counter are both filled in for each row, but describe() looks at the one that belongs
// to the kind: the period for "totp", the counter for "hotp". The pointers refer to string
// literals, so rows can be copied freely.
struct Row {
    const char* kind;
    const char* issuer;
    const char* account;
    const char* secretHex;
    const char* algorithm;
    int digits;
    int period;
    std::uint64_t counter;
};

// Every kind, algorithm and code length, periods other than 30, counters small and large,
// names beyond ASCII, an empty issuer and an account with colons.
inline const std::vector<Row>& tokenTable() {
    // Built on the first call and shared afterwards. The counter 1099511627776 is 2^40, so a
    // reader that cut it to 32 bits would get 0. The secrets run from 10 to 64 bytes, and one
    // begins with a zero byte, which a reader treating it as text or a number could lose.
    static const std::vector<Row> rows = {
        {"totp", "Example", "alice@example.com", "3132333435363738393031323334353637383930", "SHA1", 6, 30,
         0},
        {"totp", "Ünïcødé Bank", "jürgen@例え.jp",
         "3132333435363738393031323334353637383930313233343536373839303132", "SHA256", 8, 30, 0},
        {"totp", "Seven", "seven-digits",
         "313233343536373839303132333435363738393031323334353637383930313233343536373839303132333435363738393"
         "03132"
         "33343536373839303132333435363738393031323334",
         "SHA512", 7, 60, 0},
        {"hotp", "Counter Co", "bob", "00ff10ee20dd30cc40bb50aa", "SHA1", 6, 30, 42},
        {"hotp", "", "no-issuer", "deadbeefcafebabe0123456789", "SHA256", 8, 30, 0},
        {"totp", "Short", "fifteen-seconds", "a1b2c3d4e5f60718293a", "SHA1", 6, 15, 0},
        {"hotp", "Big", "counter", "0156d6dfddd44cb66065d89a7e246919", "SHA512", 8, 30, 1099511627776},
        {"totp", "Colon", "acc:with:colons", "fedcba9876543210fedcba9876543210", "SHA1", 6, 30, 0},
    };
    return rows;
}

// Whether a transfer code can hold the row: 6 or 8 digits, and 30 seconds for time-based tokens.
inline bool fitsTransferCode(const Row& row) {
    // The kind is made a std::string because comparing two char pointers would compare addresses.
    // Two of the eight rows fail: "Seven" with 7 digits and 60 seconds, and "Short" with 15
    // seconds.
    return (row.digits == 6 || row.digits == 8) && (std::string(row.kind) == "hotp" || row.period == 30);
}

// A token as the test compares it: everything the table states, the secret as hexadecimal bytes.
inline std::string describe(const otp::AuthToken& token) {
    // Decoding first means that tokens are compared by the bytes of their secret, not by how the
    // Base32 text is written. The table's hex is lower case to match hexEncode.
    const SecureBytes secret = otp::Base32::decode(token.secretBase32);
    std::ostringstream text;
    text << otp::rawValue(token.kind) << " | " << token.issuer << " | " << token.account << " | "
         << crypto::hexEncode(secret.span()) << " | " << otp::rawValue(token.algorithm) << " | "
         << token.digits << " | ";
    // The field that does not apply to the kind is left out, so whatever an importer puts there
    // cannot fail a comparison.
    if (token.kind == otp::AuthToken::Kind::totp)
        text << "period " << token.period;
    else
        text << "counter " << token.counter;
    return text.str();
}

// Must keep the same fields, order and separators as the overload for tokens. The row "Short" ends
// in "SHA1 | 6 | period 15", and an imported token has to give exactly that.
inline std::string describe(const Row& row) {
    std::ostringstream text;
    text << row.kind << " | " << row.issuer << " | " << row.account << " | " << row.secretHex << " | "
         << row.algorithm << " | " << row.digits << " | ";
    if (std::string(row.kind) == "totp")
        text << "period " << row.period;
    else
        text << "counter " << row.counter;
    return text.str();
}

// Keeps the order of the tokens, so comparing the result with describeRows() also checks their
// order and number.
inline std::vector<std::string> describeAll(const std::vector<otp::AuthToken>& tokens) {
    std::vector<std::string> lines;
    for (const auto& token : tokens)
        lines.push_back(describe(token));
    return lines;
}

// The expected lines in table order: all eight, or the six that fitsTransferCode() accepts when
// onlyTransferCodes is set.
inline std::vector<std::string> describeRows(bool onlyTransferCodes = false) {
    std::vector<std::string> lines;
    for (const Row& row : tokenTable())
        if (!onlyTransferCodes || fitsTransferCode(row))
            lines.push_back(describe(row));
    return lines;
}

// The keys are an agreement with the fixture writer and are the same ones refusedRows() uses.
// Period and counter are both written whatever the kind.
inline nlohmann::json rowJson(const Row& row) {
    return {{"kind", row.kind},        {"issuer", row.issuer},       {"account", row.account},
            {"secret", row.secretHex}, {"algorithm", row.algorithm}, {"digits", row.digits},
            {"period", row.period},    {"counter", row.counter}};
}

// Binary mode keeps encrypted or compressed content byte for byte. A file that cannot be opened
// gives an empty string.
inline std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The stream is a temporary, so the file is flushed and closed when the statement ends and another
// process can read it straight away. The directory must exist already.
inline void spit(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// Two random numbers in the name keep test programs that run at the same time out of each other's
// directories.
inline fs::path uniqueDirectory(const std::string& stem) {
    std::random_device device;
    fs::path directory =
        fs::temp_directory_path() / (stem + std::to_string(device()) + std::to_string(device()));
    fs::create_directories(directory);
    return directory;
}

// Returns what std::system gives, which on POSIX is a wait status and not the exit code: an exit
// code of 1 arrives as 256. Compare it with 0 only.
inline int runShell(const std::string& command) {
    return std::system(command.c_str());
}

// Single quotes keep blanks and other shell characters literal. The path itself must not contain a
// single quote.
inline std::string quotedPath(const fs::path& path) {
    return "'" + path.string() + "'";
}

// Entries the formats can hold and this system cannot make codes of, written after the table.
inline nlohmann::json refusedRows() {
    // "formats" names the formats an entry is meant for, a key the rows of the table do not have.
    // Two entries differ from the table by their kind, one by MD5, one by 10 digits, and one has
    // an ordinary digits value but a digits_code besides.
    return nlohmann::json::array({
        {{"kind", "steam"},
         {"issuer", "Steam"},
         {"account", "gamer"},
         {"secret", "0102030405060708090a"},
         {"algorithm", "SHA1"},
         {"digits", 5},
         {"period", 30},
         {"counter", 0},
         {"formats", {"aegis", "2fas", "andotp", "freeotpplus"}}},
        {{"kind", "yandex"},
         {"issuer", "Yandex"},
         {"account", "ivan"},
         {"secret", "0156d6dfddd44cb66065d89a7e246919"},
         {"algorithm", "SHA256"},
         {"digits", 8},
         {"period", 30},
         {"counter", 0},
         {"formats", {"aegis"}}},
        {{"kind", "totp"},
         {"issuer", "Old"},
         {"account", "md5"},
         {"secret", "0102030405060708090a"},
         {"algorithm", "MD5"},
         {"digits", 6},
         {"period", 30},
         {"counter", 0},
         {"formats", {"aegis", "2fas", "andotp", "freeotpplus", "migration"}}},
        {{"kind", "totp"},
         {"issuer", "Odd"},
         {"account", "digits"},
         {"secret", "0102030405060708090a"},
         {"algorithm", "SHA1"},
         {"digits", 6},
         {"digits_code", 3},
         {"period", 30},
         {"counter", 0},
         {"formats", {"migration"}}},
        {{"kind", "totp"},
         {"issuer", "Ten"},
         {"account", "digits"},
         {"secret", "0102030405060708090a"},
         {"algorithm", "SHA1"},
         {"digits", 10},
         {"period", 30},
         {"counter", 0},
         {"formats", {"aegis", "2fas", "andotp", "freeotpplus"}}},
    });
}

// Removes the directory when the test program ends.
struct DirectoryRemover {
    // The destructor acts for each object, so a copy would delete the directory as soon as it went
    // out of scope. Construct it in place, as Fixtures::get() does.
    fs::path directory;
    ~DirectoryRemover() {
        // With the error code, remove_all reports failure without throwing; an exception leaving a
        // destructor would end the program.
        std::error_code ec;
        fs::remove_all(directory, ec);
    }
};

// The fixtures, written once per test program into a private directory.
struct Fixtures {
    fs::path directory;
    fs::path passwordFile;
    // Blanks and a character beyond ASCII make a format that mishandles the password's encoding
    // fail to open.
    std::string password = "correct horse battery staple ✓";

    // The first call does the work and later calls return the same object. If the writer fails,
    // the exception leaves the static uninitialised, so the next call starts again with a new
    // directory.
    static const Fixtures& get() {
        static const Fixtures fixtures = [] {
            Fixtures made;
            made.directory = uniqueDirectory("kestrivane-transfer-fixtures-");
            made.passwordFile = made.directory / "password";
            // The file ends in a newline that the password field does not have, so a reader of the
            // file has to drop it.
            spit(made.passwordFile, made.password + "\n");
            nlohmann::json table = {{"tokens", nlohmann::json::array()}, {"refused", refusedRows()}};
            for (const Row& row : tokenTable())
                table["tokens"].push_back(rowJson(row));
            spit(made.directory / "table.json", table.dump());
            // The writer's arguments are, in order, the table, the output directory and the
            // password file. The password goes through a file, which spares it any shell quoting.
            const std::string command = std::string(KESTRIVANE_PYTHON) + " " + KESTRIVANE_FIXTURE_WRITER +
                                        " write " + quotedPath(made.directory / "table.json") + " " +
                                        quotedPath(made.directory) + " " + quotedPath(made.passwordFile);
            if (runShell(command) != 0)
                throw std::runtime_error("the fixture writer failed: " + command);
            return made;
        }();
        // Constructed once the fixtures exist, and destroyed before them, since statics go in
        // reverse order. It holds its own copy of the path.
        static const DirectoryRemover remover{fixtures.directory};
        return fixtures;
    }
    // Joins the name to the directory without checking that the writer made such a file.
    fs::path operator/(const char* name) const { return directory / name; }
};

} // namespace kestrivane::transfer::testing
