// Start-up of the real host executable beside the scripted stand-in runtime: the exit codes of
// the start-up road, the sub-process hand-off with its switches, the browser runtime's
// settings, window description and browser settings as the runtime reads them, and the log.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "e2e_checks.h"
#include "platform/platform.h"
#include "platform/utf.h"
#include "support_run.h"
#include "test_paths.h"

namespace fs = std::filesystem;

namespace {

using Args = std::vector<std::u16string>;
using Call = std::vector<std::string>;

#if defined(_WIN32)
// The sizes the runtime is expected to journal on this platform. The first two are compared with
// the `size` member of the settings and the browser settings, the other three with the `object`
// lines. Both branches of the #if have to follow when a structure changes.
constexpr long TV_SETTINGS_SIZE = 236;
constexpr long TV_BROWSER_SETTINGS_SIZE = 168;
constexpr long TV_APP_SIZE = 40;
constexpr long TV_CLIENT_SIZE = 96;
constexpr long TV_RENDER_HANDLER_SIZE = 88;
#else
// The same five constants for the other platforms. The tests turn them into text before comparing,
// because journal fields are strings.
constexpr long TV_SETTINGS_SIZE = 440;
constexpr long TV_BROWSER_SETTINGS_SIZE = 264;
constexpr long TV_APP_SIZE = 80;
constexpr long TV_CLIENT_SIZE = 192;
constexpr long TV_RENDER_HANDLER_SIZE = 176;
#endif

// The three switches every process of the host gets, in their order.
const std::vector<Call> TV_HOST_SWITCHES = {
    {"append_switch_with_value", "autoplay-policy", "no-user-gesture-required"},
    {"append_switch", "disable-gpu"},
    {"append_switch", "disable-gpu-compositing"},
};

// Keeps the journal's order and drops the leading process field, so the result compares directly
// with TV_HOST_SWITCHES: a line with the fields "renderer", "append_switch", "disable-gpu" becomes
// {"append_switch", "disable-gpu"}.
std::vector<Call> switches_for(const std::vector<JournalEntry>& journal, const std::string& process) {
    std::vector<Call> calls;
    for (const JournalEntry& e : journal)
        if (e.event == "switch" && e.field(0) == process)
            calls.push_back(Call(e.fields.begin() + 1, e.fields.end()));
    return calls;
}

// Counts in a journal that was already read, so several checks of one test can look at the same
// snapshot.
size_t count(const std::vector<JournalEntry>& journal, const std::string& event) {
    size_t n = 0;
    for (const JournalEntry& e : journal) n += e.event == event ? 1 : 0;
    return n;
}

// Member name to value, for the `setting`, `window_info` or `browser_setting` lines.
std::vector<std::pair<std::string, std::string>> members(const std::vector<JournalEntry>& journal,
                                                         const std::string& event) {
    // A vector of pairs rather than a map: order and repeated members survive, so a member
    // journalled twice is checked twice by expect_members.
    std::vector<std::pair<std::string, std::string>> out;
    for (const JournalEntry& e : journal)
        if (e.event == event) out.push_back({e.field(0), e.field(1)});
    return out;
}

// Every member of `actual` equals `expected` where it is listed there, and is zero or empty
// otherwise; and every listed member was journalled.
void expect_members(const std::vector<std::pair<std::string, std::string>>& actual,
                    const std::vector<std::pair<std::string, std::string>>& expected, const char* what) {
    SCOPED_TRACE(what);
    // Without any member the second loop below would have nothing to check and unlisted members
    // would go unnoticed.
    EXPECT_FALSE(actual.empty());
    // This pass looks for names alone, so that a listed member the runtime never journalled is
    // reported. The values are compared in the next pass.
    for (const auto& [name, want] : expected) {
        bool found = false;
        for (const auto& [member, value] : actual)
            if (member == name) found = true;
        EXPECT_TRUE(found) << name << " was not journalled";
    }
    // This pass starts from what was journalled, which is what catches a member nobody listed: it
    // must read "0" or be empty. With only `size` listed, for example, a journalled `log_severity`
    // of "4" would fail here.
    for (const auto& [member, value] : actual) {
        std::string want;
        // Kept apart from `want`, because an empty `want` could not tell an unlisted member from
        // one that is expected to be empty.
        bool listed = false;
        for (const auto& [name, v] : expected)
            if (name == member) {
                listed = true;
                want = v;
            }
        if (listed)
            EXPECT_EQ(value, want) << member;
        else
            EXPECT_TRUE(value == "0" || value.empty()) << member << " is " << value;
    }
}

// A readable name for a row in failure messages. An empty argument list would give an empty trace,
// hence the substitute text.
std::string label_of(const Args& args) {
    std::string label;
    for (const std::u16string& a : args) label += utf16_to_utf8(a) + " ";
    return label.empty() ? std::string("no arguments") : label;
}

// Gives the journal's size when the event is absent, so a missing event counts as later than any
// present one. A comparison of two positions therefore needs a separate check that the later event
// happened at all.
size_t index_of(const std::vector<JournalEntry>& journal, const std::string& event) {
    for (size_t i = 0; i < journal.size(); ++i)
        if (journal[i].event == event) return i;
    return journal.size();
}

// Runs the host to its end on a client's block, or in test mode on a block of its own.
HostExit run_to_end(RunFolder& run, bool test_mode) {
    // Test mode needs no client: the host gets two fresh names and makes the block itself.
    if (test_mode)
        return run.run_host(
            {u"--test", u"--mapping=" + run.unique_name("own"), u"--mutex=" + run.unique_name("m")});
    ClientRun client(run);
    // A client that could not be set up gives a default result. The callers assert `ended` before
    // they look at the exit code.
    if (!client.created() || !client.start()) return {};
    return client.wait();
}

// The first match wins. The text for an absent member differs from both "0" and an empty value, so
// a missing line cannot pass for a zero member.
std::string value_of(const std::vector<std::pair<std::string, std::string>>& list, const std::string& name) {
    for (const auto& [member, value] : list)
        if (member == name) return value;
    return "<missing>";
}

}  // namespace

