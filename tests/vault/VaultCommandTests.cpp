// kestrivane-auth's vault commands, run as a user runs them: the built program in a child
// process, over the file keychain in a private directory or the test keyring.

#include "VaultCommandFixture.h"
#include "support/keyring/TestKeyring.h"
#include "text/HostileTexts.h"
#include "text/PercentEncoding.h"

#include <pty.h>
#include <sys/stat.h>

namespace kestrivane::vault {
namespace {

using namespace testing;

// Zeta is added first and Alpha second, so finding Alpha at index 0 shows that the list is sorted
// and not kept in the order of adding.
TEST_F(VaultCommandTest, AddedTokensAreListedInDisplayOrderWithCodes) {
    // The spaces and line break around the URI, as a paste may bring them, must neither fail the
    // add nor end up in the issuer.
    std::string totp = add("  otpauth://totp/Zeta:alice?secret=" + rfcSecret + "&digits=8&issuer=Zeta \n");
    std::string hotp = add("otpauth://hotp/Alpha:bob?secret=" + rfcSecret + "&counter=1&issuer=Alpha");
    // Nine digits inside a URI are a failure of the form, with exit code 1; the same number given
    // as --digits is a usage error, with exit code 2.
    ProgramRun refused = run({"add", "otpauth://totp/Mu?secret=" + rfcSecret + "&digits=9&issuer=Mu"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "Only 6, 7, and 8 digit OTP codes are supported.\n");

    auto tokens = list();
    ASSERT_EQ(tokens.size(), 2u) << "the form refused the nine-digit token";
    EXPECT_EQ(tokens[0]["id"], hotp);
    EXPECT_EQ(tokens[0]["kind"], "hotp");
    // Both tokens share a secret, and second 59 is step 59 / 30 = 1 for the time-based one, so
    // both codes come from counter 1: the six-digit code 287082 is the end of the eight-digit
    // 94287082.
    EXPECT_EQ(tokens[0]["code"], "287082"); // RFC 4226, counter 1
    EXPECT_EQ(tokens[0]["seconds_remaining"], 0);
    EXPECT_EQ(tokens[1]["id"], totp);
    EXPECT_EQ(tokens[1]["code"], "94287082"); // RFC 6238, 59 seconds
    // Step 1 ends at second 60, so 60 - 59 = 1 second is left. A counter-based code does not
    // expire with time and reports 0 above.
    EXPECT_EQ(tokens[1]["seconds_remaining"], 1);
    EXPECT_EQ(tokens[1]["issuer"], "Zeta");
    EXPECT_EQ(tokens[1]["account"], "alice");
    EXPECT_EQ(tokens[1]["display_issuer"], "Zeta");
    EXPECT_EQ(tokens[1]["display_account"], "alice");
    EXPECT_EQ(tokens[1]["algorithm"], "SHA1");
    EXPECT_EQ(tokens[1]["digits"], 8);
    EXPECT_EQ(tokens[1]["period"], 30);
    EXPECT_EQ(tokens[1]["counter"], 0);
    // The twelve members are the ones checked here and on the first token; one more, such as the
    // secret, would break this count.
    EXPECT_EQ(tokens[1].size(), 12u);

    // The plain list has the same order and codes as the JSON. Its second column depends on the
    // kind: the counter for a counter-based token, the seconds left for a time-based one.
    ProgramRun text = run({"list", "--at", "59"});
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_EQ(text.out,
              "287082\tcounter 1\tAlpha\tbob\t" + hotp + "\n94287082\t1s\tZeta\talice\t" + totp + "\n");
    EXPECT_EQ(text.out.find(rfcSecret), std::string::npos) << "secrets are never printed";
}

TEST_F(VaultCommandTest, ManualEntryIsTheFormsAndReadsTheSecretFromStandardInput) {
    // The "-" after --secret takes the secret from standard input. It comes in lower case, in
    // groups of four and with a line break at the end, and must still be accepted as Base32.
    ProgramRun added = run({"add", "--secret", "-", "--issuer", " Manual ", "--algorithm", "SHA256",
                            "--digits", "7", "--period", "60"},
                           "gezd gnbv gy3t qojq gezd gnbv gy3t qojq\n");
    ASSERT_EQ(added.exitCode, 0) << added.err;
    auto tokens = list();
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0]["kind"], "totp");
    EXPECT_EQ(tokens[0]["issuer"], "Manual");
    EXPECT_EQ(tokens[0]["display_account"], "Account");
    EXPECT_EQ(tokens[0]["algorithm"], "SHA256");
    EXPECT_EQ(tokens[0]["digits"], 7);
    EXPECT_EQ(tokens[0]["period"], 60);
    EXPECT_EQ(tokens[0]["counter"], 0);
    // The code is a JSON string, so a leading zero would still count towards the seven characters.
    // Only the length is checked here, not the value.
    EXPECT_EQ(tokens[0]["code"].get<std::string>().size(), 7u);
}

// Exit code 2 means the command line itself is wrong; 1 means it was understood but the form or
// the vault refused it. An id that is malformed gives 2, one that is well formed but unknown gives
// 1.
TEST_F(VaultCommandTest, UsageErrorsExitTwoAndFailuresExitOne) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int exitCode;
        const char* message; // the start of standard error
    };
    // The numeric rows separate near misses. 17 lies between 15 and 90 but is no multiple of 5,
    // and 95 is a multiple of 5 but too large. Twenty nines exceed the largest 64-bit number,
    // 18446744073709551615, and must still be called out of range, not "not a number". Unwanted
    // arguments are named by position: after add, --key=... is the third.
    const Case cases[] = {
        {"digits out of range",
         {"add", "--secret", "JBSWY3DP", "--digits", "9"},
         2,
         "kestrivane-auth add: --digits"},
        {"period off its steps",
         {"add", "--secret", "JBSWY3DP", "--period", "17"},
         2,
         "kestrivane-auth add: --period"},
        {"unknown algorithm",
         {"add", "--secret", "JBSWY3DP", "--algorithm", "md5"},
         2,
         "kestrivane-auth add: --algorithm must be SHA1, SHA256 or SHA512 (in any case)\n"},
        {"digits not a number",
         {"add", "--secret", "JBSWY3DP", "--digits", "seven"},
         2,
         "kestrivane-auth add: --digits must be a whole number from 6 to 8\n"},
        {"digits past 64 bits",
         {"add", "--secret", "JBSWY3DP", "--digits", "99999999999999999999"},
         2,
         "kestrivane-auth add: --digits is out of range: it must be from 6 to 8\n"},
        {"period out of range",
         {"add", "--secret", "JBSWY3DP", "--period", "95"},
         2,
         "kestrivane-auth add: --period is out of range: it must be from 15 to 90 in steps of 5\n"},
        {"secret given as an unknown option",
         {"add", "--secret", "JBSWY3DP", "--key=" + rfcSecret},
         2,
         "kestrivane-auth add: the third argument is an unknown option\n"},
        {"two URIs",
         {"add", "otpauth://totp/x?secret=" + rfcSecret, "otpauth://totp/y?secret=" + rfcSecret},
         2,
         "kestrivane-auth add: unexpected second URI\n"},
        {"list with an argument", {"list", rfcSecret}, 2, "kestrivane-auth list: unexpected first argument\n"},
        {"URI and secret",
         {"add", "otpauth://totp/x?secret=A", "--secret", "A"},
         2,
         "kestrivane-auth add: give"},
        {"only spaces", {"add", "--secret", "   "}, 2, "kestrivane-auth add: --secret is empty"},
        {"malformed id", {"delete", "42"}, 2, "kestrivane-auth delete: ID must be"},
        {"invalid URI", {"add", "hello"}, 1, "Enter a valid otpauth:// URI.\n"},
        {"invalid secret", {"add", "--secret", "JBSW\tY3DP"}, 1, "Invalid Base32 character: U+0009\n"},
        {"invalid secret from standard input",
         {"add", "--secret", "-"},
         1,
         "Invalid Base32 character: U+000DU+000A\n"},
        {"unknown id",
         {"delete", "0F8E3C1A-5B2D-4E7F-9A6B-1C2D3E4F5A6B"},
         1,
         "No token has the id 0F8E3C1A-5B2D-4E7F-9A6B-1C2D3E4F5A6B.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets the same standard input, but it matters only to the one with "--secret
        // -". The CR LF in the middle of that text is reported as one character with two code
        // points, hence U+000DU+000A.
        ProgramRun failed = run(c.arguments, "JBSW\r\nY3DP\n");
        EXPECT_EQ(failed.exitCode, c.exitCode);
        EXPECT_TRUE(failed.err.starts_with(c.message)) << failed.err;
        // Three cases carry this secret in a misplaced argument: the unknown option, the two URIs
        // and the list argument. Echoing the argument would put the secret on the terminal or in a
        // log.
        EXPECT_EQ(failed.err.find(rfcSecret), std::string::npos) << "no message quotes an argument";
        EXPECT_EQ(failed.out, "");
    }
    EXPECT_TRUE(list().empty()) << "nothing was added";
}

