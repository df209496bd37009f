// Building messages: ConvertMessage of a parsed Device_Settings tree (24 fields: a bitfield
// with reserved bits, numbers, a date, a string, bcd digits, enumerations, addresses, an array,
// a variable list, a union, a field list, padding, a derived field and a dump) into a frame,
// beside an encoder written by hand for that message that walks the same tree into the same
// frame; and the round trip frame -> instance text -> frame beside ParseMessage of the same
// frame. The ratios are printed at the end of the run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hand_encoder.h"
#include "ratio_reporter.h"
#include "merovan/message_convert.h"
#include "merovan/message_parser.h"
#include "tests/fixtures/device_settings_frame.h"

namespace {

std::vector<BYTE> g_frame;

const limp_msg* Frame() {
  if (g_frame.empty()) {
    const std::vector<BYTE> payload = merovan::fixtures::DeviceSettingsPayload();
    g_frame = {'!', 0, 2, 0xFF, static_cast<BYTE>((payload.size() + 4) >> 8),
               static_cast<BYTE>(payload.size() + 4), '~', 0, 0x02, 0x05, 0x12, 0x34};
    g_frame.insert(g_frame.end(), payload.begin(), payload.end());
    auto* frame = reinterpret_cast<limp_msg*>(g_frame.data());
    limp_build(frame, &frame->hdr, limp_payload(frame), payload.size());
  }
  return reinterpret_cast<const limp_msg*>(g_frame.data());
}

void ReleaseFrame(limp_msg* frame) {
  PARSEDMESSAGE owner{};
  owner.frame = frame;
  DestroyMessage(&owner);
}

void BM_ConvertTreeToFrame(benchmark::State& state) {
  PARSEDMESSAGE msg{};
  ParseMessage(Frame(), &msg);
  for (auto _ : state) {
    limp_msg* frame = nullptr;
    benchmark::DoNotOptimize(ConvertMessage(&msg, &frame));
    ReleaseFrame(frame);
  }
  FreeFieldList(msg.fields);
}
BENCHMARK(BM_ConvertTreeToFrame);

void BM_ReferenceHandEncoder(benchmark::State& state) {
  PARSEDMESSAGE msg{};
  ParseMessage(Frame(), &msg);
  for (auto _ : state) {
    limp_msg* frame = merovan::bench::HandEncodeDeviceSettings(msg.fields);
    benchmark::DoNotOptimize(frame);
    std::free(frame);
  }
  FreeFieldList(msg.fields);
}
BENCHMARK(BM_ReferenceHandEncoder);

void BM_FrameToTextToFrame(benchmark::State& state) {
  for (auto _ : state) {
    BSTR text = nullptr;
    limp_msg* frame = nullptr;
    ConvertMessage(Frame(), &text);
    benchmark::DoNotOptimize(ConvertMessage(static_cast<const char16_t*>(text), &frame));
    SysFreeString(text);
    ReleaseFrame(frame);
  }
}
BENCHMARK(BM_FrameToTextToFrame);

void BM_ReferenceParseMessage(benchmark::State& state) {
  for (auto _ : state) {
    PARSEDMESSAGE msg{};
    benchmark::DoNotOptimize(ParseMessage(Frame(), &msg));
    FreeFieldList(msg.fields);
  }
}
BENCHMARK(BM_ReferenceParseMessage);


// Both encoders and the round trip must give back the frame they started from.
bool SameFrames() {
  PARSEDMESSAGE msg{};
  if (ParseMessage(Frame(), &msg) != S_OK) return false;
  limp_msg* composed = nullptr;
  const bool converted = ConvertMessage(&msg, &composed) == S_OK;
  limp_msg* hand = merovan::bench::HandEncodeDeviceSettings(msg.fields);
  FreeFieldList(msg.fields);
  BSTR text = nullptr;
  limp_msg* round = nullptr;
  const bool through = ConvertMessage(Frame(), &text) == S_OK &&
                       ConvertMessage(static_cast<const char16_t*>(text), &round) == S_OK;
  const std::size_t size = limp_len(Frame());
  const bool same = converted && through && hand != nullptr && limp_len(composed) == size &&
                    limp_len(hand) == size && limp_len(round) == size &&
                    std::memcmp(composed, Frame(), size) == 0 && std::memcmp(hand, Frame(), size) == 0 &&
                    std::memcmp(round, Frame(), size) == 0;
  SysFreeString(text);
  ReleaseFrame(composed);
  ReleaseFrame(round);
  std::free(hand);
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  InitMessageParser();
  if (!SameFrames()) {
    std::fprintf(stderr, "the encoders do not give back the Device_Settings frame\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  merovan::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("ConvertMessage tree -> frame / hand-written encoder: %.2f (goal: at most 3)\n",
              reporter.Ratio("BM_ConvertTreeToFrame", "BM_ReferenceHandEncoder"));
  std::printf("frame -> instance text -> frame / ParseMessage: %.1f (goal: at most 10)\n",
              reporter.Ratio("BM_FrameToTextToFrame", "BM_ReferenceParseMessage"));
  benchmark::Shutdown();
  return 0;
}
