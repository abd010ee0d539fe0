/*
 * Gives each test a fresh home directory, runs the program in it and collects what came back.
 * SetUp picks a random directory and names it in environment_; TearDown deletes it with whatever
 * the runs left there. start() writes standard input to a file, forks and points the child's three
 * streams at files; finish() waits and reads the output files into a ProgramRun. run() does both
 * in turn, and list() and add() build on it. A change a test makes to environment_ takes effect
 * from the next start() on.
 */
#pragma once

// kestrivane-auth run as a user runs it: the built program in a child process, over the file
// keychain in a private directory or the test keyring.

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kestrivane::vault::testing {

namespace fs = std::filesystem;

struct ProgramRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

inline std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class VaultCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device device;
        home_ = fs::temp_directory_path() /
                ("kestrivane-cli-" + std::to_string(device()) + std::to_string(device()));
        fs::create_directories(home_);
        environment_["KESTRIVANE_HOME"] = home_.string();
        environment_["KESTRIVANE_KEYCHAIN"] = "file";
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(home_, ec);
    }

    // Runs kestrivane-auth with the arguments, the test's environment on top of this process's,
    // and `input` on standard input.
    ProgramRun run(std::vector<std::string> arguments, const std::string& input = "") {
        return finish(start(std::move(arguments), input));
    }

    // A run started and not yet waited for: several run at once.
    struct Started {
        pid_t pid = -1;
        fs::path out, err;
    };
    Started start(std::vector<std::string> arguments, const std::string& input = "") {
        // The number keeps overlapping runs apart: the first uses stdin.0, stdout.0 and stderr.0,
        // the second stdin.1 and so on.
        const std::string n = std::to_string(started_++);
        fs::path in = home_ / ("stdin." + n), out = home_ / ("stdout." + n), err = home_ / ("stderr." + n);
        // The temporary stream closes at the end of this statement, so the whole input is in the
        // file before the child opens it.
        std::ofstream(in, std::ios::binary) << input;
        pid_t child = ::fork();
        if (child == 0) {
            for (const auto& [name, value] : environment_) {
                // An empty value removes the variable, so a test can hide one that this process
                // inherited.
                if (value.empty())
                    ::unsetenv(name.c_str());
                else
                    ::setenv(name.c_str(), value.c_str(), 1);
            }
            ::dup2(::open(in.c_str(), O_RDONLY), 0);
            ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
            ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
            std::vector<char*> argv{const_cast<char*>(KESTRIVANE_AUTH_PROGRAM)};
            for (auto& argument : arguments)
                argv.push_back(argument.data());
            argv.push_back(nullptr);
            ::execve(KESTRIVANE_AUTH_PROGRAM, argv.data(), environ);
            ::_exit(127);
        }
        return {child, out, err};
    }
    ProgramRun finish(const Started& started) {
        int status = 0;
        ::waitpid(started.pid, &status, 0);
        // A program ended by a signal has no exit code and gives -1; 127 means that execve failed.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(started.out), slurp(started.err)};
    }

    // Second 59 with a 30-second period falls in time step 1, one second before the next step, so
    // codes and remaining seconds are fixed.
    nlohmann::json list(const std::string& at = "59") {
        ProgramRun listed = run({"list", "--at", at, "--json"});
        EXPECT_EQ(listed.exitCode, 0) << listed.err;
        return nlohmann::json::parse(listed.out);
    }

    std::string add(const std::string& uri) {
        ProgramRun added = run({"add", uri});
        EXPECT_EQ(added.exitCode, 0) << added.err;
        EXPECT_EQ(added.out.size(), 37u) << "the new id and a line break";
        return added.out.substr(0, 36);
    }

    fs::path home_;
    std::map<std::string, std::string> environment_;
    int started_ = 0;
};

// RFC 6238's SHA-1 secret "12345678901234567890".
inline const std::string rfcSecret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

} // namespace kestrivane::vault::testing
