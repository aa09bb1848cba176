/*
 * Checks what the host prepares for CEF before a browser exists: the static handler structs, the
 * switches its command-line hook appends, and the cache folder named after the block's owner. The
 * struct tests run the init functions first, then read the slots directly or call through them as
 * the runtime would. The hook is driven with a hand-made command line that records its calls,
 * while the fake runtime keeps account of the strings. The cache test works through the shared
 * globals and puts them back at its end.
 */
#include "browser/browser_start.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "diag/log.h"
#include "fake_runtime.h"
#include "platform_test_support.h"
#include "support_environment.h"

namespace {

// ---- The static objects ----------------------------------------------------------------------

TEST(StaticObjects, CarryTheirOwnSizesAndStubsThatKeepNoCount) {
    init_host_app();
    init_handler_objects();
    const cef_base_ref_counted_t* bases[] = {&host_app.base,
                                             &host_client.base,
                                             &host_display_handler.base,
                                             &host_life_span_handler.base,
                                             &host_load_handler.base,
                                             &host_render_handler.base,
                                             &host_request_handler.base};
    // Same order as the bases above, since the loop pairs them by index. CEF expects the size of
    // the whole struct in its base, not the size of the base itself.
    const size_t sizes[] = {sizeof(cef_app_t),
                            sizeof(cef_client_t),
                            sizeof(cef_display_handler_t),
                            sizeof(cef_life_span_handler_t),
                            sizeof(cef_load_handler_t),
                            sizeof(cef_render_handler_t),
                            sizeof(cef_request_handler_t)};
    for (size_t i = 0; i < std::size(bases); ++i) {
        cef_base_ref_counted_t* base = const_cast<cef_base_ref_counted_t*>(bases[i]);
        EXPECT_EQ(base->size, sizes[i]) << i;
        // The numbers are uneven on purpose: a real count starting at 1 would reach 4 here and
        // report its end with a 1 on the fourth release. Five zeros in a row show that no release
        // claims to have destroyed a static object.
        for (int n = 0; n < 3; ++n) base->add_ref(base);
        for (int n = 0; n < 5; ++n) EXPECT_EQ(base->release(base), 0) << i;
        EXPECT_EQ(base->has_one_ref(base), 1) << i;
        EXPECT_EQ(base->has_at_least_one_ref(base), 1) << i;
    }
}

// CEF takes a null slot as a callback the client does not implement and falls back to its default.
// Filling one of the slots checked for null here therefore changes behaviour, even if the new
// function does nothing.
TEST(StaticObjects, OnlyTheirOwnSlotsAreFilled) {
    init_host_app();
    init_handler_objects();
    EXPECT_NE(host_app.on_before_command_line_processing, nullptr);
    EXPECT_EQ(host_app.on_register_custom_schemes, nullptr);
    EXPECT_EQ(host_app.get_resource_bundle_handler, nullptr);
    EXPECT_EQ(host_app.get_browser_process_handler, nullptr);
    EXPECT_EQ(host_app.get_render_process_handler, nullptr);
    EXPECT_EQ(host_client.get_audio_handler, nullptr);
    EXPECT_EQ(host_client.on_process_message_received, nullptr);
    EXPECT_EQ(host_life_span_handler.do_close, nullptr);
    EXPECT_EQ(host_life_span_handler.on_before_popup_aborted, nullptr);
    EXPECT_EQ(host_load_handler.on_loading_state_change, nullptr);
    EXPECT_EQ(host_load_handler.on_load_start, nullptr);
    EXPECT_EQ(host_render_handler.get_root_screen_rect, nullptr);
    EXPECT_EQ(host_render_handler.get_screen_info, nullptr);
    EXPECT_EQ(host_display_handler.on_address_change, nullptr);
    // The request handler decides nothing about requests, certificates or credentials.
    EXPECT_NE(host_request_handler.on_render_process_terminated, nullptr);
    EXPECT_EQ(host_request_handler.on_before_browse, nullptr);
    EXPECT_EQ(host_request_handler.get_resource_request_handler, nullptr);
    EXPECT_EQ(host_request_handler.get_auth_credentials, nullptr);
    EXPECT_EQ(host_request_handler.on_certificate_error, nullptr);
    EXPECT_EQ(host_request_handler.on_render_process_unresponsive, nullptr);
    EXPECT_EQ(host_request_handler.on_document_available_in_main_frame, nullptr);
}

TEST(StaticObjects, GettersReturnTheSameStaticObjectEveryTime) {
    init_handler_objects();
    // The second pass would catch a getter that hands out its object once only, or a different one
    // on a later call.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(host_client.get_display_handler(&host_client), &host_display_handler);
        EXPECT_EQ(host_client.get_life_span_handler(&host_client), &host_life_span_handler);
        EXPECT_EQ(host_client.get_load_handler(&host_client), &host_load_handler);
        EXPECT_EQ(host_client.get_render_handler(&host_client), &host_render_handler);
        EXPECT_EQ(host_client.get_request_handler(&host_client), &host_request_handler);
    }
}

// ---- The command-line hook ---------------------------------------------------------------------------

struct RecordedCommandLine {
    // The stubs below get a pointer to the command line, or to its base, which is itself the first
    // member, and cast it back to the whole record. Anything placed before this member would break
    // those casts.
    cef_command_line_t command_line;  // first
    std::vector<std::string> calls;
    // References handed to the hook and not yet released; below zero means it released too often.
    int refs;
};

