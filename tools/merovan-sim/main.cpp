// merovan-sim: plays one Merovan device on UDP, TCP and a pseudo-terminal, for tests and demos.
#include <signal.h>
#include <sys/signalfd.h>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <system_error>

#include "sim_options.h"
#include "simulator.h"

int main(int argc, char** argv) {
    auto parsed = merovan::sim::parseOptions(argc, argv);
    if (!parsed.options) return parsed.exitStatus;
    const merovan::sim::SimOptions& options = *parsed.options;

    auto logger = spdlog::stderr_logger_st("merovan-sim");
    logger->set_level(options.verbosity >= 2   ? spdlog::level::debug
                      : options.verbosity == 1 ? spdlog::level::info
                                               : spdlog::level::warn);
    spdlog::set_default_logger(logger);

    // SIGTERM and SIGINT are taken by the event loop, so the pseudo-terminal's link is removed
    // and the sockets are closed on the way out.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    const int signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (signalFd < 0) {
        spdlog::critical("signalfd: {}", std::generic_category().message(errno));
        return 1;
    }

    try {
        merovan::sim::Simulator simulator(options);
        simulator.printEndpoints(stdout);
        simulator.run(signalFd);
    } catch (const std::system_error& e) {
        spdlog::critical("{}", e.what());
        return 1;
    }
    return 0;
}
