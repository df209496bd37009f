// The update service's logger: one line per event on standard error, prefixed with the date
// and time.
#pragma once

#include <spdlog/spdlog.h>

namespace vantrel::update {

spdlog::logger& serviceLog();

}  // namespace vantrel::update
