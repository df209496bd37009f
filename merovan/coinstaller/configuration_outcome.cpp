/*
 * Turns a configuration's result and note into one line of text. A noted failed step is returned
 * first; otherwise the result picks a fixed sentence, and for 167 the note's fields choose among
 * four.
 */
#include "merovan/coinstaller/configuration_outcome.h"

#include "merovan/coinstaller/coinstaller_results.h"
#include "merovan/platform/system_errors.h"

namespace merovan::coinstaller {

std::string DescribeConfigurationResult(DWORD result, const ConfigurationNote& note) {
  // A non-empty failedStep is returned as it stands whatever the result, even 0.
  if (!note.failedStep.empty()) return note.failedStep;
  switch (result) {
    case kErrorNotFound:
      return "the device, its network function or its network adapter was not found";
    case kErrorInvalidParameter:
      return "devices of this kind have no address rule";
    case kErrorInvalidAddress:
      return "the address the device reports cannot be its link's";
    case kErrorLockFailed:
      // Denied access outranks a named holder, which outranks a described problem; with none of
      // these set, the plain lock sentence follows.
      if (note.accessDenied) return "not allowed to change the network configuration (run as root)";
      if (!note.holder.empty())
        return "another program holds the network configuration lock (held by " + note.holder + ")";
      if (!note.problem.empty())
        return "the network configuration lock cannot be used: " + note.problem;
      return "the network configuration lock was not obtained";
    case kErrorGenFailure:
      return "the device did not answer after either configuration";
    case kErrorNetCfgInitialize:
      return "the network configuration could not be read";
    case kErrorExtraProtocols:
      return "a protocol could not be unbound from the adapter";
    case kErrorBadNetName:
      return "nothing answered on the device's link";
    // Denied access arriving as the result itself gets the same sentence as a lock refused for
    // that reason.
    case platform::ERROR_ACCESS_DENIED:
      return "not allowed to change the network configuration (run as root)";
    // Any other result, including 0 when no step is noted, reads as a failure.
    default:
      return "the configuration failed";
  }
}

}  // namespace merovan::coinstaller
