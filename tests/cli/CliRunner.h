/*
 * Starts the program at KESTRIVANE_AUTH_PATH as a child process, waits for it to end, and returns
 * its exit code with what it wrote. One function connects the child to temporary files and keeps
 * its two outputs apart; the other gives it a pseudo-terminal, where outputs and echo mix as a
 * user would see them. Both pass on the caller's environment, so a variable set in a test reaches
 * the child.
 */
#pragma once

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <pty.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kestrivane::cli::testing {

struct CliResult {
    // Stays -1 when the program could not be started, a value no finished child gives.
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs the built kestrivane-auth with the arguments and `input` on standard input (empty: none),
// and collects both outputs.
inline CliResult runCli(const std::vector<std::string>& arguments, const std::string& input = "") {
    // mkstemp replaces the X's in place, so these must be writable arrays; they hold the real
    // paths afterwards.
    char inPath[] = "/tmp/kestrivane-cli-in.XXXXXX";
    char outPath[] = "/tmp/kestrivane-cli-out.XXXXXX";
    char errPath[] = "/tmp/kestrivane-cli-err.XXXXXX";
    const int inFd = mkstemp(inPath);
    const int outFd = mkstemp(outPath);
    const int errFd = mkstemp(errPath);
    if (inFd < 0 || outFd < 0 || errFd < 0)
        throw std::runtime_error("cannot create temporary files");
    if (::write(inFd, input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        throw std::runtime_error("cannot write the standard input");
    close(inFd);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Opened again by path, so that the child reads from the first byte; the offset of inFd stood
    // at the end after the write.
    posix_spawn_file_actions_addopen(&actions, 0, inPath, O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);

    std::vector<std::string> argv = {KESTRIVANE_AUTH_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    // The pointers refer to the strings in argv, which must not change until the spawn.
    for (std::string& argument : argv)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, KESTRIVANE_AUTH_PATH, &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(outFd);
    close(errFd);
    CliResult result;
    if (spawned == 0) {
        int status = 0;
        // Waiting before reading cannot deadlock: files, unlike pipes, do not fill up and block
        // the child.
        waitpid(pid, &status, 0);
        // A child ended by a signal gives 128 plus its number, as in a shell: SIGSEGV, 11, gives
        // 139.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Reads the whole file and removes it. An empty file gives an empty string.
    const auto slurp = [](const char* path) {
        std::ifstream file(path, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        std::remove(path);
        return text.str();
    };
    std::remove(inPath);
    result.out = slurp(outPath);
    result.err = slurp(errPath);
    return result;
}

struct TerminalRun {
    int exitCode = -1;
    // True once the prompt has appeared and the line has been written in full.
    bool answered = false;
    std::string screen; // everything the terminal showed: both outputs, and any echo
    bool echoes = false; // whether the terminal echoes typing once the program has ended
};

// Runs the built kestrivane-auth on a pseudo-terminal of its own; once the terminal shows
// `prompt`, types `line` into it.
inline TerminalRun runCliOnTerminal(const std::vector<std::string>& arguments, const std::string& prompt,
                                    const std::string& line) {
    // Built before the fork, so that the child has only execve left to call.
    std::vector<std::string> argv = {KESTRIVANE_AUTH_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (std::string& argument : argv)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);

    int terminal = -1;
    // The new terminal becomes the child's controlling terminal and its three standard streams, so
    // a typed Ctrl-C arrives as SIGINT.
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid < 0)
        throw std::runtime_error("cannot open a pseudo-terminal");
    if (pid == 0) {
        ::execve(KESTRIVANE_AUTH_PATH, pointers.data(), environ);
        ::_exit(127);
    }
    TerminalRun run;
    char buffer[512];
    for (;;) {
        // On Linux this read fails once the child's side is closed, so an error is the normal end
        // here.
        const ssize_t n = ::read(terminal, buffer, sizeof buffer);
        if (n <= 0)
            break; // the program has closed the terminal
        run.screen.append(buffer, static_cast<std::size_t>(n));
        // Searches all the text so far, because a prompt may arrive split over two reads.
        if (!run.answered && run.screen.find(prompt) != std::string::npos) {
            if (::write(terminal, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                break;
            run.answered = true;
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Read after the child has ended and before the close, to see the state it left behind.
    termios settings{};
    run.echoes = ::tcgetattr(terminal, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
    ::close(terminal);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

} // namespace kestrivane::cli::testing
