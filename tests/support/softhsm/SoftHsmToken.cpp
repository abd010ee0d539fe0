/*
 * Sets up a private SoftHSM2 token by writing its configuration, running softhsm2-util and
 * pointing environment variables at the result. The order matters: the configuration file must
 * exist and SOFTHSM2_CONF must be set before the tool starts, because the child finds its token
 * directory through them. Each environment change is recorded first, and one clean-up routine
 * undoes everything, both on destruction and when construction fails half-way.
 */
#include "support/softhsm/SoftHsmToken.h"

#include "platform/random/OpenSslRandom.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to the child at spawn time, so it includes variables set just before.
extern char** environ;

namespace kestrivane::testsupport {
namespace {

// A random PIN of decimal digits, so that no PIN is built into the tests.
std::string randomPin(std::size_t length) {
    // Maps each random byte to one digit: 137 % 10 is 7, which gives '7'.
    platform::OpenSslRandom random;
    const SecureBytes bytes = random.bytes(length);
    std::string pin;
    for (std::size_t i = 0; i < length; ++i)
        pin += static_cast<char>('0' + bytes.data()[i] % 10);
    return pin;
}

// Runs a program found through PATH and waits for it. `arguments` must not be empty, and `argv`
// borrows its strings. Throws if the program cannot start, exits with a nonzero status or is
// killed by a signal.
void runTool(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The tool's chatter ("The token has been initialized...") is of no use in test output.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawnp returns the error number instead of setting errno, so the message uses
    // `spawned`.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("SoftHSM2 set-up: cannot run " + arguments[0] + ": " +
                                 std::strerror(spawned) + " (scripts/install-deps installs softhsm2)");
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        // A signal can interrupt the wait while the child still runs, so only other errors are
        // final.
        if (errno != EINTR)
            throw std::runtime_error("SoftHSM2 set-up: lost " + arguments[0]);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("SoftHSM2 set-up: " + arguments[0] + " failed with status " +
                                 std::to_string(WEXITSTATUS(status)));
}

// `mode` applies only when the file is created; an existing file is emptied and keeps its
// permissions. A short write counts as failure.
void writeFile(const std::string& path, const std::string& text, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        throw std::runtime_error("SoftHSM2 set-up: cannot write " + path);
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written)
        throw std::runtime_error("SoftHSM2 set-up: cannot write " + path);
}

} // namespace

std::string SoftHsmToken::modulePath() {
    return KESTRIVANE_SOFTHSM_MODULE;
}

SoftHsmToken::SoftHsmToken(std::string label)
    : label_(std::move(label)) {
    // Checked before anything is created, so this throw leaves nothing to undo.
    if (!std::filesystem::exists(modulePath()))
        throw std::runtime_error("SoftHSM2 set-up: no module at " + modulePath() +
                                 " (scripts/install-deps installs softhsm2)");

    // mkdtemp replaces the six X characters in place, so `pattern` holds the real path afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrivane-softhsm-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("SoftHSM2 set-up: cannot create a temporary directory");
    directory_ = pattern;

    // The destructor does not run when a constructor throws, so the handler must clean up itself.
    try {
        const std::string tokens = directory_ + "/tokens";
        std::filesystem::create_directory(tokens);
        const std::string conf = directory_ + "/softhsm2.conf";
        writeFile(conf,
                  "directories.tokendir = " + tokens +
                      "\nobjectstore.backend = file\nlog.level = ERROR\nslots.removable = false\n",
                  0600);

        userPin_ = randomPin(8);
        pinFile_ = directory_ + "/user.pin";
        writeFile(pinFile_, userPin_ + "\n", 0600);

        setVariable("SOFTHSM2_CONF", conf);
        const std::string soPin = randomPin(8);
        // `--free` picks a slot without a token. The SO PIN is not kept, as nothing here needs it
        // again.
        runTool({"softhsm2-util", "--init-token", "--free", "--label", label_, "--so-pin", soPin, "--pin",
                 userPin_});

        setVariable("KESTRIVANE_PKCS11_MODULE", modulePath());
        setVariable("KESTRIVANE_PKCS11_TOKEN", label_);
        setVariable("KESTRIVANE_PKCS11_PIN_FILE", pinFile_);
    } catch (...) {
        cleanUp();
        throw;
    }
}

SoftHsmToken::~SoftHsmToken() {
    cleanUp();
}

void SoftHsmToken::cleanUp() {
    // Undoing in reverse order means that a variable set twice would end with its first, original
    // value.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->wasSet)
            ::setenv(it->name.c_str(), it->value.c_str(), 1);
        else
            ::unsetenv(it->name.c_str());
    }
    // Clearing both records makes a second call do nothing.
    saved_.clear();
    if (!directory_.empty()) {
        // The error code overload keeps a failed removal from throwing out of the destructor or
        // replacing the exception being handled.
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
        directory_.clear();
    }
}

// Hands over the path of the PIN file, which exists only as long as this object.
platform::Pkcs11Config SoftHsmToken::config() const {
    platform::Pkcs11Config config;
    config.modulePath = modulePath();
    config.tokenLabel = label_;
    config.pinFile = pinFile_;
    return config;
}

// `wasSet` tells an unset variable from an empty one. The old value is copied before setenv, which
// may invalidate the pointer from getenv.
void SoftHsmToken::setVariable(const std::string& name, const std::string& value) {
    SavedVariable saved{name, false, {}};
    if (const char* previous = std::getenv(name.c_str())) {
        saved.wasSet = true;
        saved.value = previous;
    }
    saved_.push_back(saved);
    ::setenv(name.c_str(), value.c_str(), 1);
}

} // namespace kestrivane::testsupport