TEST(Startup, WithoutTheLibraryEveryStartEndsWith20) {
    // The empty row would end with 22 if the library were there (see MissingNamesEndWith22), so 20
    // shows that the library is looked for before the arguments are judged. The other rows show
    // the same for a sub-process and for test mode.
    const std::vector<Args> rows = {{}, {u"--type=renderer"}, {u"--test", u"--mapping=a", u"--mutex=b"}};
    for (const Args& args : rows) {
        SCOPED_TRACE(label_of(args));
        RunFolder run(Runtime::none);
        HostExit exit = run.run_host(args);
        ASSERT_TRUE(exit.ended);
        EXPECT_EQ(exit.code, 20);
        EXPECT_FALSE(run.has_file("mirq-tv-host.log"));
    }
}

TEST(Startup, ALibraryWithoutRequestCreateEndsWith21BeforeAnyCall) {
    // Neither row names a mapping, yet the code is 21 and not 22: the entry points are checked
    // ahead of both the hand-off and the host's own arguments.
    for (const Args& args : std::vector<Args>{{}, {u"--type=renderer"}}) {
        SCOPED_TRACE(label_of(args));
        RunFolder run(Runtime::scripted_no_request_create);
        HostExit exit = run.run_host(args);
        ASSERT_TRUE(exit.ended);
        EXPECT_EQ(exit.code, 21);
        EXPECT_TRUE(run.journal().empty()) << "the runtime was called";
    }
}

// Each of the eight entry points is needed: a library without any one of them is refused
// before the host calls anything in it (every export there ends the process when called).
TEST(Startup, ALibraryWithoutAnyOneEntryPointEndsWith21BeforeAnyCall) {
    const char* const names[] = {"cef_request_create",   "cef_execute_process",
                                 "cef_initialize",       "cef_browser_host_create_browser",
                                 "cef_shutdown",         "cef_do_message_loop_work",
                                 "cef_string_utf16_set", "cef_string_utf16_clear"};
    // Held through unique_ptr because each child is given a pointer to its folder's environment,
    // and a growing vector must not move the RunFolder. Declared before `hosts`, the folders are
    // also destroyed after the children that run in them.
    std::vector<std::unique_ptr<RunFolder>> folders;
    std::vector<std::unique_ptr<e2e::Child>> hosts;
    // All the hosts are started here and waited for in the second loop, so they run side by side
    // instead of one after another.
    for (const char* name : names) {
        // The folder starts without a runtime, and the library that lacks this one entry point is
        // then copied in. Had the host not found the copy, it would end with 20, so the 21
        // expected below also shows that the copy was loaded.
        folders.push_back(std::make_unique<RunFolder>(Runtime::none));
        const std::filesystem::path library = scripted_runtime_path((std::string("without-") + name).c_str());
        std::filesystem::copy_file(library, folders.back()->path() / library.filename());
        hosts.push_back(std::make_unique<e2e::Child>(
            folders.back()->host_path().u16string(), Args{u"--test", u"--mapping=a", u"--mutex=b"},
            folders.back()->path().u16string(), &folders.back()->environment()));
    }
    // `names`, `folders` and `hosts` were filled in step, so one index names the entry point, its
    // folder and its process.
    for (size_t i = 0; i < hosts.size(); ++i) {
        SCOPED_TRACE(names[i]);
        ASSERT_TRUE(hosts[i]->wait(TV_E2E_HOST_TIMEOUT_MS));
        EXPECT_EQ(hosts[i]->code, 21);
        EXPECT_FALSE(folders[i]->has_file("mirq-tv-host.log"));
    }
}