TEST_F(VaultCommandTest, AlgorithmInAnyCase) {
    // The spelling given also serves as the issuer, which is stored as typed. That ties each
    // listed token back to its input, while the algorithm must come out in upper case.
    for (const auto& [given, stored] : std::vector<std::pair<std::string, std::string>>{
             {"sha256", "SHA256"}, {"Sha512", "SHA512"}, {"sHA1", "SHA1"}}) {
        ProgramRun added = run({"add", "--secret", rfcSecret, "--issuer", given, "--algorithm", given});
        EXPECT_EQ(added.exitCode, 0) << given << ": " << added.err;
    }
    // Keyed by issuer, so the check does not depend on the order of the list.
    std::map<std::string, std::string> algorithms;
    for (const auto& token : list())
        algorithms[token["issuer"]] = token["algorithm"];
    EXPECT_EQ(algorithms, (std::map<std::string, std::string>{{"sha256", "SHA256"}, {"Sha512", "SHA512"}, {"sHA1", "SHA1"}}));
}

// With no tokens, the plain list keeps standard output empty and puts its notice on standard
// error, so a script reading the rows sees none. The JSON list prints an empty array and needs no
// notice.
TEST_F(VaultCommandTest, PlainListMarksEmptyLabelsAndAnEmptyVault) {
    ProgramRun empty = run({"list", "--at", "59"});
    EXPECT_EQ(empty.exitCode, 0);
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(empty.err, "No tokens yet.\n");
    ProgramRun emptyJson = run({"list", "--json"});
    EXPECT_EQ(emptyJson.out, "[]\n");
    EXPECT_EQ(emptyJson.err, "");

    // The label is empty and there is no issuer parameter, so both names are missing. The listed
    // code is the one for the stored counter itself, 7; listing does not advance it.
    std::string unnamed = add("otpauth://hotp/?secret=" + rfcSecret + "&counter=7");
    ProgramRun text = run({"list", "--at", "59"});
    EXPECT_EQ(text.out, "162583\tcounter 7\t(no issuer)\t(no account)\t" + unnamed + "\n"); // RFC 4226, counter 7
    EXPECT_EQ(text.err, "");
    auto tokens = list();
    // The two formats differ on purpose in what they show for a missing name: the plain list says
    // that it is missing, while the JSON display members carry a substitute.
    EXPECT_EQ(tokens[0]["display_issuer"], "Token") << "JSON keeps the app's stand-ins";
    EXPECT_EQ(tokens[0]["display_account"], "Account");
}