std::string utf8_of(const cef_string_t* text) {
    // Goes by the length, not by a terminator, and narrows each unit to one char, which is right
    // only for ASCII text such as these switches.
    return std::string(text->str, text->str + text->length);
}

void CEF_CALLBACK record_switch(cef_command_line_t* self, const cef_string_t* name) {
    reinterpret_cast<RecordedCommandLine*>(self)->calls.push_back(utf8_of(name));
}
void CEF_CALLBACK record_switch_with_value(cef_command_line_t* self, const cef_string_t* name,
                                           const cef_string_t* value) {
    reinterpret_cast<RecordedCommandLine*>(self)->calls.push_back(utf8_of(name) + "=" + utf8_of(value));
}
int CEF_CALLBACK command_line_release(cef_base_ref_counted_t* self) {
    --reinterpret_cast<RecordedCommandLine*>(self)->refs;
    // The record is a local of the test, so there is nothing to free and the answer stays 0 even
    // when the count reaches zero.
    return 0;
}

TEST(CommandLineHook, AddsTheThreeSwitchesInOrderEveryTimeAndReleasesEveryString) {
    reset_host_for_test();
    init_host_app();
    // Slots not set below stay null, so the hook can use only release and the two append calls on
    // this command line.
    RecordedCommandLine recorded = {};
    recorded.command_line.base.size = sizeof(cef_command_line_t);
    recorded.command_line.base.release = command_line_release;
    recorded.command_line.append_switch = record_switch;
    recorded.command_line.append_switch_with_value = record_switch_with_value;

    // The second call shows that the hook keeps no "already done" state: three switches a call
    // make six recorded entries, in the same order both times.
    for (int call = 0; call < 2; ++call) {
        ++recorded.refs;  // the runtime hands the command line over with one reference
        host_app.on_before_command_line_processing(&host_app, nullptr, &recorded.command_line);
    }
    const std::vector<std::string> once = {"autoplay-policy=no-user-gesture-required", "disable-gpu",
                                           "disable-gpu-compositing"};
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(recorded.calls, twice);
    EXPECT_EQ(recorded.refs, 0);
    EXPECT_EQ(fake_runtime().strings_held, 0);
    // Name, then value; the value goes first, then the name.
    const std::vector<std::u16string> cleared_first = {u"no-user-gesture-required", u"autoplay-policy",
                                                       u"disable-gpu", u"disable-gpu-compositing"};
    // One call of the hook makes four strings: a name and a value for the first switch, and a name
    // for each of the other two. This has to be an ASSERT, because the range below would otherwise
    // run past the end of a shorter list.
    ASSERT_GE(fake_runtime().strings_cleared.size(), 4u);
    EXPECT_EQ(std::vector<std::u16string>(fake_runtime().strings_cleared.begin(),
                                          fake_runtime().strings_cleared.begin() + 4),
              cleared_first);
    EXPECT_EQ(fake_runtime().strings_made[0], u"autoplay-policy");
    EXPECT_EQ(fake_runtime().strings_made[1], u"no-user-gesture-required");
}

// ---- The cache folder -----------------------------------------------------------------------------------

// The test gives the cache-folder code a fresh machine's variables of its own: on Linux an empty
// HOME and no XDG folders (the host then makes ~/.cache), on Windows its own temporary folder.
TEST(CachePath, NamesTheOwnerInDecimal) {
    reset_host_for_test();
    TempFolder temp;
    ScopedVariables variables;
#if defined(_WIN32)
    variables.set("TMP", temp.path.string());
    variables.set("TEMP", temp.path.string());
    const std::filesystem::path folder = temp.path;
#else
    variables.set("HOME", temp.path.string());
    // A value inherited from the machine running the tests could move the cache folder away from
    // the one expected below.
    variables.unset("XDG_RUNTIME_DIR");
    variables.unset("XDG_CACHE_HOME");
    const std::filesystem::path folder = temp.path / ".cache";
#endif
    TestBlock test_block;
    globals.block = test_block.block.get();
    // The smallest id, an ordinary one and the largest 32-bit one: formatted as a signed number,
    // 4294967295 would come out as -1.
    for (const auto& [owner, name] :
         std::vector<std::pair<uint32_t, std::string>>{{0u, "MIRQ-TV-Cache-0"},
                                                       {912u, "MIRQ-TV-Cache-912"},
                                                       {4294967295u, "MIRQ-TV-Cache-4294967295"}}) {
        // The owner is read from the block, so changing it here is enough to give the next call
        // another folder name.
        globals.block->owner_pid = owner;
        std::u16string path;
        EXPECT_TRUE(make_cache_path(path));
        EXPECT_EQ(path, (folder / name).u16string());
        EXPECT_NE(globals.cache_lock, nullptr) << "the folder is marked as in use";
        // Each pass locks a folder of its own, so this lock is given up before the next owner's
        // turn.
        release_cache_folder();
    }
    // The globals only borrow the block, which test_block frees when the test ends, so the pointer
    // must be dropped first. The checks above are EXPECTs, so a failed one still gets here.
    globals = HostGlobals{};
}

}  // namespace