TEST(Startup, ASubProcessEndsWithTheRuntimesCodeAfterTheThreeSwitches) {
    // `code` is what the scenario makes the runtime's sub-process return, and the host must pass
    // it on unchanged. `extra` holds arguments that would mean something to the host itself if it
    // read them before the hand-off.
    struct Row {
        const char* type;
        int code;
        Args extra;
    };
    // The codes differ between the rows and include 0, so a fixed exit code in the host could not
    // satisfy them.
    const std::vector<Row> rows = {
        {"renderer", 7, {u"--test", u"--mapping=m", u"--mutex=x"}},
        {"gpu-process", 0, {u"--mapping=m", u"--mutex=x"}},
        {"utility", 3, {u"--test-video=abc"}},
        // Asking for the usage or the version never stops the hand-off.
        {"renderer", 5, {u"--help"}},
        {"zygote", 6, {u"--version"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        RunFolder run(Runtime::scripted);
        run.write_scenario("subprocess_exit " + std::to_string(row.code) + "\n");
        Args args = row.extra;
        // The type goes in as the second argument, so that it is recognised without being first:
        // the first row becomes --test --type=renderer --mapping=m --mutex=x. This needs `extra`
        // to hold at least one argument, since begin() + 1 of an empty vector is invalid.
        args.insert(args.begin() + 1, u16(std::string("--type=") + row.type));
        HostExit exit = run.run_host(args);
        ASSERT_TRUE(exit.ended);
        EXPECT_EQ(exit.code, row.code);

        std::vector<JournalEntry> journal = run.journal();
        // The runtime journals the switches under the process type, so this also checks that they
        // were added for this very type.
        EXPECT_EQ(switches_for(journal, row.type), TV_HOST_SWITCHES);
        std::vector<JournalEntry> done = run.journal("execute_process");
        // Exactly one hand-off. The fields read below are its return value, the application object
        // and the sandbox information.
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].field(0), std::to_string(row.code));
        EXPECT_EQ(done[0].field(2), "set") << "no application object";
        EXPECT_EQ(done[0].field(3), "null") << "sandbox information";
        std::vector<JournalEntry> refs = run.journal("command_line_refs");
        ASSERT_EQ(refs.size(), 1u);
        EXPECT_EQ(refs[0].field(2), "0") << "references to the command line still held";
        // The host must leave with the sub-process's code and never go on to start a browser
        // process.
        EXPECT_EQ(count(journal, "initialize"), 0u);
        // As many strings cleared as set: the strings made for the switches are released before
        // the process ends.
        EXPECT_EQ(count(journal, "string_set"), count(journal, "string_clear"));
        EXPECT_FALSE(run.has_file("mirq-tv-host.log"));
    }
}

