// The host's entry point: wWinMain for the 32-bit Windows GUI program, main elsewhere. The
// whole start-up lives in startup.cpp; this file only catches the stop signals (POSIX) and moves
// the main thread onto a stack that is large enough for the browser runtime.
#include "host/startup.h"
#include "platform/platform.h"

namespace {

struct EntryArgs {
    void* instance;
    int argc;
    char** argv;
};

int run_host(void* context) {
    const EntryArgs* args = static_cast<const EntryArgs*>(context);
    return host_main_guarded(args->instance, args->argc, args->argv);
}

}  // namespace

#ifdef _WIN32
struct HINSTANCE__;
extern "C" int __stdcall wWinMain(HINSTANCE__* instance, HINSTANCE__*, wchar_t*, int) {
    EntryArgs args{instance, 0, nullptr};
    return platform_run_on_large_stack(run_host, &args, TV_MAIN_STACK_BYTES);
}
#else
int main(int argc, char** argv) {
    // First of all: a termination request in the first milliseconds of a start (while the
    // runtime loads, during the sub-process hand-off) must end the run in order too, never kill
    // it half-way with its names left behind.
    platform_catch_stop_signals();
    EntryArgs args{nullptr, argc, argv};
    return platform_run_on_large_stack(run_host, &args, TV_MAIN_STACK_BYTES);
}
#endif