// Every hostile text as issuer and account: the plain list shows it escaped, one row per token
// and five columns per row; the JSON list gives it back exactly.
TEST_F(VaultCommandTest, HostileLabelsCannotRewriteTheList) {
    // Maps each new id to the text behind it. The pointers are used after the loop that fills the
    // map, so hostileTexts() has to refer to a list that outlives that loop.
    std::map<std::string, const ::kestrivane::testsupport::HostileText*> byId;
    for (const auto& text : ::kestrivane::testsupport::hostileTexts()) {
        // Percent-encoding keeps a character such as & or # in a text from ending the label or
        // parameter early. The letters around each text keep it away from the ends, where trimming
        // could remove it, and differ between issuer and account so that a swap would show.
        const std::string uri = "otpauth://totp/" + ::kestrivane::testsupport::percentEncoded("B" + text.raw + "Y") +
                                "?secret=" + rfcSecret + "&issuer=" +
                                ::kestrivane::testsupport::percentEncoded("A" + text.raw + "Z");
        byId[add(uri)] = &text;
    }
    ProgramRun plain = run({"list", "--at", "59"});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    std::istringstream rows(plain.out);
    std::string row;
    std::size_t count = 0;
    // A line break that got through unescaped would start an extra row here, and a tab would add a
    // column. Either one fails the checks on the column count or the id.
    while (std::getline(rows, row)) {
        ++count;
        std::vector<std::string> columns;
        std::istringstream cells(row);
        for (std::string cell; std::getline(cells, cell, '\t');)
            columns.push_back(cell);
        ASSERT_EQ(columns.size(), 5u) << row;
        // This has to come before the lookup below: operator[] would add a null pointer for an
        // unknown id, and the next line dereferences it.
        ASSERT_TRUE(byId.contains(columns[4])) << row;
        const auto& text = *byId[columns[4]];
        EXPECT_EQ(columns[0], "287082") << text.name; // RFC 6238 at 59 seconds, six digits
        EXPECT_EQ(columns[1], "1s") << text.name;
        EXPECT_EQ(columns[2], "A" + text.shown + "Z") << text.name;
        EXPECT_EQ(columns[3], "B" + text.shown + "Y") << text.name;
    }
    // The loop checks only rows that are there; the count also catches a token whose row is
    // missing.
    EXPECT_EQ(count, byId.size());

    ProgramRun json = run({"list", "--at", "59", "--json"});
    for (const auto& token : nlohmann::json::parse(json.out)) {
        // Parsing undoes the JSON escapes, so the comparison is with the raw text, not the shown
        // one. at() throws on an id that was not added.
        const auto& text = *byId.at(token["id"]);
        EXPECT_EQ(token["issuer"], "A" + text.raw + "Z") << text.name;
        EXPECT_EQ(token["account"], "B" + text.raw + "Y") << text.name;
    }
    // A text whose raw and shown forms are equal is printed unchanged and would be found, so only
    // those that need escaping are searched for in the raw output.
    for (const auto& text : ::kestrivane::testsupport::hostileTexts())
        if (text.raw != text.shown) {
            EXPECT_EQ(json.out.find(text.raw), std::string::npos) << text.name << " is escaped in JSON too";
            EXPECT_EQ(plain.out.find(text.raw), std::string::npos) << text.name;
        }
}