TEST(Startup, MissingNamesEndWith22) {
    // In each row at least one of the two names stays unset: the names are absent, written in
    // another case, given as a separate argument instead of after "=", or, in the fourth row,
    // replaced by a later empty value.
    const std::vector<Args> rows = {
        {},
        {u"--MAPPING=a", u"--MUTEX=b"},
        {u"--Mapping=a", u"--mutex=b"},
        {u"--mapping=a", u"--mutex=b", u"--mapping="},
        {u"--mapping", u"a", u"--mutex", u"b"},
        {u"--test"},
        {u"--TEST", u"--mutex=b"},
        // Only alone are they questions; here they are arguments the host does not list.
        {u"--help", u"--version"},
        {u"--version", u"--mutex=b"},
        {u"--mapping=a", u"--help"},
    };
    for (const Args& args : rows) {
        SCOPED_TRACE(label_of(args));
        RunFolder run(Runtime::scripted);
        HostExit exit = run.run_host(args);
        ASSERT_TRUE(exit.ended);
        EXPECT_EQ(exit.code, 22);
        // The runtime is still asked first, and answers -1, which means that this process is not
        // one of its sub-processes. Only then do the missing names end the run.
        std::vector<JournalEntry> offered = run.journal("execute_process");
        ASSERT_EQ(offered.size(), 1u);
        EXPECT_EQ(offered[0].field(0), "-1");
        EXPECT_EQ(count(run.journal(), "initialize"), 0u);
        EXPECT_FALSE(run.has_file("mirq-tv-host.log"));
    }
}

TEST(Startup, RefusedBlocksEndWith23To26) {
    // `mutate` is null where the block is used as the client made it. It is a plain function
    // pointer, which a lambda with captures cannot convert to, so the ended process's id comes in
    // as a parameter that most rows ignore.
    struct Row {
        const char* label;
        bool create;
        uint32_t bytes;
        void (*mutate)(SharedFrameBlock&, uint32_t dead_pid);
        int code;
    };
    // The codes tell the reasons apart: 23 for no block, 24 for a block that is too small, 25 for
    // a header value that does not match, 26 for an owner that no longer runs. Each row breaks one
    // thing, so the expected code does not depend on the order of the host's checks.
    const std::vector<Row> rows = {
        {"no such block", false, TV_BLOCK_SIZE, nullptr, 23},
#if !defined(_WIN32)
        // Wine rounds a section up to whole pages, so there a block short by less than a page
        // maps in full (Windows itself refuses it); a page short is refused everywhere.
        {"one byte too small", true, TV_BLOCK_SIZE - 1, nullptr, 24},
#endif
        {"a page too small", true, TV_BLOCK_SIZE - 4096, nullptr, 24},
        {"a header only", true, 4096, nullptr, 24},
        {"width 1920", true, TV_BLOCK_SIZE, [](SharedFrameBlock& b, uint32_t) { b.width = 1920; }, 25},
        {"height 1080", true, TV_BLOCK_SIZE, [](SharedFrameBlock& b, uint32_t) { b.height = 1080; }, 25},
        {"magic byte-swapped", true, TV_BLOCK_SIZE,
         [](SharedFrameBlock& b, uint32_t) { b.magic = 0x4D515456; }, 25},
        {"owner ended", true, TV_BLOCK_SIZE, [](SharedFrameBlock& b, uint32_t pid) { b.owner_pid = pid; },
         26},
    };
    // Obtained once for the whole table. It must not be 0, or the "owner ended" row would not
    // stand for a process that existed and ended.
    const uint32_t dead_pid = ended_process_id();
    ASSERT_NE(dead_pid, 0u);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        RunFolder run(Runtime::scripted);
        HostExit exit;
        if (row.create) {
            ClientRun client(run, row.bytes);
            ASSERT_TRUE(client.created());
            // The change has to come between creating the block and starting the host, because the
            // host judges the header during its start.
            if (row.mutate != nullptr) row.mutate(client.block(), dead_pid);
            ASSERT_TRUE(client.start());
            exit = client.wait();
        } else {
            // No client is made here, so nothing has created a block under this fresh name.
            exit = run.run_host(
                {u"--mapping=" + run.unique_name("absent"), u"--mutex=" + run.unique_name("mutex")});
        }
        ASSERT_TRUE(exit.ended);
        EXPECT_EQ(exit.code, row.code);
        EXPECT_EQ(count(run.journal(), "initialize"), 0u);
        // A refused block leaves no log, like the earlier exits 20 to 22. The log first appears
        // once the start gets as far as "initializing", as in the tests for 27 and 28.
        EXPECT_FALSE(run.has_file("mirq-tv-host.log"));
    }
}

