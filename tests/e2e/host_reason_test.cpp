// What the game learns of each TV's host from the client library, with the real host beside
// the scripted runtime: the reason of a failure from that host's own log lines and no other
// host's, whether its end was orderly, and host folders of each TV's own, laid out from the
// shipped one, in which every TV has its reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "e2e_checks.h"
#include "platform/platform.h"
#include "support_run.h"
#include "test_paths.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* TV_LOAD_FAILED = "the page could not be loaded, or its server refused it";

// One TV: a session of its own, whose host starts from `folder` (a run folder, or a host
// folder laid out from one) with the run's fresh environment.
struct Tv {
    RunFolder& run;
    TvClient client;
    Tv(RunFolder& r) : run(r) {
        tv_client_create(client, run.unique_name("block"), run.unique_name("mutex"));
    }
    ~Tv() { tv_client_close(client); }
    bool start(const fs::path& folder) {
        return tv_client_start_host(client, (folder / host_executable_path().filename()).u16string(), {},
                                    folder.u16string(), &run.environment());
    }
    bool reaches(int32_t state) const {
        return wait_until([&] { return tv_client_state(client) == state; });
    }
    TvError stop(int* code = nullptr) const {
        return tv_session_stop_host(client.session, TV_E2E_HOST_TIMEOUT_MS, code);
    }
    std::string reason(TvError& result) const {
        char text[256] = "x";
        result = tv_session_last_reason(client.session, text, sizeof text);
        return text;
    }
};

// Whether the host `pid` has its browser, by the runtime's journal in `folder`.
bool has_browser(const fs::path& folder, uint32_t pid) {
    std::ifstream in(folder / "journal.txt", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const JournalEntry& e : parse_journal(text))
        if (e.event == "on_after_created" && e.pid == pid) return true;
    return false;
}

// Two TVs of one game from the one shipped folder: the first host holds the log, the second
// runs without one. The first keeps its reason; the second has none of its own and never gets
// the first's. Once both have ended, the next host of the folder has its own again.
TEST(HostReasons, InOneFolderTheFirstTvKeepsItsReasonAndTheSecondHasNoneOfItsOwn) {
    RunFolder run(Runtime::scripted);
    run.write_scenario("page 50 console 0 MIRQTV_ERROR:the page gave up\n");
    Tv first(run), second(run);
    ASSERT_TRUE(first.start(run.path()));
    ASSERT_TRUE(wait_until([&] { return has_browser(run.path(), tv_client_host_pid(first.client)); }));
    ASSERT_TRUE(second.start(run.path()));
    ASSERT_TRUE(first.reaches(TV_STATE_FAILED));
    ASSERT_TRUE(second.reaches(TV_STATE_FAILED));

    TvError result = TV_OK;
    EXPECT_EQ(first.reason(result), "");
    EXPECT_EQ(result, TV_ERROR_HOST_RUNNING) << "the reason comes once the host has ended";
    int code = -1;
    EXPECT_EQ(first.stop(&code), TV_OK);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(first.reason(result), "the page gave up");
    EXPECT_EQ(result, TV_OK);
    EXPECT_EQ(second.stop(&code), TV_ERROR_NO_OWN_LOG) << "its 0 cannot be confirmed";
    EXPECT_EQ(code, 0);
    EXPECT_EQ(second.reason(result), "");
    EXPECT_EQ(result, TV_ERROR_NO_OWN_LOG);

    run.write_scenario("page 50 console 0 MIRQTV_ERROR:the page gave up again\n");
    ASSERT_TRUE(second.start(run.path()));
    ASSERT_TRUE(second.reaches(TV_STATE_FAILED));
    EXPECT_EQ(second.stop(), TV_OK);
    EXPECT_EQ(second.reason(result), "the page gave up again");
    EXPECT_EQ(first.reason(result), "the page gave up") << "an ended host's reason stays its own";
}

