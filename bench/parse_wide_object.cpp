// Reading a file that holds one very wide object (a damaged or planted current.json of tens of
// thousands of members): the strict reader's cost must grow with the text, not with its square.
#include <benchmark/benchmark.h>

#include <string>

#include "util/json.h"

namespace lumora {
namespace {

std::string wideObject(int64_t members) {
  std::string text = "{";
  for (int64_t i = 0; i < members; ++i) {
    if (i > 0) text += ',';
    text += "\"m" + std::to_string(i) + "\":" + std::to_string(i);
  }
  text += '}';
  return text;
}

// Argument: the number of members.
void BM_ParseWideObject(benchmark::State& state) {
  const std::string text = wideObject(state.range(0));
  for (auto _ : state) {
    std::optional<Json> json = parseJsonStrict(text);
    benchmark::DoNotOptimize(json);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParseWideObject)
    ->Arg(10000)
    ->Arg(90000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace
}  // namespace lumora
