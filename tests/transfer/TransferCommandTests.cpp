// kestrivane-auth import and export, run as a user runs them: the built program in a child
// process without a terminal, over the file keychain in a private directory.

#include "TransferFixtures.h"
#include "support/keyring/TestKeyring.h"
#include "transfer/TransferError.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to execve by hand. The child reads it after its setenv calls, which may move the array,
// so the program sees the vault and keychain chosen for the run.
extern char** environ;

namespace kestrivane::transfer {
namespace {

using namespace testing;

// The exit code stays -1 when the program was ended by a signal. A run on a terminal puts both
// streams into out and leaves err empty.
struct ProgramRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs within one test share the vault under home_ unless they name another directory, so one
// command can check what an earlier one stored. Each test gets a directory of its own.
class TransferCommandTest : public ::testing::Test {
protected:
    void SetUp() override { home_ = uniqueDirectory("kestrivane-transfer-cli-"); }
    // The error code overload keeps a failed removal from throwing out of the teardown.
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(home_, ec);
    }

    // Runs kestrivane-auth in its own session, so that it has no terminal to ask a password on.
    ProgramRun run(std::vector<std::string> arguments, const std::string& input = "",
                   const fs::path& home = {}) {
        // The streams are files, not pipes, so the child cannot block on a full pipe while the
        // parent waits for it. Empty input gives an immediate end of file. The next run overwrites
        // these files, which is why the results are returned as copies.
        const fs::path in = home_ / "stdin", out = home_ / "stdout", err = home_ / "stderr";
        spit(in, input);
        const std::string vault = (home.empty() ? home_ / "vault" : home).string();
        const pid_t child = ::fork();
        // Only the child changes its environment and descriptors, so the test process keeps its
        // own from one run to the next.
        if (child == 0) {
            ::setsid();
            ::setenv("KESTRIVANE_HOME", vault.c_str(), 1);
            ::setenv("KESTRIVANE_KEYCHAIN", keychain_.c_str(), 1);
            ::dup2(::open(in.c_str(), O_RDONLY), 0);
            ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
            ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
            // argv holds pointers into the strings of arguments, which must stay alive and
            // unchanged until execve. The first element is the program itself.
            std::vector<char*> argv{const_cast<char*>(KESTRIVANE_AUTH_PROGRAM)};
            for (auto& argument : arguments)
                argv.push_back(argument.data());
            // execve finds the end of the list by this null pointer.
            argv.push_back(nullptr);
            ::execve(KESTRIVANE_AUTH_PROGRAM, argv.data(), environ);
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // The files are read after waitpid, when the child has finished writing. An exit code of
        // 127 means that execve failed; the tests expect only 0, 1 and 2 from the program itself.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
    }

    // Runs kestrivane-auth on a terminal of its own and types each answer once its prompt shows.
    ProgramRun runOnTerminal(std::vector<std::string> arguments,
                             const std::vector<std::pair<std::string, std::string>>& answers,
                             const fs::path& home = {}) {
        const std::string vault = (home.empty() ? home_ / "vault" : home).string();
        int master = -1;
        // forkpty gives the child a new session with the pseudo-terminal as its controlling
        // terminal and as its standard streams; the parent talks to it through master.
        const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
        // The keychain is the file one here whatever keychain_ says, unlike in run().
        if (child == 0) {
            ::setenv("KESTRIVANE_HOME", vault.c_str(), 1);
            ::setenv("KESTRIVANE_KEYCHAIN", "file", 1);
            std::vector<char*> argv{const_cast<char*>(KESTRIVANE_AUTH_PROGRAM)};
            for (auto& argument : arguments)
                argv.push_back(argument.data());
            argv.push_back(nullptr);
            ::execve(KESTRIVANE_AUTH_PROGRAM, argv.data(), environ);
            ::_exit(127);
        }
        std::string output;
        // searchFrom stands just behind the last answered prompt, so a prompt that appears twice
        // is matched twice and not at its old place again.
        std::size_t answered = 0, searchFrom = 0;
        char buffer[512];
        for (;;) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            // On Linux, reading the master fails with EIO once the child has closed its side, so
            // an error counts as the end of the output just like 0.
            if (n <= 0)
                break;
            output.append(buffer, static_cast<std::size_t>(n));
            // The search covers the collected output and not just the last read, because a prompt
            // can arrive split over two reads. One answer at most is sent per read, and the next
            // one waits for its own prompt.
            if (answered < answers.size() &&
                output.find(answers[answered].first, searchFrom) != std::string::npos) {
                searchFrom =
                    output.find(answers[answered].first, searchFrom) + answers[answered].first.size();
                // The newline completes the line; until then the terminal does not hand the typed
                // text to a program reading by lines.
                const std::string line = answers[answered].second + "\n";
                (void)!::write(master, line.data(), line.size());
                ++answered;
            }
        }
        ::close(master);
        int status = 0;
        ::waitpid(child, &status, 0);
        // A terminal mixes standard output with standard error and turns line ends into CR LF, so
        // callers search this text for phrases and do not compare it whole.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output, ""};
    }

