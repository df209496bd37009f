/*
 * Creates the logger once, as a function-local static, writing events to a multithreaded stderr
 * sink after a date and time.
 */
#include "service_log.h"

#include <spdlog/sinks/stdout_sinks.h>

namespace vantrel::update {

spdlog::logger& serviceLog() {
  static const std::shared_ptr<spdlog::logger> logger = [] {
    auto created = std::make_shared<spdlog::logger>(
        "vantrel-update", std::make_shared<spdlog::sinks::stderr_sink_mt>());
    created->set_pattern("%Y/%m/%d %H:%M:%S %v");
    return created;
  }();
  return *logger;
}

}  // namespace vantrel::update