// Exits 27 and 28, from a client's block and in test mode (which writes no result files then).
TEST(Startup, FailedInitializeEndsWith27AfterReleasingItsStrings) {
    for (bool test_mode : {false, true}) {
        SCOPED_TRACE(test_mode ? "test mode" : "client block");
        RunFolder run(Runtime::scripted);
        run.write_scenario("initialize fail\n");
        HostExit exit = run_to_end(run, test_mode);
        ASSERT_TRUE(exit.ended);
        EXPECT_EQ(exit.code, 27);

        HostLog log = run.log();
        EXPECT_TRUE(log.well_formed) << log.problem;
        // The log ends with the failure: there is no "shutdown complete", because a runtime that
        // did not initialise is not shut down.
        EXPECT_EQ(log.messages, (std::vector<std::string>{"initializing", "CEF initialize failed"}));

        // The four settings strings are released right after the call, in their order.
        std::vector<JournalEntry> journal = run.journal();
        // Finds the position of the initialize call, so that only the releases after it are looked
        // at. Strings cleared earlier belong to other work, such as the switches.
        size_t call = 0;
        while (call < journal.size() && journal[call].event != "initialize") ++call;
        ASSERT_LT(call, journal.size());
        EXPECT_EQ(journal[call].field(0), "0");
        // The expected texts come from the settings the runtime itself journalled, in the order of
        // the names listed here. They are run-specific paths, so they cannot be written out as
        // constants.
        std::vector<std::string> settings_strings;
        for (const char* name : {"resources_dir_path", "locales_dir_path", "locale", "cache_path"})
            settings_strings.push_back(value_of(members(journal, "setting"), name));
        std::vector<std::string> cleared;
        // Starts as a text that is not a number, so that a run without any matching clear fails
        // the comparison with "0" below.
        std::string held_after = "none";
        // In a string_clear line, field 2 is the text that was released and field 1 the number of
        // strings still held afterwards. The last matching line therefore leaves the final number
        // in `held_after`.
        for (size_t i = call + 1; i < journal.size(); ++i)
            if (journal[i].event == "string_clear" && journal[i].field(0) == "1") {
                cleared.push_back(journal[i].field(2));
                held_after = journal[i].field(1);
            }
        EXPECT_EQ(cleared, settings_strings);
        EXPECT_EQ(held_after, "0") << "CEF strings still held";
        EXPECT_EQ(count(journal, "shutdown"), 0u);
        EXPECT_EQ(count(journal, "create_browser"), 0u);
        EXPECT_FALSE(run.has_file("tv-test.json"));
        EXPECT_FALSE(run.has_file("tv-test.bgra"));
    }
}

TEST(Startup, FailedBrowserCreationEndsWith28AfterOneShutdown) {
    for (bool test_mode : {false, true}) {
        SCOPED_TRACE(test_mode ? "test mode" : "client block");
        RunFolder run(Runtime::scripted);
        run.write_scenario("create_browser fail\n");
        HostExit exit = run_to_end(run, test_mode);
        ASSERT_TRUE(exit.ended);
        EXPECT_EQ(exit.code, 28);

        HostLog log = run.log();
        EXPECT_TRUE(log.well_formed) << log.problem;
        // Creation fails before a browser exists, so neither "browser created" nor "shutdown
        // complete" may appear in the log.
        EXPECT_EQ(log.messages, std::vector<std::string>{"initializing"});

        std::vector<JournalEntry> journal = run.journal();
        std::vector<JournalEntry> create = run.journal("create_browser");
        ASSERT_EQ(create.size(), 1u);
        EXPECT_EQ(create[0].field(0), "0");
        // The runtime did initialise this time, so it must be shut down, and only once. This count
        // also gives the next comparison its meaning, since index_of would place a missing
        // shutdown after everything else.
        EXPECT_EQ(count(journal, "shutdown"), 1u);
        EXPECT_LT(index_of(journal, "create_browser"), index_of(journal, "shutdown"));
        // Journalled at shutdown, so it also covers strings that were passed to the refused
        // browser creation.
        std::vector<JournalEntry> held = run.journal("strings_held");
        ASSERT_EQ(held.size(), 1u);
        EXPECT_EQ(held[0].field(0), "0") << "CEF strings still held at shutdown";
        EXPECT_FALSE(run.has_file("tv-test.json"));
        EXPECT_FALSE(run.has_file("tv-test.bgra"));
    }
}

