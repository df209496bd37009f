// Generated schema cases driven by the input: the input's bytes make every choice of the case
// generator (the schema, its formats and names, the frame's values, whole, cut or random), and
// the case goes through the engine's conversions. A frame that comes back as other bytes from
// its tree or its text, a composable schema's tree that does not come back, or a clean frame's
// text that does not come back stops the fuzzer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "merovan/message_parser.h"
#include "round_trip.h"
#include "schema_cases.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool initialized = (InitMessageParser(), true);
  (void)initialized;
  if (size > 4096) return 0;
  merovan::testing::cases::InputEntropy entropy(data, size);
  const merovan::testing::cases::Case c = merovan::testing::cases::MakeCase(entropy, 0x7E);
  const merovan::testing::cases::Outcome o = merovan::testing::cases::Run(c);
  const std::string violation = merovan::testing::cases::Violation(c, o);
  if (!violation.empty()) {
    std::fprintf(stderr, "%s\n%s\n", violation.c_str(), merovan::testing::cases::Describe(c).c_str());
    std::abort();
  }
  return 0;
}
