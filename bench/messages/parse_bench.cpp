// ParseMessage of a Device_Status frame (24 fields: enumerations, a bitfield, arrays, a
// variable list, a union and a derived field among them) beside a decoder written by hand for
// that message, which builds the same tree, and beside a decoder that runs the schema queries
// for every field. The ratios are printed at the end of the run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "decoders.h"
#include "ratio_reporter.h"
#include "merovan/link/wide_text.h"
#include "merovan/message_parser.h"
#include "tests/fixtures/device_status_frame.h"

namespace {

std::vector<BYTE> g_frame;

const limp_msg* Frame() {
  if (g_frame.empty()) {
    const std::vector<BYTE> payload = merovan::fixtures::DeviceStatusPayload();
    g_frame = {'!', 0, 2, 0xFF, static_cast<BYTE>((payload.size() + 4) >> 8),
               static_cast<BYTE>(payload.size() + 4), '~', 0, 0x01, 0x05, 0x12, 0x34};
    unsigned sum = 0;
    for (int i = 0; i < 7; ++i) sum += g_frame[static_cast<std::size_t>(i)];
    g_frame[7] = static_cast<BYTE>(256 - sum % 256);
    g_frame.insert(g_frame.end(), payload.begin(), payload.end());
  }
  return reinterpret_cast<const limp_msg*>(g_frame.data());
}

// Name, kind, size, number and text of every record, depth first.
void Describe(const PARSEDFIELD* f, std::string* out) {
  for (; f != nullptr; f = f->next) {
    char line[64];
    const bool number = f->kind <= FIELD_S32 || f->kind == FIELD_ENUM ||
                        f->kind == FIELD_BOOLEAN || f->kind == FIELD_DERIVED;
    std::snprintf(line, sizeof(line), " %u/%u/%u ", f->kind, f->size, number ? f->value.dwValue : 0);
    *out += merovan::link::utf16_to_utf8(f->name) + line;
    if (f->kind != FIELD_FIELDLIST) *out += merovan::link::utf16_to_utf8(f->text);
    *out += "\n";
    if (f->kind == FIELD_FIELDLIST) Describe(f->value.pChildren, out);
  }
}

void BM_ParseMessage(benchmark::State& state) {
  for (auto _ : state) {
    PARSEDMESSAGE msg{};
    benchmark::DoNotOptimize(ParseMessage(Frame(), &msg));
    FreeFieldList(msg.fields);
  }
}
BENCHMARK(BM_ParseMessage);

void BM_ReferenceHandDecoder(benchmark::State& state) {
  for (auto _ : state) {
    PARSEDFIELD* fields = merovan::bench::HandDecodeDeviceStatus(Frame());
    benchmark::DoNotOptimize(fields);
    FreeFieldList(fields);
  }
}
BENCHMARK(BM_ReferenceHandDecoder);

void BM_ReferenceQueryPerField(benchmark::State& state) {
  for (auto _ : state) {
    PARSEDFIELD* fields = merovan::bench::NaiveDecode(Frame());
    benchmark::DoNotOptimize(fields);
    FreeFieldList(fields);
  }
}
BENCHMARK(BM_ReferenceQueryPerField);


}  // namespace

int main(int argc, char** argv) {
  InitMessageParser();
  // The hand-written decoder must build the tree that ParseMessage builds.
  PARSEDMESSAGE msg{};
  if (ParseMessage(Frame(), &msg) != S_OK) return 1;
  PARSEDFIELD* hand = merovan::bench::HandDecodeDeviceStatus(Frame());
  std::string parsed, written;
  Describe(msg.fields, &parsed);
  Describe(hand, &written);
  FreeFieldList(msg.fields);
  FreeFieldList(hand);
  if (parsed != written) {
    std::fprintf(stderr, "the decoders differ:\n%s\n---\n%s\n", parsed.c_str(), written.c_str());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  merovan::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("ParseMessage / hand-written decoder: %.2f (goal: at most 3)\n",
              reporter.Ratio("BM_ParseMessage", "BM_ReferenceHandDecoder"));
  std::printf("query-per-field decoder / ParseMessage: %.1f (goal: at least 20)\n",
              reporter.Ratio("BM_ReferenceQueryPerField", "BM_ParseMessage"));
  benchmark::Shutdown();
  return 0;
}