// What the runtime reads from the host's structures, by the runtime's own layouts: a wrong
// declaration on the host's side shows up here as a wrong or non-zero member.
TEST(Startup, TheRuntimeReceivesTheHostsSettingsWindowAndBrowserSettings) {
    RunFolder run(Runtime::scripted);
    // The refusal makes the run end by itself with 28, after the host has handed over all three
    // structures. No stop request is needed, and the journal is complete once the host has ended.
    run.write_scenario("create_browser fail\n");
    ClientRun client(run);
    ASSERT_TRUE(client.created());
    ASSERT_TRUE(client.start());
    HostExit exit = client.wait();
    ASSERT_TRUE(exit.ended);
    ASSERT_EQ(exit.code, 28);
    std::vector<JournalEntry> journal = run.journal();

    // The cache folder is named after the owner of the block, which is this test process, not the
    // host. With an owner of 1234 the folder is MIRQ-TV-Cache-1234.
    const std::string owner = std::to_string(platform_process_id());
    std::vector<std::pair<std::string, std::string>> settings = members(journal, "setting");
    // The run's own fresh environment decides the folder: see TheCacheFolderIsAlwaysPrivate.
    const std::string cache = value_of(settings, "cache_path");
#if defined(_WIN32)
    EXPECT_EQ(cache, (run.temp() / ("MIRQ-TV-Cache-" + owner)).string());
#else
    EXPECT_EQ(cache, (run.home() / ".cache" / ("MIRQ-TV-Cache-" + owner)).string());
#endif
    expect_members(settings,
                   {{"size", std::to_string(TV_SETTINGS_SIZE)},
                    {"no_sandbox", "1"},
                    {"windowless_rendering_enabled", "1"},
                    {"log_severity", "4"},
                    {"resources_dir_path", run.folder_text()},
                    {"locales_dir_path", run.folder_text()},
                    {"locale", "en-US"},
                    {"cache_path", cache}},
                   "settings");

    std::vector<std::pair<std::string, std::string>> window = members(journal, "window_info");
#if defined(_WIN32)
    // The window's value cannot be known in advance, so it is required to be non-zero and then
    // listed as equal to itself. Leaving it out would make expect_members demand a zero;
    // `parent_is_desktop` says which window it is.
    EXPECT_NE(value_of(window, "parent_window"), "0");
    expect_members(window,
                   {{"bounds", "0,0,960,540"},
                    {"windowless_rendering_enabled", "1"},
                    {"parent_window", value_of(window, "parent_window")},
                    {"parent_is_desktop", "1"}},
                   "window description");
#else
    expect_members(window,
                   {{"bounds", "0,0,960,540"}, {"windowless_rendering_enabled", "1"}, {"parent_window", "0"}},
                   "window description");
#endif
    // The host asks for 24 frames per second. Every other browser setting must stay zero or empty.
    expect_members(members(journal, "browser_setting"),
                   {{"size", std::to_string(TV_BROWSER_SETTINGS_SIZE)}, {"windowless_frame_rate", "24"}},
                   "browser settings");

    std::vector<JournalEntry> create = run.journal("create_browser");
    ASSERT_EQ(create.size(), 1u);
    EXPECT_EQ(create[0].field(1), "about:blank");
    EXPECT_EQ(create[0].field(2), "null") << "extra_info";
    EXPECT_EQ(create[0].field(3), "null") << "request_context";
    // The runtime journals why it refused. Any reason but the scenario's would mean that it found
    // fault with the arguments, while the exit code would still be 28.
    EXPECT_EQ(create[0].field(4), "scenario") << "refused for another reason";

    // The host's objects carry the runtime's sizes, so none of their slots is cut off.
    std::vector<std::pair<std::string, std::string>> objects = members(journal, "object");
    EXPECT_EQ(value_of(objects, "app"), std::to_string(TV_APP_SIZE));
    EXPECT_EQ(value_of(objects, "client"), std::to_string(TV_CLIENT_SIZE));
    EXPECT_EQ(value_of(objects, "render_handler"), std::to_string(TV_RENDER_HANDLER_SIZE));

    // The same main arguments, naming this process, reach both calls; the browser process
    // gets the same three switches as a sub-process.
    std::vector<JournalEntry> main_args = run.journal("main_args");
    // One line from the hand-off and one from the initialisation, compared whole in the next
    // check.
    ASSERT_EQ(main_args.size(), 2u);
    EXPECT_EQ(main_args[0].fields, main_args[1].fields);
#if defined(_WIN32)
    EXPECT_EQ(main_args[0].field(1), "executable");
#else
    // Field 0 is the argument count and the arguments follow it, so the program is field 1 and the
    // two names are fields 2 and 3. This is an ASSERT because the checks below rely on that count.
    ASSERT_EQ(main_args[0].field(0), "3");
    EXPECT_EQ(main_args[0].field(2), "--mapping=" + fs::path(client.client.mapping_name).string());
    EXPECT_EQ(main_args[0].field(3), "--mutex=" + fs::path(client.client.mutex_name).string());
#endif
    EXPECT_EQ(switches_for(journal, "browser"), TV_HOST_SWITCHES);
    std::vector<JournalEntry> initialize = run.journal("initialize");
    ASSERT_EQ(initialize.size(), 1u);
    EXPECT_EQ(initialize[0].field(2), "set") << "application object";
    EXPECT_EQ(initialize[0].field(3), "null") << "sandbox information";
    EXPECT_EQ(count(journal, "abi_error"), 0u);
}