    // The stored tokens as the table describes them, in display order.
    std::vector<std::string> listed(const fs::path& home = {}) {
        // This is a run of its own and overwrites the captured streams, but a caller's earlier
        // ProgramRun has its own copies.
        const ProgramRun list = run({"list", "--json"}, "", home);
        // EXPECT and not ASSERT, because ASSERT can only be used in functions returning void. The
        // output of a failed run then still goes to the parser.
        EXPECT_EQ(list.exitCode, 0) << list.err;
        std::vector<std::string> lines;
        for (const auto& token : nlohmann::json::parse(list.out))
            lines.push_back(token["issuer"].get<std::string>() + " | " + token["account"].get<std::string>());
        return lines;
    }

    // Builds the same "issuer | account" text as listed(), sorted, so that a comparison does not
    // depend on the order in which the vault shows its tokens.
    std::vector<std::string> tableNames() const {
        std::vector<std::string> names;
        for (const Row& row : tokenTable())
            names.push_back(std::string(row.issuer) + " | " + row.account);
        std::sort(names.begin(), names.end());
        return names;
    }

    std::vector<std::string> sorted(std::vector<std::string> lines) {
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    std::string fixture(const char* name) const { return (Fixtures::get() / name).string(); }
    std::string passwordFile() const { return Fixtures::get().passwordFile.string(); }

    // Holds the captured streams, the default vault and the files a test exports or prepares.
    fs::path home_;
    std::string keychain_ = "file"; // KESTRIVANE_KEYCHAIN of the runs
};

TEST_F(TransferCommandTest, ImportReportsEachRefusalAndSkipsWhatIsStored) {
    const ProgramRun first =
        run({"import", fixture("aegis-encrypted.json"), "--password-file", passwordFile()});
    // Refused entries make the exit code 1 even though the other eight were saved.
    EXPECT_EQ(first.exitCode, 1) << "entries were refused";
    // Only the first line is compared, because one line for each refused entry follows the
    // summary.
    EXPECT_EQ(first.out.substr(0, first.out.find('\n')),
              "Aegis vault (encrypted): 8 imported, 0 already in the vault, 4 refused");
    EXPECT_NE(first.out.find("  entry 9, Steam (gamer): tokens of the type \"steam\" cannot be imported"),
              std::string::npos)
        << first.out;
    EXPECT_NE(first.out.find("  entry 11, Old (md5): the algorithm \"MD5\" is not supported"),
              std::string::npos);
    EXPECT_EQ(sorted(listed()), tableNames());

    // The same tokens arrive from another app's format, so they have to be recognised by their
    // content and not by the file they came from.
    const ProgramRun again =
        run({"import", fixture("twofas-encrypted.2fas"), "--password-file", passwordFile()});
    EXPECT_EQ(again.out.substr(0, again.out.find('\n')),
              "2FAS backup (encrypted): 0 imported, 8 already in the vault, 3 refused");
    EXPECT_EQ(listed().size(), 8u);
}

TEST_F(TransferCommandTest, ImportWithoutRefusalsExitsZeroAndReadsStandardInput) {
    // The argument "-" stands for standard input, which run() fills from the fixture.
    const ProgramRun imported = run({"import", "-"}, slurp(fixture("uris.txt")));
    EXPECT_EQ(imported.exitCode, 0) << imported.err;
    // The whole output is compared here: without refusals nothing may follow the summary.
    EXPECT_EQ(imported.out, "otpauth URIs: 8 imported, 0 already in the vault, 0 refused\n");
    EXPECT_EQ(sorted(listed()), tableNames());
}

TEST_F(TransferCommandTest, DryRunAndJsonReport) {
    const ProgramRun dry = run({"import", fixture("andotp-plain.json"), "--dry-run", "--json"});
    // A dry run reports refusals through the exit code just as a real import does.
    EXPECT_EQ(dry.exitCode, 1);
    const nlohmann::json report = nlohmann::json::parse(dry.out);
    EXPECT_EQ(report["format"], "andOTP backup (plain)");
    EXPECT_EQ(report["dry_run"], true);
    // In a dry run this counts what would be imported; the empty list below shows that nothing
    // was.
    EXPECT_EQ(report["imported"], 8);
    EXPECT_EQ(report["already_in_vault"], 0);
    EXPECT_EQ(report["refused"], 3);
    ASSERT_EQ(report["refusals"].size(), 3u);
    // The index into the list starts at 0, but the entry number counts the file's entries from 1,
    // the imported ones included.
    EXPECT_EQ(report["refusals"][1]["entry"], 10);
    EXPECT_EQ(report["refusals"][1]["name"], "Old (md5)");
    EXPECT_TRUE(listed().empty()) << "a dry run saves nothing";

    // The dry run left the vault empty, so all six tokens of this file are new and each gets an id
    // in the report.
    const ProgramRun real = run({"import", fixture("migration.txt"), "--json"});
    const nlohmann::json saved = nlohmann::json::parse(real.out);
    EXPECT_EQ(saved["dry_run"], false);
    EXPECT_EQ(saved["imported"], 6);
    EXPECT_EQ(saved["ids"].size(), 6u);
    EXPECT_EQ(listed().size(), 6u);
}

TEST_F(TransferCommandTest, AFileThatCannotBeReadLeavesTheVaultUntouched) {
    // A stored token gives the vault something to lose; with an empty one the comparison after
    // each failure would show less.
    ASSERT_EQ(run({"add", "otpauth://totp/Kept:me?secret=JBFHX9CSUMMI2IFV"}).exitCode, 0);
    const std::vector<std::string> before = listed();

    std::string tampered = slurp(fixture("andotp-encrypted.json.aes"));
    // XOR with 0x20 flips one bit and so is sure to change the byte, while the file keeps its
    // length.
    tampered[tampered.size() / 2] = static_cast<char>(tampered[tampered.size() / 2] ^ 0x20);
    spit(home_ / "tampered", tampered);
    const fs::path oversized = home_ / "oversized.json";
    spit(oversized, "[");
    // Growing the file by one byte over the limit needs no 64 MiB of data from the test:
    // resize_file fills the rest with zeros.
    fs::resize_file(oversized, maxImportBytes + 1);
    spit(home_ / "wrong", "not the password\n");

    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string message;
    };
    // A wrong password and altered data share one message, since the failed decryption does not
    // tell them apart. The case without a password relies on run() starting the program in a
    // session with no terminal.
    const Case cases[] = {
        {"wrong password",
         {"import", fixture("aegis-encrypted.json"), "--password-file", (home_ / "wrong").string()},
         "The password is wrong, or the encrypted data was changed or damaged.\n"},
        {"no password and no terminal",
         {"import", fixture("twofas-encrypted.2fas")},
         "A password is needed and there is no terminal to ask on: give --password-file.\n"},
        {"tampered",
         {"import", (home_ / "tampered").string(), "--password-file", passwordFile()},
         "The password is wrong, or the encrypted data was changed or damaged.\n"},
        {"oversized",
         {"import", oversized.string()},
         "The file is larger than 64 MiB; no authenticator's export is that big.\n"},
        {"missing",
         {"import", (home_ / "missing").string()},
         (home_ / "missing").string() + " cannot be opened: No such file or directory.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun failed = run(c.arguments);
        EXPECT_EQ(failed.exitCode, 1);
        EXPECT_EQ(failed.err, c.message);
        EXPECT_EQ(failed.out, "");
        // Listing after every failure catches a case that changed the vault, at that case and not
        // at the end of the loop.
        EXPECT_EQ(listed(), before);
    }
}

// Exit code 2 is for a command line that makes no sense, 1 for a command that was understood but
// failed or left something out.
TEST_F(TransferCommandTest, UsageErrorsExitTwo) {
    // Beside missing or extra arguments and an unknown option, there are combinations that
    // contradict each other: --plain with a password file, codes as images and as a file at once,
    // or --qr with a format other than migration.
    const std::vector<std::vector<std::string>> cases = {
        {"import"},
        {"import", "a", "b"},
        {"import", "a", "--password"},
        {"export"},
        {"export", "--format", "csv"},
        {"export", "--format", "uris", "--plain"},
        {"export", "--format", "uris", "--qr", "dir"},
        {"export", "--format", "migration", "--qr", "dir", "--output", "file"},
        {"export", "--format", "aegis", "--plain", "--password-file", "f"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(arguments.size() > 1 ? arguments[1] : arguments[0]);
        const ProgramRun result = run(arguments);
        EXPECT_EQ(result.exitCode, 2) << result.err;
        // The usage text has to be the one of the subcommand that was called.
        EXPECT_NE(result.err.find("usage: kestrivane-auth " + arguments[0]), std::string::npos) << result.err;
    }
}

// Keeps the permission bits and drops the file type. If stat fails, the zeroed structure gives
// mode 0, which cannot pass for 0600.
mode_t modeOf(const fs::path& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status.st_mode & 0777;
}

TEST_F(TransferCommandTest, ExportsImportIntoAnotherVault) {
    ASSERT_EQ(run({"import", fixture("uris.txt")}).exitCode, 0);
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool encrypted;
        // How many of the eight stored tokens the format can carry. For migration it is six, and
        // that also decides the expected exit code.
        std::size_t tokens;
    };
    const Case cases[] = {
        {"aegis", {"--format", "aegis", "--password-file", passwordFile()}, true, 8},
        {"aegis-plain", {"--format", "aegis", "--plain"}, false, 8},
        {"uris", {"--format", "uris"}, false, 8},
        {"migration", {"--format", "migration"}, false, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = home_ / c.name;
        std::vector<std::string> arguments{"export", "--output", file.string()};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const ProgramRun exported = run(arguments);
        // Leaving tokens out gives exit code 1, yet the file is written with the others, and the
        // import below reads it.
        EXPECT_EQ(exported.exitCode, c.tokens == 8 ? 0 : 1) << exported.err;
        // Both sides are truth values: the warning must appear for the unencrypted formats and
        // must be absent for the encrypted one.
        EXPECT_EQ(exported.err.find("not encrypted") != std::string::npos, !c.encrypted) << exported.err;
        EXPECT_EQ(modeOf(file), 0600u);

        // A new vault for each format, so the number listed afterwards comes from this file alone.
        const fs::path other = home_ / (std::string("vault-") + c.name);
        std::vector<std::string> import{"import", file.string()};
        if (c.encrypted) {
            import.push_back("--password-file");
            import.push_back(passwordFile());
        }
        const ProgramRun imported = run(import, "", other);
        // The import exits 0 even for migration, because the tokens that do not fit were already
        // left out by the export.
        EXPECT_EQ(imported.exitCode, 0) << imported.out << imported.err;
        EXPECT_EQ(listed(other).size(), c.tokens);
    }
    // Without --output the codes go to standard output and the list of left-out tokens to standard
    // error, so the output can be passed on as it is.
    const ProgramRun refused = run({"export", "--format", "migration"});
    EXPECT_NE(refused.err.find("2 of 8 tokens could not be exported in this format:\n  entry "),
              std::string::npos)
        << refused.err;
    // Each code ends in one newline, and a code takes up to ten tokens, so six fit in one.
    EXPECT_EQ(std::count(refused.out.begin(), refused.out.end(), '\n'), 1)
        << "six tokens make one transfer code";
}

TEST_F(TransferCommandTest, ExportNeverReplacesAFileUnlessForced) {
    ASSERT_EQ(run({"add", "otpauth://totp/Kept:me?secret=JBFHX9CSUMMI2IFV"}).exitCode, 0);
    const fs::path file = home_ / "existing.txt";
    spit(file, "precious");
    const ProgramRun refused = run({"export", "--format", "uris", "--output", file.string()});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, file.string() + " already exists; give --force to replace it.\n");
    // The refusal must come before the file is opened for writing, or its old content would
    // already be gone.
    EXPECT_EQ(slurp(file), "precious");

    const ProgramRun forced = run({"export", "--format", "uris", "--output", file.string(), "--force"});
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    // rfind from position 0 returns 0 only when the text starts with this string, so further
    // parameters may follow. The issuer parameter is added by the export; the URI given to add had
    // it only in the label.
    EXPECT_EQ(slurp(file).rfind("otpauth://totp/Kept:me?secret=JBFHX9CSUMMI2IFV&issuer=Kept", 0), 0u);
    EXPECT_EQ(modeOf(file), 0600u);

    const fs::path qr = home_ / "codes";
    const ProgramRun codes = run({"export", "--format", "migration", "--qr", qr.string()});
    EXPECT_EQ(codes.exitCode, 0) << codes.err;
    EXPECT_EQ(codes.out, (qr / "kestrivane-transfer-1-of-1.png").string() + "\n");
    // A PNG file starts with the byte 0x89 followed by the letters PNG, so the comparison begins
    // at index 1.
    EXPECT_EQ(slurp(qr / "kestrivane-transfer-1-of-1.png").substr(1, 3), "PNG");
    EXPECT_EQ(modeOf(qr / "kestrivane-transfer-1-of-1.png"), 0600u);
    // The image from the first run is still there, so the same command without --force has to
    // fail.
    EXPECT_EQ(run({"export", "--format", "migration", "--qr", qr.string()}).exitCode, 1);
}

TEST_F(TransferCommandTest, PasswordsAreAskedOnTheTerminalWithoutEcho) {
    ASSERT_EQ(run({"import", fixture("uris.txt")}).exitCode, 0);
    const std::string file = (home_ / "backup.json").string();
    // The second prompt is answered with another password, which has to end the export before the
    // file is created.
    const ProgramRun differing = runOnTerminal(
        {"export", "--format", "aegis", "--output", file},
        {{"Password for the export: ", "first secret"}, {"The same password again: ", "second secret"}});
    EXPECT_EQ(differing.exitCode, 1);
    EXPECT_NE(differing.out.find("The two passwords differ; nothing was written."), std::string::npos);
    EXPECT_FALSE(fs::exists(file));

    // Uses the same path again without --force, which works only because the differing passwords
    // left no file behind.
    const ProgramRun exported = runOnTerminal(
        {"export", "--format", "aegis", "--output", file},
        {{"Password for the export: ", "typed secret"}, {"The same password again: ", "typed secret"}});
    EXPECT_EQ(exported.exitCode, 0) << exported.out;
    // A new terminal echoes what is typed, and the echo would be read back as output. The password
    // can be missing here only if the program switched echo off before reading it.
    EXPECT_EQ(exported.out.find("typed secret"), std::string::npos) << "the password was echoed";
    EXPECT_EQ(exported.out.find("not encrypted"), std::string::npos);

    const fs::path other = home_ / "other";
    // The prompt names the file, so the expected text is built from the same path that is passed
    // as the argument.
    const ProgramRun imported =
        runOnTerminal({"import", file}, {{"Password of " + file + ": ", "typed secret"}}, other);
    EXPECT_EQ(imported.exitCode, 0) << imported.out;
    EXPECT_NE(imported.out.find("Aegis vault (encrypted): 8 imported"), std::string::npos) << imported.out;
    EXPECT_EQ(imported.out.find("typed secret"), std::string::npos);
    EXPECT_EQ(listed(other).size(), 8u);
}

TEST_F(TransferCommandTest, ImportIntoTheSecretServiceAndItsLockedKeyring) {
    // This test needs a running Secret Service and fails without one.
    ASSERT_TRUE(::kestrivane::testing::secretServiceRuns());
    // run() reads this member, so the listings and imports that follow use the Secret Service and
    // not the file keychain.
    keychain_ = "secret-service";
    // The keyring is shared and may already hold tokens, so the checks below count from this
    // number and not from zero.
    const std::size_t before = listed().size();
    {
        ::kestrivane::testing::LockedKeyring locked;
        // Checks that the lock took hold, as the refusal would otherwise prove nothing. The inner
        // block ends the locked object's life before listed() runs again and needs to read the
        // keyring.
        ASSERT_TRUE(locked.locked());
        const ProgramRun refused = run({"import", fixture("uris.txt")});
        EXPECT_EQ(refused.exitCode, 1);
        // Only the beginning is compared, so the program may add more lines after this message.
        EXPECT_EQ(refused.err.rfind("Keychain operation failed with status -25308.\n", 0), 0u) << refused.err;
        EXPECT_EQ(refused.out, "");
    }
    EXPECT_EQ(listed().size(), before) << "nothing was imported while the keyring was locked";

    const ProgramRun imported = run({"import", fixture("uris.txt"), "--json"});
    EXPECT_EQ(imported.exitCode, 0) << imported.err;
    const nlohmann::json report = nlohmann::json::parse(imported.out);
    // Some of the eight tokens may be in the shared keyring already, so just the sum is fixed: 5
    // imported would go with 3 already there.
    EXPECT_EQ(report["imported"].get<std::size_t>() + report["already_in_vault"].get<std::size_t>(), 8u);
    EXPECT_EQ(listed().size(), before + report["imported"].get<std::size_t>());
    for (const auto& id : report["ids"]) // the shared test keyring is left as it was
        EXPECT_EQ(run({"delete", id.get<std::string>()}).exitCode, 0);
    EXPECT_EQ(listed().size(), before);
}

TEST_F(TransferCommandTest, AddTakesATransferCode) {
    const std::string migration = slurp(fixture("migration.txt"));
    // Takes the first line of the fixture, which is one transfer code with three of its six
    // tokens.
    const ProgramRun added = run({"add", migration.substr(0, migration.find('\n'))});
    EXPECT_EQ(added.exitCode, 0) << added.err;
    EXPECT_EQ(std::count(added.out.begin(), added.out.end(), '\n'), 3)
        << "one id for each of its three tokens";
    EXPECT_EQ(listed().size(), 3u);
    // Adding the same code again finds nothing new, which add treats as a failure: exit code 1,
    // with the counts on standard error.
    const ProgramRun again = run({"add", migration.substr(0, migration.find('\n'))});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_EQ(again.err, "0 imported, 3 already in the vault, 0 refused.\n");
}

} // namespace
} // namespace kestrivane::transfer
