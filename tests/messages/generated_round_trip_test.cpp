// The round trip over generated schemas: random messages of every format, their frames whole,
// cut and of random bytes. Each frame comes back from its tree and from its instance text as
// the same bytes, or the conversion fails; a composable schema's tree always comes back, and
// a clean frame's text too.
//
// The base seed is printed; MEROVAN_SCHEMA_CASES_SEED sets it (a failing case's own seed, with
// MEROVAN_SCHEMA_CASES=1, runs that case alone) and MEROVAN_SCHEMA_CASES the number of cases.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "merovan/message_parser.h"
#include "round_trip.h"
#include "schema_cases.h"

namespace merovan::testing {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr unsigned kDefaultCases = 5000;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr unsigned kDefaultCases = 5000;
#else
constexpr unsigned kDefaultCases = 10000;
#endif
#else
constexpr unsigned kDefaultCases = 10000;
#endif

// A class of its own: no other test schema is registered under it.
constexpr std::uint8_t kClass = 0x7E;

std::uint64_t FromEnvironment(const char* name, std::uint64_t otherwise) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 0) : otherwise;
}

TEST(GeneratedRoundTripTest, EveryFrameComesBackOrTheConversionFails) {
  ASSERT_EQ(InitMessageParser(), S_OK);
  const std::uint64_t base = FromEnvironment(
      "MEROVAN_SCHEMA_CASES_SEED",
      static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
  const std::uint64_t count = FromEnvironment("MEROVAN_SCHEMA_CASES", kDefaultCases);
  std::printf("schema cases: seed 0x%016llX, %llu cases (MEROVAN_SCHEMA_CASES_SEED, "
              "MEROVAN_SCHEMA_CASES)\n",
              static_cast<unsigned long long>(base), static_cast<unsigned long long>(count));
  unsigned whole = 0, clean = 0, treeBack = 0, textBack = 0, failures = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t seed = base + i;
    cases::SeededEntropy entropy(seed);
    const cases::Case c = cases::MakeCase(entropy, kClass);
    const cases::Outcome o = cases::Run(c);
    whole += c.kind == cases::FrameKind::kWhole;
    clean += c.clean && c.composable;
    treeBack += SUCCEEDED(o.fromTree);
    textBack += SUCCEEDED(o.fromText);
    const std::string violation = cases::Violation(c, o);
    if (!violation.empty()) {
      ADD_FAILURE() << "case seed 0x" << std::hex << seed << std::dec << ": " << violation << "\n"
                    << cases::Describe(c);
      if (++failures == 5) break;
    }
  }
  std::printf("schema cases: %u whole frames, %u clean; %u came back from their tree, %u from "
              "their text\n",
              whole, clean, treeBack, textBack);
}

}  // namespace
}  // namespace merovan::testing
