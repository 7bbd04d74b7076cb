/*
 * format_bench.cpp --
 *
 *	Speed of the formatting engine through its allocating front end,
 *	against the C library's snprintf of the equivalent format into a
 *	stack buffer. Goal: at most 1.5 times the snprintf time per call.
 */

#include "format/format.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

/*
 * A 40-byte text with two characters that %q escapes.
 */
constexpr const char *QUOTED_TEXT = "C:/Program Files/Widget [x64]/lib/a.tcl";
static_assert(sizeof("C:/Program Files/Widget [x64]/lib/a.tcl") == 40);

/*
 * Values from 1e-12 to 1e15 with varied mantissas.
 */
std::vector<double> Magnitudes()
{
    std::vector<double> values;
    for (int power = -12; power <= 15; power++) {
        for (double mantissa : {1.0, 2.718281828, -4.5, 7.77777}) {
            values.push_back(mantissa * std::pow(10.0, power));
        }
    }
    return values;
}

void BM_FormatAllocMixed(benchmark::State &state)
{
    int i = 0;
    for (auto _ : state) {
        char *text = Et_FormatAlloc("source %s line %d: \"%q\"", "main.tcl",
                                    i++, QUOTED_TEXT);
        benchmark::DoNotOptimize(text);
        Tcl_Free(text);
    }
}
BENCHMARK(BM_FormatAllocMixed);

void BM_SnprintfMixed(benchmark::State &state)
{
    char buffer[200];
    int i = 0;
    for (auto _ : state) {
        std::snprintf(buffer, sizeof buffer, "source %s line %d: \"%s\"",
                      "main.tcl", i++, QUOTED_TEXT);
        benchmark::DoNotOptimize(buffer);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SnprintfMixed);

void FormatAllocFloat(benchmark::State &state, const char *format)
{
    const std::vector<double> values = Magnitudes();
    std::size_t i = 0;
    for (auto _ : state) {
        char *text = Et_FormatAlloc(format, values[i]);
        benchmark::DoNotOptimize(text);
        Tcl_Free(text);
        i = i + 1 < values.size() ? i + 1 : 0;
    }
}

void SnprintfFloat(benchmark::State &state, const char *format)
{
    const std::vector<double> values = Magnitudes();
    char buffer[200];
    std::size_t i = 0;
    for (auto _ : state) {
        std::snprintf(buffer, sizeof buffer, format, values[i]);
        benchmark::DoNotOptimize(buffer);
        benchmark::ClobberMemory();
        i = i + 1 < values.size() ? i + 1 : 0;
    }
}

BENCHMARK_CAPTURE(FormatAllocFloat, fixed6, "%.6f");
BENCHMARK_CAPTURE(SnprintfFloat, fixed6, "%.6f");
BENCHMARK_CAPTURE(FormatAllocFloat, general, "%g");
BENCHMARK_CAPTURE(SnprintfFloat, general, "%g");

} // namespace
