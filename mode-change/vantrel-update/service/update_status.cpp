/*
 * Fills an UpdateStatus from its three fields and renders one as text for the log.
 */
#include "update_status.h"

namespace vantrel::update {

service::UpdateStatus makeStatus(service::UpdateStatus::Result result, const std::string& message,
                                 service::UpdateStatus::Step step) {
  service::UpdateStatus status;
  status.set_result(result);
  status.set_message(message);
  status.set_step(step);
  return status;
}

std::string describeStatus(const service::UpdateStatus& status) {
  // Enum names come from the generated Result_Name and Step_Name.
  return "result:" + service::UpdateStatus::Result_Name(status.result()) + " message:\"" +
         status.message() + "\" step:" + service::UpdateStatus::Step_Name(status.step());
}

}  // namespace vantrel::update
