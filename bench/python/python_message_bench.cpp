// The Python package's messages against the library's C++ calls, in the same run and on the
// same Device_Settings frame (24 fields of every format the library composes): decoding a
// frame into a Message and composing it back from Python, beside ParseMessage and
// ConvertMessage called from C++; the same with every field's value read in Python
// (Message.to_dict()) beside every field's text read in C++ (GetFieldText); and one field set
// from Python (which composes and decodes the message again) beside the calls it makes.
//
// The Python side runs its own loop (a batch of iterations per call), as a script would.
// The ratios are printed at the end of the run.
#include <benchmark/benchmark.h>
#include <pybind11/embed.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "merovan/field_text.h"
#include "merovan/message_convert.h"
#include "merovan/message_parser.h"
#include "ratio_reporter.h"
#include "tests/fixtures/device_settings_frame.h"

namespace py = pybind11;

namespace {

constexpr int kBatch = 200;

std::vector<BYTE> g_frame;
py::object g_python;  // the benchmark module's namespace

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

const char* const kPython = R"(
import merovan

def parse_compose(frame, n):
    for _ in range(n):
        merovan.parse(frame).to_frame()

def parse_read_compose(frame, n):
    for _ in range(n):
        message = merovan.parse(frame)
        message.to_dict()
        message.to_frame()

def parse_set_compose(frame, n):
    for i in range(n):
        message = merovan.parse(frame)
        message["Timeout"] = i
        message.to_frame()
)";

void RunPython(benchmark::State& state, const char* function) {
  py::object run = g_python[function];
  py::object frame = py::module_::import("merovan").attr("Frame")(
      py::bytes(reinterpret_cast<const char*>(g_frame.data()), g_frame.size()));
  while (state.KeepRunningBatch(kBatch)) run(frame, kBatch);
}

// Frames that ConvertMessage makes are released through a message, as the library asks.
void Release(limp_msg* frame) {
  PARSEDMESSAGE owner{};
  owner.frame = frame;
  DestroyMessage(&owner);
}

void Compose(PARSEDMESSAGE& msg) {
  limp_msg* out = nullptr;
  benchmark::DoNotOptimize(ConvertMessage(&msg, &out));
  Release(out);
}

void ReadTexts(PARSEDFIELD* chain) {
  char16_t text[512];
  for (PARSEDFIELD* f = chain; f != nullptr; f = f->next) {
    if (f->kind == FIELD_FIELDLIST) {
      ReadTexts(f->value.pChildren);
    } else {
      benchmark::DoNotOptimize(GetFieldText(f, text, sizeof text));
    }
  }
}

void BM_LibraryParseCompose(benchmark::State& state) {
  for (auto _ : state) {
    PARSEDMESSAGE msg{};
    ParseMessage(Frame(), &msg);
    Compose(msg);
    FreeFieldList(msg.fields);
  }
}
BENCHMARK(BM_LibraryParseCompose);

void BM_PythonParseCompose(benchmark::State& state) { RunPython(state, "parse_compose"); }
BENCHMARK(BM_PythonParseCompose);

void BM_LibraryParseReadCompose(benchmark::State& state) {
  for (auto _ : state) {
    PARSEDMESSAGE msg{};
    ParseMessage(Frame(), &msg);
    ReadTexts(msg.fields);
    Compose(msg);
    FreeFieldList(msg.fields);
  }
}
BENCHMARK(BM_LibraryParseReadCompose);

void BM_PythonParseReadCompose(benchmark::State& state) { RunPython(state, "parse_read_compose"); }
BENCHMARK(BM_PythonParseReadCompose);

// A set field: the value into the tree, the tree composed, the new frame decoded, composed.
void BM_LibraryParseSetCompose(benchmark::State& state) {
  DWORD i = 0;
  for (auto _ : state) {
    PARSEDMESSAGE msg{};
    ParseMessage(Frame(), &msg);
    GetFieldByName(msg.fields, u"Timeout")->value.dwValue = ++i;
    limp_msg* changed = nullptr;
    ConvertMessage(&msg, &changed);
    PARSEDMESSAGE again{};
    ParseMessage(changed, &again);
    Compose(again);
    FreeFieldList(again.fields);
    Release(changed);
    FreeFieldList(msg.fields);
  }
}
BENCHMARK(BM_LibraryParseSetCompose);

void BM_PythonParseSetCompose(benchmark::State& state) { RunPython(state, "parse_set_compose"); }
BENCHMARK(BM_PythonParseSetCompose);

}  // namespace

int main(int argc, char** argv) {
  InitMessageParser();  // the program's built-in schema, the package's too
  py::scoped_interpreter interpreter;
  py::module_::import("sys").attr("path").attr("insert")(0, MEROVAN_PYTHON_PACKAGE_DIR);
  g_python = py::dict();
  py::exec(kPython, g_python);
  Frame();
  {
    // Both sides see the same message.
    PARSEDMESSAGE msg{};
    ParseMessage(Frame(), &msg);
    limp_msg* out = nullptr;
    const bool same = SUCCEEDED(ConvertMessage(&msg, &out)) && out != nullptr &&
                      limp_len(out) == g_frame.size() &&
                      std::equal(g_frame.begin(), g_frame.end(), reinterpret_cast<BYTE*>(out));
    Release(out);
    FreeFieldList(msg.fields);
    py::object message = py::module_::import("merovan").attr("parse")(
        py::bytes(reinterpret_cast<const char*>(g_frame.data()), g_frame.size()));
    if (!same || message.attr("name").cast<std::string>() != "Device_Settings" ||
        py::len(message.attr("walk")()) < 24) {
      std::fprintf(stderr, "the Device_Settings frame does not decode and compose as expected\n");
      return 1;
    }
  }
  benchmark::Initialize(&argc, argv);
  merovan::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // With --benchmark_repetitions the medians are compared.
  const std::string suffix = reporter.Has("BM_LibraryParseCompose_median") ? "_median" : "";
  auto ratios = [&](const char* what, const char* figure, const char* reference) {
    if (!reporter.Has(figure + suffix) || !reporter.Has(reference + suffix)) return;
    std::printf("%s: %.2f real time, %.2f CPU time\n", what,
                reporter.Ratio(figure + suffix, reference + suffix),
                reporter.CpuRatio(figure + suffix, reference + suffix));
  };
  ratios("Python parse + compose / library calls (goal: at most 3)", "BM_PythonParseCompose",
         "BM_LibraryParseCompose");
  ratios("Python parse + every value + compose / library calls with every text",
         "BM_PythonParseReadCompose", "BM_LibraryParseReadCompose");
  ratios("Python parse + one field set + compose / library calls", "BM_PythonParseSetCompose",
         "BM_LibraryParseSetCompose");
  g_python = py::object();
  benchmark::Shutdown();
  return 0;
}