#ifndef _WIN32
// The cache folder only ever lies where nobody else can have made or linked its name; the
// user's cache folder is made when it is missing, and without a fit place the browser gets a
// one-off private folder of its own in TMPDIR (never the runtime's default root in the home,
// which every host would share), removed again at the run's end.
TEST(Startup, TheCacheFolderIsAlwaysPrivate) {
    // Where the cache folder is expected: under .cache in the home, in the XDG runtime folder, or
    // in neither, which means a one-off folder in the run's temporary folder.
    enum class Where { home_cache, runtime_folder, none };
    struct Case {
        const char* what;
        fs::perms runtime_perms;  // of a runtime folder in the run; none: XDG_RUNTIME_DIR unset
        bool home_exists;
        Where expected;
    };
    // The second case has a usable home as well, so it shows which place is preferred. The third
    // offers no fit place: the runtime folder is open to everyone and the home folder is gone.
    const Case cases[] = {
        {"a fresh machine: empty HOME, no XDG variables", fs::perms::none, true, Where::home_cache},
        {"a private runtime folder comes first", fs::perms::owner_all, true, Where::runtime_folder},
        {"a world-writable runtime folder and no HOME folder", fs::perms::all, false, Where::none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunFolder run(Runtime::scripted);
        run.write_scenario("create_browser fail\n");
        const fs::path runtime = run.path() / "runtime";
        if (c.runtime_perms != fs::perms::none) {
            fs::create_directory(runtime);
            // Set in a step of its own because the process's umask can take bits away when a
            // folder is created. The world-writable case needs exactly the mode given here.
            fs::permissions(runtime, c.runtime_perms);
            environment_set(run.environment(), "XDG_RUNTIME_DIR", runtime.string());
        }
        // Removes the folder alone, while the environment is left as it was. fs::remove works here
        // only as long as the home is empty.
        if (!c.home_exists) fs::remove(run.home());
        ClientRun client(run);
        ASSERT_TRUE(client.created());
        ASSERT_TRUE(client.start());
        HostExit exit = client.wait();
        ASSERT_TRUE(exit.ended);
        EXPECT_EQ(exit.code, 28);

        const std::string name = "MIRQ-TV-Cache-" + std::to_string(platform_process_id());
        const fs::path parent = c.expected == Where::home_cache ? run.home() / ".cache" : runtime;
        const std::string cache = value_of(members(run.journal(), "setting"), "cache_path");
        if (c.expected == Where::none) {
            EXPECT_EQ(fs::path(cache).parent_path(), run.temp());
            // rfind with position 0 tests for a prefix: it gives 0 only if the name begins with
            // this text. The rest of the name is different for each run and is not checked.
            EXPECT_EQ(fs::path(cache).filename().string().rfind("mirq-tv-host-", 0), 0u) << cache;
            EXPECT_FALSE(fs::exists(cache)) << "the one-off folder goes with the run";
            EXPECT_FALSE(fs::exists(runtime / name)) << "nothing is made in a shared folder";
            continue;
        }
        EXPECT_EQ(cache, (parent / name).string());
        for (const fs::path& folder : {parent, parent / name}) {
            // symlink_status does not follow links, so a link to a folder would fail here, even
            // though the folder behind it exists.
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder))) << folder;
            if (folder == runtime) continue;  // the session's folder, made by the test
            // Exact equality: any permission for the group or for others fails, and so does a
            // missing one for the owner.
            EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all) << folder;
        }
    }
}
#endif

