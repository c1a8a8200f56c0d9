// The JSON reader's time against the text's size, for the shapes that once grew
// faster than the text: one object of many members (each name was compared with all
// before it) and one long array of numbers. Time per byte (the bytes_per_second
// counter) staying flat from 10 000 to 1 000 000 members shows the growth is linear.
// bytes_held / text_bytes is the document's memory as a multiple of the text.
#include <benchmark/benchmark.h>

#include <string>

#include "json/json.h"

namespace {

using namespace pelmora;

std::string manyMembers(std::int64_t count) {
  std::string text = "{";
  for (std::int64_t i = 0; i < count; ++i) text += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":" + std::to_string(i);
  return text + "}";
}

std::string manyNumbers(std::int64_t count) {
  std::string text = "[";
  for (std::int64_t i = 0; i < count; ++i) text += i ? ",0.125" : "0.125";
  return text + "]";
}

void parse(benchmark::State& state, const std::string& text) {
  JsonDocument document;
  std::string error;
  for (auto _ : state) {
    if (!parseJson(text, document, error)) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(document.root());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
  state.counters["text_bytes"] = static_cast<double>(text.size());
  state.counters["bytes_held"] = static_cast<double>(document.bytesHeld());
}

void BM_JsonObjectOfManyMembers(benchmark::State& state) { parse(state, manyMembers(state.range(0))); }
BENCHMARK(BM_JsonObjectOfManyMembers)->RangeMultiplier(10)->Range(10000, 1000000)->Arg(160000)->Unit(benchmark::kMillisecond);

void BM_JsonArrayOfNumbers(benchmark::State& state) { parse(state, manyNumbers(state.range(0))); }
BENCHMARK(BM_JsonArrayOfNumbers)->RangeMultiplier(10)->Range(10000, 10000000)->Unit(benchmark::kMillisecond);

}  // namespace