// A recovery item is printed as stored when redirected; on a terminal its labels cannot act on
// it: every hostile character is a JSON escape, and the text is still the same JSON value.
TEST_F(VaultCommandTest, RecoveryItemOnATerminalCannotActOnIt) {
    add("otpauth://totp/Stored?secret=" + rfcSecret);
    // The item is built by hand because the JSON list does not give out secrets. The one stored
    // token lends its id to each record; the labels are what differ.
    nlohmann::json setAside = nlohmann::json::array();
    for (const auto& text : ::kestrivane::testsupport::hostileTexts()) {
        nlohmann::json record = list()[0];
        setAside.push_back({{"id", record["id"]}, {"kind", "totp"}, {"issuer", "A" + text.raw + "Z"},
                            {"account", "B" + text.raw + "Y"}, {"secretBase32", rfcSecret}, {"algorithm", "SHA1"},
                            {"digits", 6}, {"period", 30}, {"counter", 0}, {"createdAt", 0}});
    }
    // dump() writes one line and leaves characters outside ASCII as they are, so the stored text
    // really holds them raw. It throws on invalid UTF-8, so the hostile texts must be valid.
    const std::string stored = setAside.dump();
    // The add above has already made the keychain directory, which an ofstream would not create.
    // The end of the file name, before .item, is the name that recover is given below.
    const fs::path recovery = home_ / "keychain" / "genp_com.kestrivane.authenticator.tokens_vault.recovered.1.item";
    std::ofstream(recovery, std::ios::binary) << stored;
    ::chmod(recovery.c_str(), 0600);

    ProgramRun redirected = run({"recover", "vault.recovered.1", "--print"});
    EXPECT_EQ(redirected.exitCode, 0) << redirected.err;
    // Redirected output is the stored bytes and one line break, with no escaping and no warning
    // mixed in.
    EXPECT_EQ(redirected.out, stored + "\n");

    // The same on a terminal of its own.
    int terminal = -1;
    // forkpty makes a new terminal the child's standard input, output and error, so the program
    // finds itself on a terminal even when the tests run without one.
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Plain setenv is enough here, unlike in start(): this test leaves environment_ with the
        // two values from SetUp, and neither is empty.
        for (const auto& [name, value] : environment_)
            ::setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv{const_cast<char*>(KESTRIVANE_AUTH_PROGRAM), const_cast<char*>("recover"),
                                const_cast<char*>("vault.recovered.1"), const_cast<char*>("--print"), nullptr};
        ::execve(KESTRIVANE_AUTH_PROGRAM, argv.data(), environ);
        ::_exit(127);
    }
    std::string screen;
    char buffer[4096];
    // The screen is read to its end before waitpid, because a terminal buffers little and the
    // child would block on a full one while the parent waited for it. On Linux the read fails once
    // the child's side is closed, so a negative result ends the loop as zero does.
    for (ssize_t n; (n = ::read(terminal, buffer, sizeof buffer)) > 0;)
        screen.append(buffer, static_cast<std::size_t>(n));
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(terminal);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen;
    // The terminal turns each line break into CR LF, so the JSON line arrives with a CR that must
    // go before the searches below. The warning shares the same screen, which is why only the
    // first line is parsed.
    const std::string firstLine = screen.substr(0, screen.find('\n'));
    const std::string json = firstLine.ends_with('\r') ? firstLine.substr(0, firstLine.size() - 1) : firstLine;
    // Equal values show that the added escapes lose nothing: what is copied from the screen can
    // still be used as the item.
    EXPECT_EQ(nlohmann::json::parse(json), setAside);
    for (const auto& text : ::kestrivane::testsupport::hostileTexts())
        if (text.raw != text.shown)
            EXPECT_EQ(json.find(text.raw), std::string::npos) << text.name;
    EXPECT_NE(screen.find("This text holds the secrets of the tokens in it."), std::string::npos) << screen;
}

