// The cost of a log line above the verbosity (it must be one comparison), beside a bare relaxed
// atomic load and compare; and the wide formatter beside the C library's narrow snprintf on the
// same line.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>

#include "merovan/link/wide_format.h"
#include "merovan/log.h"

namespace {

void BM_WriteLogAboveVerbosity(benchmark::State& state) {
  SetVerbosity(-1);
  int level = 5;
  for (auto _ : state) {
    benchmark::DoNotOptimize(level);
    benchmark::DoNotOptimize(WriteLog(level, u"SendToMerovan(%s, {%02x %02x})", u"COM3", 0, 8));
  }
}
BENCHMARK(BM_WriteLogAboveVerbosity);

std::atomic<int> g_reference{-1};
[[gnu::noinline]] int reference_filter(int level) {
  return level > g_reference.load(std::memory_order_relaxed) ? 0 : 1;
}

void BM_ReferenceRelaxedCompare(benchmark::State& state) {
  int level = 5;
  for (auto _ : state) {
    benchmark::DoNotOptimize(level);
    benchmark::DoNotOptimize(reference_filter(level));
  }
}
BENCHMARK(BM_ReferenceRelaxedCompare);

void BM_FormatWideLine(benchmark::State& state) {
  char16_t buffer[512];
  for (auto _ : state) {
    benchmark::DoNotOptimize(merovan::link::format_wide(
        buffer, 512, u"%08x: %d: OpenMerovanConnection(%s, %s)", 0x1234u, 987654, u"COM3",
        u"192.168.40.1"));
  }
}
BENCHMARK(BM_FormatWideLine);

void BM_ReferenceSnprintfLine(benchmark::State& state) {
  char buffer[512];
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::snprintf(buffer, sizeof buffer,
                                           "%08x: %d: OpenMerovanConnection(%s, %s)", 0x1234u,
                                           987654, "COM3", "192.168.40.1"));
  }
}
BENCHMARK(BM_ReferenceSnprintfLine);

}  // namespace

BENCHMARK_MAIN();
