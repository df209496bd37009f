// merovan-sim run as a separate process for tests: started with the given options, its
// endpoints read from the lines it prints, stopped with SIGTERM when the object goes. The
// program also ends by itself if the test process dies (its standard input closes).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace merovan::test {

class SimProcess {
public:
    // Starts merovan-sim with `arguments` (plus --exit-on-stdin-close) and waits for its
    // "ready" line. A failed start is a test failure; running() then reports false.
    explicit SimProcess(const std::vector<std::string>& arguments);
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    bool running() const { return pid_ > 0; }
    std::uint16_t udpPort() const { return udpPort_; }
    std::uint16_t tcpPort() const { return tcpPort_; }
    const std::string& ptyPath() const { return ptyPath_; }

    // Sends SIGTERM and waits; the exit status (128 + signal when killed by one).
    int terminate();
    // Closes the program's standard input and waits; the exit status.
    int closeStdinAndWait();

private:
    int wait();

    pid_t pid_ = -1;
    int stdinFd_ = -1;
    std::uint16_t udpPort_ = 0, tcpPort_ = 0;
    std::string ptyPath_;
};

}  // namespace merovan::test