TEST(Startup, ALogOfAnEarlierRunKeepsItsLines) {
    RunFolder run(Runtime::scripted);
    run.write_scenario("create_browser fail\n");
    // Written in the log's own line format, with this platform's line end, so that the parser
    // below accepts old and new lines alike.
    const std::string earlier = std::string("17 earlier run") + host_log_line_end();
    run.write_file("mirq-tv-host.log", earlier);
    ClientRun client(run);
    ASSERT_TRUE(client.created());
    ASSERT_TRUE(client.start());
    HostExit exit = client.wait();
    ASSERT_TRUE(exit.ended);
    EXPECT_EQ(exit.code, 28);
    std::string bytes = run.log_bytes();
    // The old bytes must still stand unchanged at the front, so the host may only append. A
    // shorter log makes the comparison fail rather than throw, because substr clamps its length.
    EXPECT_EQ(bytes.substr(0, earlier.size()), earlier);
    HostLog log = parse_host_log(bytes);
    EXPECT_TRUE(log.well_formed) << log.problem;
    // The parser takes off the leading number, so "17 earlier run" comes back as "earlier run".
    EXPECT_EQ(log.messages, (std::vector<std::string>{"earlier run", "initializing"}));
}

// While one host holds the log, a second host started from the same folder runs without one.
TEST(Startup, ASecondHostInTheSameFolderRunsWithoutALog) {
    RunFolder run(Runtime::scripted);
    // Builds a condition for wait_until. Both hosts write to the journal of the same folder, so
    // the process id is needed to tell their browsers apart. `pid` is captured by value because
    // the condition outlives this call.
    auto created_by = [&](uint32_t pid) {
        return [&run, pid] {
            for (const JournalEntry& e : run.journal("on_after_created"))
                if (e.pid == pid) return true;
            return false;
        };
    };
    ClientRun first(run);
    ClientRun second(run);
    ASSERT_TRUE(first.created() && second.created());
    ASSERT_TRUE(first.start());
    // The second host may start only after the first is fully up. Started together, either of them
    // could get the log, and the checks below would not know whose lines to expect.
    ASSERT_TRUE(wait_until(created_by(first.host_pid()))) << "the first host's browser never arrived";
    ASSERT_TRUE(second.start());
    ASSERT_TRUE(wait_until(created_by(second.host_pid()))) << "the second host's browser never arrived";
    // While a host holds it, no other process gets the log: on Windows not even for reading.
    const fs::path log_path = run.path() / "mirq-tv-host.log";
#ifdef _WIN32
    EXPECT_FALSE(std::ifstream(log_path, std::ios::binary).is_open()) << "opened for reading";
    EXPECT_FALSE(std::ofstream(log_path, std::ios::binary | std::ios::app).is_open()) << "opened for writing";
#else
    // The attempt comes from this third process while both hosts are still running; null means
    // that the lock is held.
    EXPECT_EQ(platform_open_exclusive_log(log_path.string().c_str()), nullptr) << "its lock was free";
#endif

    tv_client_request_stop(first.client);
    tv_client_request_stop(second.client);
    HostExit first_exit = first.wait();
    HostExit second_exit = second.wait();
    ASSERT_TRUE(first_exit.ended && second_exit.ended);
    EXPECT_EQ(first_exit.code, 0);
    EXPECT_EQ(second_exit.code, 0);

    HostLog log = run.log();
    EXPECT_TRUE(log.well_formed) << log.problem;
    // Both hosts went through the same start, so a second writer would show up as a count of 2.
    size_t initializing = 0, created = 0;
    for (const std::string& message : log.messages) {
        initializing += message == "initializing" ? 1 : 0;
        created += message == "browser created" ? 1 : 0;
    }
    EXPECT_EQ(initializing, 1u);
    EXPECT_EQ(created, 1u);
    // back() on an empty vector is undefined, so the test has to stop here if nothing was logged.
    ASSERT_FALSE(log.messages.empty());
    // The first host's own last line: it kept the log to the end of its run, although the second
    // host came and went beside it.
    EXPECT_EQ(log.messages.back(), "shutdown complete");
}