// next raises the counter first and then prints the code for the new value, so a token added with
// counter 5 prints the code for 6.
TEST_F(VaultCommandTest, NextAdvancesCounterBasedTokensOnly) {
    std::string hotp = add("otpauth://hotp/Counter?secret=" + rfcSecret + "&counter=5");
    std::string totp = add("otpauth://totp/Time?secret=" + rfcSecret);
    // This counter is 2^64 - 1, the largest 64-bit value. One more would wrap to 0 and repeat old
    // codes, so next must refuse.
    std::string full = add("otpauth://hotp/Full?secret=" + rfcSecret + "&counter=18446744073709551615");

    ProgramRun advanced = run({"next", hotp});
    EXPECT_EQ(advanced.exitCode, 0) << advanced.err;
    EXPECT_EQ(advanced.out, "287922\n"); // RFC 4226, counter 6

    ProgramRun timeBased = run({"next", totp});
    EXPECT_EQ(timeBased.exitCode, 1);
    EXPECT_EQ(timeBased.err,
              "The token " + totp + " is time-based; only counter-based tokens can be advanced.\n");

    ProgramRun atMaximum = run({"next", full});
    EXPECT_EQ(atMaximum.exitCode, 1);
    EXPECT_EQ(atMaximum.err, "The counter of this token is at its largest value and cannot be advanced.\n");

    // Reads the vault again in a new process, so the counters checked are the saved ones. Only the
    // first token may have moved.
    std::map<std::string, nlohmann::json> byId;
    for (const auto& token : list())
        byId[token["id"]] = token;
    EXPECT_EQ(byId[hotp]["counter"], 6);
    EXPECT_EQ(byId[totp]["counter"], 0);
    // Read as an unsigned 64-bit number, because the value does not fit a signed one.
    EXPECT_EQ(byId[full]["counter"].get<std::uint64_t>(), 18446744073709551615u);
}

