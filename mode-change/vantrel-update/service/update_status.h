// Building and describing UpdateStatus values.
#pragma once

#include <string>

#include "update.pb.h"

namespace vantrel::update {

service::UpdateStatus makeStatus(service::UpdateStatus::Result result, const std::string& message,
                                 service::UpdateStatus::Step step);

// `result:SUCCESS message:"..." step:Upload`, every field shown, defaults included.
std::string describeStatus(const service::UpdateStatus& status);

}  // namespace vantrel::update