// The documented way to a reason for every TV: a host folder of each TV's own, laid out from
// the shipped folder with hard links. Each TV's page says something else here.
TEST(HostReasons, EveryTvHasItsReasonInAHostFolderOfItsOwn) {
    RunFolder run(Runtime::scripted);
    const std::string shipped_scenario = "page 50 console 0 MIRQTV_PLAYING\n";
    run.write_scenario(shipped_scenario);
    const fs::path parent = run.path() / "tvs";  // inside the shipped folder: left out of the layout
    fs::create_directory(parent);
    std::vector<fs::path> folders;
    std::vector<std::unique_ptr<Tv>> tvs;
    for (int i = 0; i < 3; ++i) {
        char folder[1024] = "x";
        int copies = -1;
        ASSERT_EQ(tv_prepare_host_folder(run.folder_text().c_str(), parent.string().c_str(), folder,
                                         sizeof folder, &copies),
                  TV_OK)
            << tv_error_text(TV_ERROR_HOST_FOLDER) << " " << tv_last_os_error();
        EXPECT_EQ(copies, 0) << "one file system: links only";
        folders.emplace_back(folder);
        const fs::path& tv = folders.back();
        EXPECT_EQ(tv.parent_path(), parent);
        EXPECT_TRUE(fs::equivalent(tv / run.host_path().filename(), run.host_path())) << "a hard link";
        EXPECT_FALSE(fs::exists(tv / "tvs")) << "the parent is left out";
        EXPECT_TRUE(fs::is_directory(tv / "home"));
        // Its own page: the scenario beside the runtime, replaced rather than written through.
        fs::remove(tv / "scenario.txt");
        std::ofstream(tv / "scenario.txt") << "page 50 console 0 MIRQTV_ERROR:tv " << i << "\n";
        tvs.push_back(std::make_unique<Tv>(run));
        ASSERT_TRUE(tvs.back()->start(tv));
    }
    for (auto& tv : tvs) ASSERT_TRUE(tv->reaches(TV_STATE_FAILED));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tvs[i]->stop(), TV_OK);
        TvError result = TV_ERROR_ARGUMENT;
        EXPECT_EQ(tvs[i]->reason(result), "tv " + std::to_string(i));
        EXPECT_EQ(result, TV_OK);
        EXPECT_TRUE(fs::exists(folders[i] / "mirq-tv-host.log"));
    }
    EXPECT_FALSE(run.has_file("mirq-tv-host.log")) << "no host wrote to the shipped folder";
    EXPECT_EQ(run.read_file("scenario.txt"), shipped_scenario) << "the shipped file is not written through";

    tvs.clear();
    for (const fs::path& folder : folders) {
        EXPECT_EQ(tv_remove_host_folder(folder.string().c_str()), TV_OK);
        EXPECT_FALSE(fs::exists(folder));
    }
    EXPECT_TRUE(fs::is_regular_file(run.host_path())) << "the shipped files stay";
}

// A page that its server refused and a load that failed give one text, which claims no status;
// the log never names the status.
TEST(HostReasons, ARefusedPageAndAFailedLoadGiveOneTextAndTheLogNoStatus) {
    const struct {
        const char* label;
        const char* scenario;
    } rows[] = {
        {"refused with 404", "load_status 404\n"},
        {"a load that failed", "at 100 load_error main -105 net::ERR_NAME_NOT_RESOLVED\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        RunFolder run(Runtime::scripted);
        run.write_scenario(row.scenario);
        Tv tv(run);
        ASSERT_TRUE(tv.start(run.path()));
        ASSERT_TRUE(tv.reaches(TV_STATE_FAILED));
        EXPECT_EQ(tv.stop(), TV_OK);
        TvError result = TV_ERROR_ARGUMENT;
        EXPECT_EQ(tv.reason(result), TV_LOAD_FAILED);
        EXPECT_EQ(result, TV_OK);
        const HostLog log = run.log();
        EXPECT_TRUE(log.well_formed) << log.problem;
        EXPECT_TRUE(e2e::in_order(log.messages, {"initializing", "navigate requested", "main frame loaded",
                                                 "browser closed", "shutdown complete"}))
            << e2e::joined(log.messages);
        for (const std::string& message : log.messages) {
            EXPECT_EQ(message.find("404"), std::string::npos) << message;
            EXPECT_EQ(message.find("HTTP"), std::string::npos) << message;
        }
    }
}

}  // namespace