// A stored counter-based token that makes no code (written by hand here; the form never saves
// one): next fails with the generator's message and leaves the counter as it was.
TEST_F(VaultCommandTest, NextOnATokenThatMakesNoCodeFailsAndKeepsTheCounter) {
    std::string id = add("otpauth://hotp/Broken?secret=" + rfcSecret + "&counter=5");
    // The vault is one item file holding a JSON array. The loop keeps the last .item it meets, so
    // it relies on there being just one after the add.
    fs::path item;
    for (const auto& entry : fs::directory_iterator(home_ / "keychain"))
        if (entry.path().extension() == ".item")
            item = entry.path();
    struct Row {
        const char* name;
        const char* member;
        nlohmann::json value;
        std::string message;
    };
    // Each row damages one member in its own way: a length that is not supported, a character
    // outside Base32, and padding with no data in front of it.
    const Row rows[] = {
        {"code length", "digits", 9, "Only 6, 7, and 8 digit OTP codes are supported.\n"},
        {"secret not Base32", "secretBase32", "GEZD\tGNBV", "Invalid Base32 character: U+0009\n"},
        {"empty secret", "secretBase32", "=", "The token secret is not valid Base32.\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        nlohmann::json stored = nlohmann::json::parse(slurp(item));
        // Both members are put back first, so the damage of one row does not reach the next.
        // Without this, the nine digits of the first row would still be there for the second and
        // could hide its message.
        stored[0]["digits"] = 6;
        stored[0]["secretBase32"] = rfcSecret;
        stored[0][row.member] = row.value;
        std::ofstream(item, std::ios::binary | std::ios::trunc) << stored.dump();

        ProgramRun advanced = run({"next", id});
        EXPECT_EQ(advanced.exitCode, 1);
        EXPECT_EQ(advanced.out, "");
        EXPECT_EQ(advanced.err, row.message);
        // list() also expects exit code 0, so a token that makes no code must not stop the list
        // from being read.
        EXPECT_EQ(list()[0]["counter"], 5);
    }
}

// Two tokens are stored so that deleting the wrong one, or both, would show.
TEST_F(VaultCommandTest, DeleteRemovesTheToken) {
    std::string kept = add("otpauth://totp/Kept?secret=" + rfcSecret);
    std::string gone = add("otpauth://totp/Gone?secret=" + rfcSecret);
    ProgramRun deleted = run({"delete", gone});
    EXPECT_EQ(deleted.exitCode, 0) << deleted.err;
    auto tokens = list();
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0]["id"], kept);
}

