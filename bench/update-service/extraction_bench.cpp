// Extraction of a 64 MiB tar.bz2 bundle by the service's extractor, beside `tar -xjf` of the
// same file in the same run.
#include <benchmark/benchmark.h>

#include "bench_bundle.h"
#include "bundle_extractor.h"
#include "utils/process.h"

namespace vantrel::bench {
namespace {

namespace fs = std::filesystem;

// The bundle, written once for the whole run; the process works inside its directory because
// the extractor writes below the current directory.
const fs::path& bzip2Bundle() {
  static TempDir dir;
  static const fs::path file = [] {
    fs::current_path(dir.path());
    writeBenchBundle(dir.path() / "bundle.tar.bz2");
    return dir.path() / "bundle.tar.bz2";
  }();
  return file;
}

void prepareDestination(const fs::path& destination) { fs::remove_all(destination); }

void BM_ExtractBundle_Ours(benchmark::State& state) {
  const fs::path& bundle = bzip2Bundle();
  const fs::path destination = bundle.parent_path() / "tmp-bundle";
  for (auto _ : state) {
    state.PauseTiming();
    prepareDestination(destination);
    state.ResumeTiming();
    if (auto error = update::extractBundle(bundle, update::ArchiveFormat::TarBzip2, destination))
      state.SkipWithError(error->message().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBundlePayloadBytes));
}

void BM_ExtractBundle_TarReference(benchmark::State& state) {
  const fs::path& bundle = bzip2Bundle();
  const fs::path destination = bundle.parent_path() / "tar-reference";
  for (auto _ : state) {
    state.PauseTiming();
    prepareDestination(destination);
    fs::create_directories(destination);
    state.ResumeTiming();
    auto result = utils::runChecked({"tar", "-xjf", bundle.string(), "-C", destination.string()});
    if (!result) state.SkipWithError(result.error().message().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBundlePayloadBytes));
}

BENCHMARK(BM_ExtractBundle_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ExtractBundle_TarReference)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
}  // namespace vantrel::bench
