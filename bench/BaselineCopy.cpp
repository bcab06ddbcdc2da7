#include "BenchSupport.h"

#include <cstring>
#include <vector>

// Sanity check of the ratio harness: a copy against itself reads about 1.
static void BM_CopyAgainstCopy(benchmark::State& state)
{
    std::vector<char> source(24 << 20, 1), target(source.size());
    auto copy = [&] { std::memcpy(target.data(), source.data(), source.size()); benchmark::ClobberMemory(); };
    measureAgainstBaseline(state, copy, copy);
}
BENCHMARK(BM_CopyAgainstCopy)->UseManualTime()->Unit(benchmark::kMillisecond);
