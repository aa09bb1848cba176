// What a page's console message costs the host's only thread when it is logged: narrowing,
// cleaning and one line written and flushed. A page decides the message's length, so the cost
// must stop growing once the log's cut is reached.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "browser/browser_start.h"
#include "browser/handlers.h"
#include "diag/log.h"
#include "host/host_globals.h"

namespace {

void BM_ConsoleMessageLogged(benchmark::State& state) {
    const std::u16string text = u"MIRQTV_" + std::u16string(static_cast<size_t>(state.range(0)), u'x');
    const cef_string_t message = {const_cast<char16_t*>(text.data()), text.size(), nullptr};
    globals.host_log = std::tmpfile();
    if (globals.host_log == nullptr) {
        state.SkipWithError("no temporary file");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            on_console_message(&host_display_handler, nullptr, LOGSEVERITY_INFO, &message, nullptr, 1));
        // Each line is written: the run's bound is never reached.
        if (globals.log_bytes > TV_LOG_RUN_BYTES / 2) {
            std::rewind(globals.host_log);
            globals.log_bytes = 0;
        }
    }
    std::fclose(globals.host_log);
    globals = HostGlobals{};
}
BENCHMARK(BM_ConsoleMessageLogged)->Arg(64)->Arg(1024)->Arg(1 << 20)->Arg(8 << 20);

// A page that logs in a loop: once the run's log is full, what each further message costs the
// host's only thread, and so its frames.
void BM_ConsoleMessageAfterTheBound(benchmark::State& state) {
    const std::u16string text = u"MIRQTV_" + std::u16string(static_cast<size_t>(state.range(0)), u'x');
    const cef_string_t message = {const_cast<char16_t*>(text.data()), text.size(), nullptr};
    globals.host_log = std::tmpfile();
    if (globals.host_log == nullptr) {
        state.SkipWithError("no temporary file");
        return;
    }
    globals.log_bytes = TV_LOG_RUN_BYTES;
    log_line("the last line that fits");  // the limit line
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            on_console_message(&host_display_handler, nullptr, LOGSEVERITY_INFO, &message, nullptr, 1));
    }
    std::fclose(globals.host_log);
    globals = HostGlobals{};
}
BENCHMARK(BM_ConsoleMessageAfterTheBound)->Arg(1024);

}  // namespace
