/*
 * Starts merovan-sim as a child process with pipes on its stdin and stdout. It parses the endpoint
 * lines the child prints until it prints "ready". It keeps the write end of stdin, so closing that
 * end in closeStdinAndWait or the destructor closes the child's stdin. wait reaps the child and
 * reports its exit code, or 128 plus the signal number.
 */
#include "sim_process.h"

#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>

// Passed to posix_spawn, so the child inherits this process's environment.
extern char** environ;

namespace merovan::test {
namespace {

std::uint16_t portOf(const std::string& endpoint) {
    return static_cast<std::uint16_t>(std::stoul(endpoint.substr(endpoint.rfind(':') + 1)));
}

}  // namespace

SimProcess::SimProcess(const std::vector<std::string>& arguments) {
    int out[2], in[2];
    // Close-on-exec keeps the spare pipe ends out of the child. The dup2 copies onto stdin and
    // stdout do not carry the flag, so they survive.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    std::vector<std::string> argv{MEROVAN_SIM_BINARY, "--exit-on-stdin-close"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const int spawned = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(in[0]);
    stdinFd_ = in[1];
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << args[0];
        pid_ = -1;
        ::close(out[0]);
        return;
    }

    std::string text;
    char buffer[256];
    ssize_t n = 0;
    // Reads until "ready" has arrived, or until end of file or an error.
    while (text.find("ready\n") == std::string::npos && (n = ::read(out[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    std::istringstream lines(text);
    std::string kind, value;
    // Lines come as a kind followed by a value, such as "tcp host:port". The loop stops as soon as
    // it reads "ready".
    while (lines >> kind) {
        if (kind == "ready") return;
        lines >> value;
        if (kind == "udp") udpPort_ = portOf(value);
        if (kind == "tcp") tcpPort_ = portOf(value);
        if (kind == "pty") ptyPath_ = value;
    }
    ADD_FAILURE() << "merovan-sim did not become ready; it printed: " << text;
    // No "ready" line arrived, so the constructor blocks until the child exits and reaps it.
    wait();
}

// A child still running gets SIGTERM and is reaped before its stdin pipe is closed.
SimProcess::~SimProcess() {
    if (pid_ > 0) terminate();
    if (stdinFd_ >= 0) ::close(stdinFd_);
}

int SimProcess::wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // A child killed by SIGTERM, signal 15, returns 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Sends SIGTERM and blocks until the child is reaped.
int SimProcess::terminate() {
    ::kill(pid_, SIGTERM);
    return wait();
}

int SimProcess::closeStdinAndWait() {
    ::close(stdinFd_);
    stdinFd_ = -1;
    return wait();
}

}  // namespace merovan::test
