// A small timing harness shared by the benchmark programs of both targets (Google Benchmark
// is not packaged for MinGW): repetitions of a timed batch, each giving one time per
// operation, and the figures printed as one JSON object for scripts/bench.sh to tabulate; also
// the programs' one option form and their JSON lists.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// One figure: what it measures, in which unit, and one value per repetition.
struct BenchFigure {
    std::string id;
    std::string what;
    std::string unit;
    std::vector<double> samples;
};

inline uint64_t bench_now_ns() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}

// Keeps the compiler from dropping or merging the stores around it.
inline void bench_clobber() {
    __asm__ __volatile__("" ::: "memory");
}

// Runs `op(i)` for i = 0, 1, ... until at least `batch_ms` have passed (at least 3 times) and
// returns the time of one operation in microseconds. Batches of equal length keep a slow
// operation (a mutex round trip through Wine's server) from stretching the whole run.
template <class Op>
double bench_time_us(double batch_ms, Op&& op) {
    const uint64_t start = bench_now_ns();
    const uint64_t batch_ns = static_cast<uint64_t>(batch_ms * 1e6);
    uint64_t elapsed = 0;
    int i = 0;
    while (i < 3 || elapsed < batch_ns) {
        op(i++);
        bench_clobber();
        elapsed = bench_now_ns() - start;
    }
    return static_cast<double>(elapsed) / 1000.0 / i;
}

inline std::string bench_json_escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// {"target": "...", "figures": [{"id", "what", "unit", "samples": [...]}, ...]}
inline void bench_print_json(std::FILE* out, const char* target, const std::vector<BenchFigure>& figures) {
    std::fprintf(out, "{\"target\": \"%s\", \"figures\": [", target);
    for (size_t f = 0; f < figures.size(); ++f) {
        const BenchFigure& figure = figures[f];
        std::fprintf(out, "%s\n {\"id\": \"%s\", \"what\": \"%s\", \"unit\": \"%s\", \"samples\": [",
                     f ? "," : "", figure.id.c_str(), bench_json_escape(figure.what).c_str(),
                     figure.unit.c_str());
        for (size_t i = 0; i < figure.samples.size(); ++i)
            std::fprintf(out, "%s%.4f", i ? ", " : "", figure.samples[i]);
        std::fprintf(out, "]}");
    }
    std::fprintf(out, "\n]}\n");
    std::fflush(out);
}

// "--name=value": true, and `value` set, when `arg` is the option `name` (given with its "=").
inline bool bench_option(const char* arg, const char* name, std::string& value) {
    const size_t n = std::strlen(name);
    if (std::strncmp(arg, name, n) != 0) return false;
    value = arg + n;
    return true;
}

// [v1,v2,...] with three decimals.
template <class T>
std::string bench_json_list(const std::vector<T>& values) {
    std::string text = "[";
    for (size_t i = 0; i < values.size(); ++i) {
        char number[32];
        std::snprintf(number, sizeof number, "%s%.3f", i == 0 ? "" : ",", static_cast<double>(values[i]));
        text += number;
    }
    return text + "]";
}
