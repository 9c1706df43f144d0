// Throughput of the wall message steps that run once per message: reading a block's data as a
// data text, writing the WallMessage record text, the UTC time text and rendering the message
// line (the sanitiser included; printing left out).
//
// usage: messagesBench [benchmark flags] [MESSAGE_BYTES]   (default 160)
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "wall_engine/messages/MessageLine.hpp"
#include "wall_engine/Settings.hpp"
#include "wall_engine/messages/WallMessages.hpp"

namespace {

std::size_t messageBytes = 160;

// A message of plain words with a few non-ASCII letters and some markup, `size` bytes or a few
// more.
std::string sampleMessage(std::size_t size) {
  static const std::string piece = "Hello <b>wall</b> & caf\xC3\xA9 \xF0\x9F\x98\x80 ";
  std::string text;
  while (text.size() < size) text += piece;
  return text;
}

const std::string hash = "4f9ad3c8e1b2706a5d3c9e8f1a2b3c4d5e6f708192a3b4c5d6e7f80912a3b4c5";

void dataTextUtf8(benchmark::State& state) {
  const std::string message = "ZW:" + sampleMessage(messageBytes);
  const node::Bytes data(message.begin(), message.end());
  for (auto _ : state) benchmark::DoNotOptimize(wall_engine::dataText(data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void dataTextByteFallback(benchmark::State& state) {
  // One stray byte at the end makes the whole text fall back to one character per byte.
  const std::string message = "ZW:" + sampleMessage(messageBytes) + "\xFF";
  const node::Bytes data(message.begin(), message.end());
  for (auto _ : state) benchmark::DoNotOptimize(wall_engine::dataText(data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void recordText(benchmark::State& state) {
  const std::string message = sampleMessage(messageBytes) + "\"quoted\"\n\\";
  for (auto _ : state)
    benchmark::DoNotOptimize(wall_engine::wallMessageRecord(hash, 1'700'000'000, message));
  state.SetItemsProcessed(state.iterations());
}

void timeText(benchmark::State& state) {
  std::int64_t seconds = -8'640'000'000'000;
  for (auto _ : state) {
    benchmark::DoNotOptimize(wall_engine::utcTimeText(seconds));
    seconds += 86'400'123;
    if (seconds > 8'640'000'000'000) seconds = -8'640'000'000'000;
  }
  state.SetItemsProcessed(state.iterations());
}

void messageLine(benchmark::State& state) {
  const wall_engine::EngineSettings settings;
  const std::string record =
      wall_engine::wallMessageRecord(hash, 1'700'000'000, sampleMessage(messageBytes));
  for (auto _ : state) benchmark::DoNotOptimize(wall_engine::renderMessageLine(record, settings));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * record.size()));
}

// The extraction's path: the same message handed over in parts, without a record text.
void messageLineFromParts(benchmark::State& state) {
  const wall_engine::EngineSettings settings;
  const std::string message = sampleMessage(messageBytes);
  const wall_engine::WallMessage parts{hash, 1'700'000'000, message};
  for (auto _ : state) benchmark::DoNotOptimize(wall_engine::renderMessageLine(parts, settings));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message.size()));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc > 2) {
    std::cerr << "usage: messagesBench [benchmark flags] [MESSAGE_BYTES]\n";
    return 2;
  }
  if (argc == 2) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(argv[1], &end, 10);
    if (end == argv[1] || *end != '\0' || value == 0 || value > 1'000'000) {
      std::cerr << "messagesBench: invalid MESSAGE_BYTES \"" << argv[1] << "\": expected 1 to 1000000\n";
      return 2;
    }
    messageBytes = static_cast<std::size_t>(value);
  }
  std::cout << "message text of " << sampleMessage(messageBytes).size() << " bytes\n";
  benchmark::RegisterBenchmark("dataText/utf8", dataTextUtf8);
  benchmark::RegisterBenchmark("dataText/byteFallback", dataTextByteFallback);
  benchmark::RegisterBenchmark("wallMessageRecord", recordText);
  benchmark::RegisterBenchmark("utcTimeText", timeText);
  benchmark::RegisterBenchmark("renderMessageLine", messageLine);
  benchmark::RegisterBenchmark("renderMessageLine/parts", messageLineFromParts);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