TEST_F(VaultCommandTest, EditChangesIssuerAndAccountOnly) {
    const std::string first = add("otpauth://hotp/Alpha:a%40example.com?secret=" + rfcSecret + "&counter=5");
    const std::string edited = add("otpauth://totp/Beta:b%40example.com?secret=" + rfcSecret + "&digits=8");
    const std::string last = add("otpauth://totp/Gamma:c%40example.com?secret=" + rfcSecret);
    // The issuers come from the part of each label before the colon and sort as Alpha, Beta,
    // Gamma, so index 1 is the token to be edited and 0 and 2 are its neighbours.
    const nlohmann::json before = list();

    struct Case {
        std::string name;
        std::vector<std::string> options;
        std::string issuer;
        std::string account;
    };
    // The rows build on each other: "account only" expects the Zeta that the first row left
    // behind. An option given with an empty value clears the name, which is not the same as
    // leaving the option out.
    const std::vector<Case> cases{
        {"issuer only", {"--issuer", "Zeta"}, "Zeta", "b@example.com"},
        {"account only", {"--account", "new@example.com"}, "Zeta", "new@example.com"},
        {"both, trimmed", {"--issuer", "  Eta ", "--account", " x "}, "Eta", "x"},
        {"emptied", {"--issuer", "", "--account", ""}, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments{"edit", edited};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        ProgramRun run_ = run(arguments);
        EXPECT_EQ(run_.exitCode, 0) << run_.err;
        EXPECT_EQ(run_.out, "");
        // The listing sorts by issuer as every load does; the stored order is the store tests'.
        std::map<std::string, nlohmann::json> after;
        // Looked up by id because an edit can move the token: as Zeta it sorts after Gamma and is
        // no longer at index 1.
        for (const auto& token : list())
            after[token["id"]] = token;
        ASSERT_EQ(after.size(), 3u);
        // Whole records can be compared, code and remaining seconds included, because list() uses
        // the same fixed time on each call.
        EXPECT_EQ(after[first], before[0]);
        EXPECT_EQ(after[last], before[2]);
        EXPECT_EQ(after[edited]["issuer"], c.issuer);
        EXPECT_EQ(after[edited]["account"], c.account);
        // The secret is not listed, so the unchanged code stands in for it: another secret would
        // almost surely give another eight-digit code.
        for (const char* kept : {"kind", "algorithm", "digits", "period", "counter", "code"})
            EXPECT_EQ(after[edited][kept], before[1][kept]) << kept;
    }
}

TEST_F(VaultCommandTest, EditRefusesWhatItCannotDo) {
    const std::string id = add("otpauth://totp/Kept:k?secret=" + rfcSecret);
    const nlohmann::json before = list();
    // The same split of exit codes as for the other commands: only the well-formed but unknown id
    // gives 1. Rows with just the command prefix leave the rest of the wording open. --secret is
    // refused because edit changes names only.
    const struct {
        std::string name;
        std::vector<std::string> arguments;
        int exitCode;
        std::string message;
    } cases[] = {
        {"nothing to change", {"edit", id}, 2, "kestrivane-auth edit: give --issuer, --account or both"},
        {"no id", {"edit", "--issuer", "X"}, 2, "kestrivane-auth edit:"},
        {"malformed id", {"edit", "42", "--issuer", "X"}, 2, "kestrivane-auth edit: ID must be"},
        {"unknown id",
         {"edit", "0F8E3C1A-5B2D-4E7F-9A6B-1C2D3E4F5A6B", "--issuer", "X"},
         1,
         "No token has the id 0F8E3C1A-5B2D-4E7F-9A6B-1C2D3E4F5A6B.\n"},
        {"unknown option", {"edit", id, "--secret", "JBSWY3DP"}, 2, "kestrivane-auth edit:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun failed = run(c.arguments);
        EXPECT_EQ(failed.exitCode, c.exitCode);
        EXPECT_TRUE(failed.err.starts_with(c.message)) << failed.err;
    }
    // Comparing the full list also catches a refused command that changed something before it
    // failed.
    EXPECT_EQ(list(), before) << "nothing changed";
}

TEST_F(VaultCommandTest, UnreadableVaultFailsEveryCommandAndIsLeftAsItIs) {
    add("otpauth://totp/Stored?secret=" + rfcSecret);
    fs::path item;
    for (const auto& entry : fs::directory_iterator(home_ / "keychain"))
        if (entry.path().extension() == ".item")
            item = entry.path();
    // This is valid JSON in the right outer shape, an array with one object, but the object has
    // none of a token's members. The failure is therefore in reading the token, not in parsing the
    // text.
    std::ofstream(item, std::ios::binary | std::ios::trunc) << "[{\"broken\":true}]";

    ProgramRun listed = run({"list"});
    EXPECT_EQ(listed.exitCode, 1);
    // The wording is left open here; the commands below must then give exactly the same message.
    EXPECT_FALSE(listed.err.empty());
    EXPECT_EQ(listed.out, "");
    ProgramRun added = run({"add", "otpauth://totp/New?secret=" + rfcSecret});
    EXPECT_EQ(added.exitCode, 1);
    EXPECT_EQ(added.err, listed.err) << "the load's message";
    // No token has this id, yet the message is the load's and not the one for an unknown id, so
    // the vault is read before the id is looked up.
    ProgramRun edited = run({"edit", "0F8E3C1A-5B2D-4E7F-9A6B-1C2D3E4F5A6B", "--issuer", "X"});
    EXPECT_EQ(edited.exitCode, 1);
    EXPECT_EQ(edited.err, listed.err);
    // An add that took the unreadable list for an empty one would have replaced it with just the
    // new token.
    EXPECT_EQ(slurp(item), "[{\"broken\":true}]") << "no command writes over a list it could not read";
}

TEST_F(VaultCommandTest, BackendChoiceFromTheEnvironment) {
    // An unknown value is refused and does not fall back to a default, so a misspelt setting
    // cannot send tokens to another place unnoticed.
    environment_["KESTRIVANE_KEYCHAIN"] = "wallet";
    ProgramRun refused = run({"list"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "KESTRIVANE_KEYCHAIN must be auto, secret-service or file.\n");

    // auto without a Secret Service: files, and one line saying so.
    environment_["KESTRIVANE_KEYCHAIN"] = "auto";
    // The session bus is left as it is; the program is only told to look for a service name that
    // nobody owns.
    environment_["SECRET_SERVICE_BUS_NAME"] = ::kestrivane::testing::absentBusName();
    ProgramRun fallback = run({"add", "otpauth://totp/Files?secret=" + rfcSecret});
    EXPECT_EQ(fallback.exitCode, 0) << fallback.err;
    // The notice goes to standard error and the exit code stays 0, so standard output still holds
    // only the command's result.
    EXPECT_EQ(fallback.err, "No Secret Service answered; tokens are kept in files under " +
                                (home_ / "keychain").string() + ".\n");
    // Empty means that start() removes the variable, so the runs below look for the usual name
    // again.
    environment_["SECRET_SERVICE_BUS_NAME"] = "";

    // No session bus at all: the same.
    environment_["DBUS_SESSION_BUS_ADDRESS"] = "";
    // The display goes as well, because D-Bus can use one to start a session bus by itself.
    environment_["DISPLAY"] = "";
    ProgramRun noBus = run({"list", "--json"});
    EXPECT_EQ(noBus.exitCode, 0) << noBus.err;
    EXPECT_EQ(noBus.err, fallback.err);
    // The token added in the first fallback is found again, so both ways of missing the service
    // lead to the same files. The notice does not disturb the JSON.
    EXPECT_EQ(nlohmann::json::parse(noBus.out).size(), 1u);

    // The surroundings are the same as in the run above, but a backend chosen by name must fail
    // where auto falls back to files.
    environment_["KESTRIVANE_KEYCHAIN"] = "secret-service";
    ProgramRun explicitChoice = run({"list"});
    EXPECT_EQ(explicitChoice.exitCode, 1);
    EXPECT_EQ(explicitChoice.err,
              "Keychain operation failed with status -25291.\n"
              "No Secret Service answered on the session bus. Start the desktop's keyring (for "
              "example gnome-keyring-daemon), or keep the tokens in a file with "
              "KESTRIVANE_KEYCHAIN=file.\n");
}

TEST_F(VaultCommandTest, SecretServiceBackendAndItsLockedKeyring) {
    // Everything below needs a running service, so the test stops here without one.
    ASSERT_TRUE(::kestrivane::testing::secretServiceRuns());
    environment_["KESTRIVANE_KEYCHAIN"] = "secret-service";
    // The keyring is not in the home directory that TearDown deletes and may already hold tokens.
    // The test therefore compares counts with this starting value and deletes its own token at the
    // end.
    std::size_t before = list().size();
    std::string id = add("otpauth://totp/Keyring?secret=" + rfcSecret);
    EXPECT_EQ(list().size(), before + 1);
    {
        ::kestrivane::testing::LockedKeyring locked;
        // The keyring is locked only within this block; the unlock after it succeeds at once.
        ASSERT_TRUE(locked.locked());
        ProgramRun listed = run({"list"});
        EXPECT_EQ(listed.exitCode, 1);
        EXPECT_EQ(listed.err,
                  "Keychain operation failed with status -25308.\n"
                  "The keyring is locked. Unlock it with \"Unlock\" on the app's Codes tab, with "
                  "\"kestrivane-auth unlock\" or with your desktop's keyring manager, then try again.\n");
        // This delete must fail without touching the token; the one after the block succeeds only
        // because the token is still there.
        ProgramRun deleted = run({"delete", id});
        EXPECT_EQ(deleted.exitCode, 1);
        // No display here, so the keyring's prompt cannot be shown: it stays locked, and says so.
        ProgramRun unlock = run({"unlock"});
        EXPECT_EQ(unlock.exitCode, 1);
        EXPECT_EQ(unlock.err,
                  "The keyring is still locked: its unlock prompt was dismissed or could not be shown.\n");
    }
    // Unlocking a keyring that is already open counts as success, so a script can call it without
    // checking first.
    ProgramRun unlocked = run({"unlock"});
    EXPECT_EQ(unlocked.exitCode, 0) << "already unlocked: " << unlocked.err;
    ProgramRun deleted = run({"delete", id});
    EXPECT_EQ(deleted.exitCode, 0) << deleted.err;
    EXPECT_EQ(list().size(), before);
}

} // namespace
} // namespace kestrivane::vault
