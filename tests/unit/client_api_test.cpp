// The C client library (mirq_tv/client.h) through its own interface: names, opening someone
// else's block, the header it writes, frame reads, hosts (tv-test-helper playing one, and the
// real host without a runtime beside it), and the removal of the cache folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client_test_support.h"
#include "mirq_tv/client.h"
#include "platform_test_support.h"
#include "support_environment.h"
#include "support_links.h"
#include "support_mounts.h"

namespace {

struct Names {
    std::string block = name_of("block");
    std::string mutex = name_of("lock");
};

TvError create_filled(const Names& names, Session& s, uint32_t bytes = TV_BLOCK_SIZE) {
    TvError e = bytes == TV_BLOCK_SIZE
                    ? tv_session_create(names.block.c_str(), names.mutex.c_str(), &s.session)
                    : tv_session_create_for_test(names.block.c_str(), names.mutex.c_str(), bytes, &s.session);
    return e == TV_OK ? tv_session_fill_header(s) : e;
}

// The rule's answer for `name`, from the check and from a create with it as either name: a
// name the check accepts must work as a block and a mutex name here, and one it refuses is
// refused by the calls that take names.
void expect_name_rule(const std::string& name, TvError expected) {
    EXPECT_EQ(tv_check_name(name.c_str()), expected);
    const std::string other = name_of("other");
    // One after the other: on Windows the block would hold the name for the mutex too.
    for (const bool as_block : {true, false}) {
        Session s;
        EXPECT_EQ(as_block ? tv_session_create(name.c_str(), other.c_str(), &s.session)
                           : tv_session_create(other.c_str(), name.c_str(), &s.session),
                  expected);
    }
}

std::string utf8_of(char32_t c) {
    std::u16string units;
    if (c < 0x10000) {
        units += static_cast<char16_t>(c);
    } else {
        units += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
        units += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
    return utf16_to_utf8(units);
}

// One rule on both targets.
TEST(ClientApi, NamesFollowOneRuleOnBothTargetsAndWorkWhenAccepted) {
    struct Case {
        std::string name;
        TvError expected;
    };
    const std::string unique = name_of("n");
    const std::vector<Case> cases = {
        {"tv.block-1_x" + unique, TV_OK},
        {std::string(TV_NAME_MAX_BYTES - unique.size(), 'a') + unique, TV_OK},
        {"caf\xc3\xa9" + unique, TV_OK},
        {"Local\\tv.block" + unique, TV_OK},
        {"Global\\tv.block" + unique, TV_OK},
        {"..." + unique, TV_OK},
        {"", TV_ERROR_NAME},
        {std::string(TV_NAME_MAX_BYTES + 1, 'a'), TV_ERROR_NAME},
        {"a/b", TV_ERROR_NAME},
        {"a\\b", TV_ERROR_NAME},
        {"Local\\", TV_ERROR_NAME},
        {"Local\\a\\b", TV_ERROR_NAME},
        {"Session\\1\\x", TV_ERROR_NAME},
        {".", TV_ERROR_NAME},
        {"..", TV_ERROR_NAME},
        {"Local\\..", TV_ERROR_NAME},
        {"line\nbreak", TV_ERROR_NAME},
        {"del\x7f", TV_ERROR_NAME},
        {"c1\xc2\x85", TV_ERROR_NAME},       // U+0085, a C1 control
        {"ls\xe2\x80\xa8", TV_ERROR_NAME},   // U+2028 line separator
        {"rlo\xe2\x80\xae", TV_ERROR_NAME},  // U+202E right-to-left override
        {"zw\xe2\x80\x8b", TV_ERROR_NAME},   // U+200B zero width space
        {"bom\xef\xbb\xbf", TV_ERROR_NAME},  // U+FEFF
        {"bad\xff"
         "utf8",
         TV_ERROR_NAME},
        {"long\xc0\xaf", TV_ERROR_NAME},     // an overlong '/'
        {"sur\xed\xa0\x80", TV_ERROR_NAME},  // a surrogate
        {"cut\xe2\x80", TV_ERROR_NAME},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_name_rule(c.name, c.expected);
    }
    EXPECT_EQ(tv_check_name(nullptr), TV_ERROR_ARGUMENT);

    // Pairs: one namespace on Windows, and the Linux mutex object's own name.
    const std::string x = name_of("x");
    const struct {
        std::string block;
        std::string mutex;
        TvError expected;
    } pairs[] = {
        {x, x, TV_ERROR_NAME},
        {"Local\\" + x, x, TV_ERROR_NAME},
        {x, "Local\\" + x, TV_ERROR_NAME},
        {"tvmutex." + x, x, TV_ERROR_NAME},
        {"Global\\" + x, x, TV_OK},
        {x, "tvmutex." + x, TV_OK},
    };
    for (const auto& pair : pairs) {
        SCOPED_TRACE(pair.block + " " + pair.mutex);
        EXPECT_EQ(tv_check_names(pair.block.c_str(), pair.mutex.c_str()), pair.expected);
        {
            Session s;
            EXPECT_EQ(tv_session_create(pair.block.c_str(), pair.mutex.c_str(), &s.session), pair.expected);
            // The names of a live session are never removed.
            EXPECT_EQ(tv_remove_names(pair.block.c_str(), pair.mutex.c_str()),
                      pair.expected == TV_OK ? TV_ERROR_NAME_IN_USE : pair.expected);
        }
        EXPECT_EQ(tv_remove_names(pair.block.c_str(), pair.mutex.c_str()), pair.expected);
    }

    TvSession* session = reinterpret_cast<TvSession*>(1);
    EXPECT_EQ(tv_session_create("a/b", "ok", &session), TV_ERROR_NAME);
    EXPECT_EQ(session, nullptr) << "a failed create hands back no session";
    EXPECT_EQ(tv_session_create("ok", "ok2", nullptr), TV_ERROR_ARGUMENT);
    EXPECT_EQ(tv_session_create(nullptr, "ok", &session), TV_ERROR_ARGUMENT)
        << "a null name is a null pointer";
    EXPECT_EQ(tv_session_open("ok", nullptr, &session), TV_ERROR_ARGUMENT);
    EXPECT_EQ(tv_remove_names(nullptr, "ok"), TV_ERROR_ARGUMENT);
    for (uint32_t bytes : {0u, TV_BLOCK_SIZE + 1, 0xFFFFFFFFu}) {
        EXPECT_EQ(tv_session_create_for_test("ok", "ok2", bytes, &session), TV_ERROR_ARGUMENT) << bytes;
    }

    // A namespace is part of the name: the same name with it reaches the same block.
    const std::string local = "Local\\" + name_of("block");
    const std::string lock = name_of("lock");
    Session owner;
    ASSERT_EQ(tv_session_create(local.c_str(), lock.c_str(), &owner.session), TV_OK);
    ASSERT_EQ(tv_session_fill_header(owner), TV_OK);
    Session viewer;
    EXPECT_EQ(tv_session_open(local.c_str(), lock.c_str(), &viewer.session), TV_OK);
}

// A name must not look like another one or like a path: characters drawn as nothing (the
// default-ignorable ones), noncharacters and look-alikes of the separators are refused inside a
// name, their neighbours in the code charts are not.
TEST(ClientApi, NamesRefuseInvisibleCharactersNoncharactersAndSeparatorLookAlikes) {
    const struct {
        char32_t c;
        bool refused;
        const char* what;
    } cases[] = {
        {0x00AD, true, "soft hyphen"},
        {0x00AE, false, "registered sign"},
        {0x034F, true, "combining grapheme joiner"},
        {0x0301, false, "combining acute accent"},
        {0x0338, true, "combining long solidus overlay"},
        {0x061C, true, "Arabic letter mark"},
        {0x115F, true, "Hangul choseong filler"},
        {0x1160, true, "Hangul jungseong filler"},
        {0x1100, false, "Hangul choseong kiyeok"},
        {0x17B4, true, "Khmer vowel inherent aq"},
        {0x17B5, true, "Khmer vowel inherent aa"},
        {0x180B, true, "Mongolian free variation selector one"},
        {0x180E, true, "Mongolian vowel separator"},
        {0x180F, true, "Mongolian free variation selector four"},
        {0x1810, false, "Mongolian digit zero"},
        {0x200D, true, "zero width joiner"},
        {0x202A, true, "left-to-right embedding"},
        {0x2029, true, "paragraph separator"},
        {0x2044, true, "fraction slash"},
        {0x2060, true, "word joiner"},
        {0x2065, true, "reserved in the invisible operators"},
        {0x206F, true, "nominal digit shapes"},
        {0x2070, false, "superscript zero"},
        {0x2215, true, "division slash"},
        {0x2216, true, "set minus"},
        {0x2214, false, "dot plus"},
        {0x2571, true, "box drawings light diagonal"},
        {0x27CB, true, "mathematical rising diagonal"},
        {0x29F5, true, "reverse solidus operator"},
        {0x29F8, true, "big solidus"},
        {0x29F9, true, "big reverse solidus"},
        {0x3164, true, "Hangul filler"},
        {0x3163, false, "Hangul letter i"},
        {0xFDCF, false, "the letter before the noncharacters"},
        {0xFDD0, true, "first noncharacter of the block"},
        {0xFDEF, true, "last noncharacter of the block"},
        {0xFDF0, false, "Arabic ligature after them"},
        {0xFE00, true, "variation selector 1"},
        {0xFE0F, true, "variation selector 16"},
        {0xFE68, true, "small reverse solidus"},
        {0xFEFF, true, "zero width no-break space"},
        {0xFF0F, true, "fullwidth solidus"},
        {0xFF3C, true, "fullwidth reverse solidus"},
        {0xFF21, false, "fullwidth A"},
        {0xFFA0, true, "halfwidth Hangul filler"},
        {0xFFF8, true, "unassigned default-ignorable"},
        {0xFFFE, true, "noncharacter U+FFFE"},
        {0x1BCA0, true, "shorthand format letter overlap"},
        {0x1BCA3, true, "shorthand format up step"},
        {0x1D173, true, "musical symbol begin beam"},
        {0x1D17A, true, "musical symbol end phrase"},
        {0x1D17B, false, "musical symbol combining accent"},
        {0x1F67C, true, "very heavy solidus"},
        {0x1F600, false, "grinning face"},
        {0x1FFFE, true, "noncharacter of plane 1"},
        {0x1FFFD, false, "last scalar before it"},
        {0xE0001, true, "language tag"},
        {0xE0100, true, "variation selector 17"},
        {0xE0FFF, true, "end of the ignorable tag plane range"},
        {0xF0000, false, "private use, plane 15"},
        {0x10FFFF, true, "last noncharacter"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expect_name_rule("tv" + utf8_of(c.c) + name_of("c"), c.refused ? TV_ERROR_NAME : TV_OK);
    }
    // The namespace is looked at as it is; the rule holds for what follows it.
    expect_name_rule("Local\\" + utf8_of(0x2215) + name_of("c"), TV_ERROR_NAME);
}

TEST(ClientApi, OpensAnotherClientsBlockOnlyWhenItIsWholeAndValidAndLeavesItsNames) {
    Names missing;
    Session none;
    EXPECT_EQ(tv_session_open(missing.block.c_str(), missing.mutex.c_str(), &none.session), TV_ERROR_BLOCK);
    EXPECT_NE(tv_last_os_error(), 0) << "the OS's reason is kept";
    EXPECT_EQ(none.session, nullptr);

    Names unfilled;
    Session raw;
    ASSERT_EQ(tv_session_create(unfilled.block.c_str(), unfilled.mutex.c_str(), &raw.session), TV_OK);
    Session refused;
    EXPECT_EQ(tv_session_open(unfilled.block.c_str(), unfilled.mutex.c_str(), &refused.session),
              TV_ERROR_HEADER);

    Names small;
    Session small_owner;
    // Two pages short: Windows maps whole pages, so a block one byte short still maps there.
    ASSERT_EQ(create_filled(small, small_owner, TV_BLOCK_SIZE - 8192), TV_OK);
    Session small_view;
    EXPECT_EQ(tv_session_open(small.block.c_str(), small.mutex.c_str(), &small_view.session),
              TV_ERROR_SMALL_BLOCK);

    Names good;
    Session owner;
    ASSERT_EQ(create_filled(good, owner), TV_OK);
    tv_session_block(owner)->frames = 5;
    tv_session_block(owner)->state = TV_STATE_PLAYING;
    TvSession* viewer = nullptr;
    ASSERT_EQ(tv_session_open(good.block.c_str(), good.mutex.c_str(), &viewer), TV_OK);
    EXPECT_EQ(tv_session_state(viewer), TV_STATE_PLAYING);
    EXPECT_EQ(tv_session_frames(viewer), 5);
    std::vector<uint8_t> pixels(TV_FRAME_BYTES);
    int changed = -1;
    ASSERT_EQ(tv_session_read_frame(viewer, 1000, pixels.data(), pixels.size(), nullptr, &changed), TV_OK);
    EXPECT_EQ(changed, 0) << "a viewer counts from what the block held when it opened it";
    tv_session_close(viewer);

    Session again;
    EXPECT_EQ(tv_session_open(good.block.c_str(), good.mutex.c_str(), &again.session), TV_OK)
        << "closing a viewer leaves the owner's names";
}

TEST(ClientApi, FillingTheHeaderClearsWhatTheLastRunLeft) {
    Names names;
    Session first;
    ASSERT_EQ(create_filled(names, first), TV_OK);
    SharedFrameBlock& b = *tv_session_block(first);
    b.stop = 1;
    b.state = TV_STATE_FAILED;
    b.nav_seq = 9;
    std::memcpy(b.video, "leftover", 9);
    b.pixels[0] = 0x55;

    ASSERT_EQ(tv_session_fill_header(first), TV_OK);
    EXPECT_EQ(b.stop, 0) << "a stop left in the block would end the next host at once";
    EXPECT_EQ(b.state, TV_STATE_IDLE);
    EXPECT_EQ(b.nav_seq, 0u);
    EXPECT_EQ(b.video[0], '\0');
    EXPECT_EQ(b.magic, TV_BLOCK_MAGIC);
    EXPECT_EQ(b.owner_pid, platform_process_id());
    EXPECT_EQ(b.pixels[0], 0x55) << "only the header is rewritten";

    Names tiny;
    Session header_less;
    ASSERT_EQ(tv_session_create_for_test(tiny.block.c_str(), tiny.mutex.c_str(), TV_HEADER_BYTES - 4,
                                         &header_less.session),
              TV_OK);
    EXPECT_EQ(tv_session_fill_header(header_less), TV_ERROR_SMALL_BLOCK);
    EXPECT_EQ(tv_session_request_video(header_less, "tvSample001", 0, TV_LANG_EN), TV_ERROR_SMALL_BLOCK);
    EXPECT_EQ(tv_session_block(header_less), nullptr);
}

TEST(ClientApi, ReadFrameSaysWhetherFramesChangedAndWantsAWholeBuffer) {
    Names names;
    Session s;
    ASSERT_EQ(create_filled(names, s), TV_OK);
    std::vector<uint8_t> pixels(TV_FRAME_BYTES);
    EXPECT_EQ(tv_session_read_frame(s, 0, pixels.data(), TV_FRAME_BYTES - 1, nullptr, nullptr),
              TV_ERROR_ARGUMENT);
    EXPECT_EQ(tv_session_read_frame(s, 0, nullptr, TV_FRAME_BYTES, nullptr, nullptr), TV_ERROR_ARGUMENT);

    int32_t frames = -1;
    int changed = -1;
    ASSERT_EQ(tv_session_read_frame(s, 1000, pixels.data(), pixels.size(), &frames, &changed), TV_OK);
    EXPECT_EQ(frames, 0);
    EXPECT_EQ(changed, 0) << "no frame yet";

    tv_session_block(s)->frames = 3;  // as a host would, under the mutex
    tv_session_block(s)->pixels[TV_FRAME_BYTES - 1] = 0x42;
    ASSERT_EQ(tv_session_read_frame(s, 1000, pixels.data(), pixels.size(), &frames, &changed), TV_OK);
    EXPECT_EQ(frames, 3);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(pixels[TV_FRAME_BYTES - 1], 0x42);
    ASSERT_EQ(tv_session_read_frame(s, 1000, pixels.data(), pixels.size(), &frames, &changed), TV_OK);
    EXPECT_EQ(changed, 0) << "the same frame again";

    Session small;
    Names small_names;
    ASSERT_EQ(create_filled(small_names, small, TV_BLOCK_SIZE - 1), TV_OK);
    EXPECT_EQ(tv_session_read_frame(small, 0, pixels.data(), pixels.size(), nullptr, nullptr),
              TV_ERROR_SMALL_BLOCK);
}

TEST(ClientApi, StartsOneHostAtATimeStopsItAndReportsWhyAStartFailed) {
    Names names;
    Session s;
    ASSERT_EQ(create_filled(names, s), TV_OK);
    EXPECT_EQ(tv_session_wait_host(s, 0, nullptr), TV_ERROR_NO_HOST);
    EXPECT_EQ(tv_session_stop_host(s, 0, nullptr), TV_ERROR_NO_HOST);

    const std::string missing = (std::filesystem::path(test_bin_folder()) / "no-such-host").string();
    const std::string helper = test_helper_path().string();
    const std::string no_folder = (std::filesystem::path(test_bin_folder()) / "no-such-folder").string();
    // The same answer on both targets, before anything is started.
    const struct {
        std::string host;
        const char* folder;
    } missing_cases[] = {
        {missing, nullptr}, {test_bin_folder().string(), nullptr}, {helper, no_folder.c_str()}};
    for (const auto& c : missing_cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(tv_session_start_host(s, c.host.c_str(), nullptr, 0, c.folder, nullptr),
                  TV_ERROR_NOT_FOUND);
        EXPECT_EQ(tv_last_os_error(), 2) << "no such file, on both targets";
        EXPECT_EQ(tv_session_host_pid(s), 0u);
    }

    ASSERT_EQ(tv_session_start_host(s, helper.c_str(), nullptr, 0, nullptr, nullptr), TV_OK);
    EXPECT_NE(tv_session_host_pid(s), 0u);
    EXPECT_EQ(tv_session_start_host(s, helper.c_str(), nullptr, 0, nullptr, nullptr), TV_ERROR_HOST_RUNNING);
    EXPECT_EQ(tv_session_wait_host(s, 50, nullptr), TV_ERROR_TIMEOUT);
    // The stand-in host keeps no log: its exit code 0 is there, but no orderly end can be
    // confirmed.
    int code = -1;
    EXPECT_EQ(tv_session_stop_host(s, TV_TEST_WAIT_MS, &code), TV_ERROR_NO_OWN_LOG);
    EXPECT_EQ(code, 0);
    code = -1;
    EXPECT_EQ(tv_session_wait_host(s, 0, &code), TV_ERROR_NO_OWN_LOG)
        << "the ended host's end stays readable";
    EXPECT_EQ(code, 0);

    // A second host after the first ended, from a path relative to the current folder: the
    // stop request of the first is cleared, what the game asked for stays.
    ASSERT_EQ(tv_session_request_video(s, "tvSample001", 7, TV_LANG_RO), TV_OK);
    ASSERT_EQ(tv_session_set_volume(s, 40, 1), TV_OK);
    tv_session_block(s)->state = TV_STATE_FAILED;
    std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(test_bin_folder().parent_path());
    const std::string relative = (test_bin_folder().filename() / test_helper_path().filename()).string();
    const TvError started = tv_session_start_host(s, relative.c_str(), nullptr, 0, nullptr, nullptr);
    std::filesystem::current_path(before);
    ASSERT_EQ(started, TV_OK) << relative;
    const SharedFrameBlock& b = *tv_session_block(s);
    EXPECT_EQ(b.stop, 0);
    EXPECT_EQ(b.state, TV_STATE_IDLE) << "the last host's state is not the new one's";
    EXPECT_STREQ(b.video, "tvSample001");
    EXPECT_EQ(b.start, 7u);
    EXPECT_EQ(b.lang, TV_LANG_RO);
    EXPECT_EQ(b.volume, 40);
    EXPECT_EQ(b.muted, 1);
    EXPECT_EQ(tv_session_wait_host(s, 300, &code), TV_ERROR_TIMEOUT) << "the new host runs on";
    EXPECT_EQ(tv_session_stop_host(s, TV_TEST_WAIT_MS, &code), TV_ERROR_NO_OWN_LOG);
    EXPECT_EQ(code, 0);
}

TEST(ClientApi, AHostThatFailsGivesItsExitCodeAndItsMeaning) {
    Names names;
    Session s;
    ASSERT_EQ(create_filled(names, s), TV_OK);
    // The build's bin folder has no runtime library beside the host.
    const std::string host = host_executable_path().string();
    ASSERT_EQ(tv_session_start_host(s, host.c_str(), nullptr, 0, nullptr, nullptr), TV_OK);
    int code = -1;
    EXPECT_EQ(tv_session_wait_host(s, TV_TEST_WAIT_MS, &code), TV_ERROR_HOST_EXIT);
    EXPECT_EQ(code, TV_EXIT_NO_LIBRARY);
    EXPECT_NE(std::string(tv_exit_code_text(code)).find("runtime library"), std::string::npos);
}

TEST(ClientApi, EveryCodeHasItsOwnText) {
    std::vector<std::string> texts;
    for (int e = TV_OK; e <= TV_ERROR_UNSAFE_FOLDER; ++e)
        texts.push_back(tv_error_text(static_cast<TvError>(e)));
    for (int code : {0, 20, 21, 22, 23, 24, 25, 26, 27, 28}) texts.push_back(tv_exit_code_text(code));
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_FALSE(texts[i].empty());
        for (size_t j = i + 1; j < texts.size(); ++j) EXPECT_NE(texts[i], texts[j]);
    }
    EXPECT_STREQ(tv_state_text(TV_STATE_PLAYING), "playing");
    EXPECT_STREQ(tv_state_text(99), "unknown");
    EXPECT_NE(std::string(tv_exit_code_text(1)), "");
    EXPECT_STREQ(tv_version(), TV_TEST_VERSION);
    const std::string compiled = std::to_string(TV_VERSION_MAJOR) + "." + std::to_string(TV_VERSION_MINOR) +
                                 "." + std::to_string(TV_VERSION_PATCH);
    EXPECT_EQ(compiled, tv_version());
    EXPECT_EQ(TV_VERSION_NUMBER, TV_VERSION_MAJOR * 10000 + TV_VERSION_MINOR * 100 + TV_VERSION_PATCH);
}

// The cache parent of the hosts, pointed at a folder of the test's own, with folders in it as
// hosts leave them: a profile inside, and the lock file beside each folder.
struct CachePlace {
    ScopedVariables variables;
    TempFolder place;
    TempFolder one_off_place;  // on Windows the same as `place`: the temporary folder
    std::vector<FolderLock*> held;
    CachePlace() {
#if defined(_WIN32)
        variables.set("TMP", place.path.string());
        variables.set("TEMP", place.path.string());
#else
        variables.set("XDG_RUNTIME_DIR", place.path.string());
        std::filesystem::permissions(place.path, std::filesystem::perms::owner_all);
        variables.set("TMPDIR", one_off_place.path.string());
        std::filesystem::permissions(one_off_place.path, std::filesystem::perms::owner_all);
#endif
    }
    std::filesystem::path one_off_parent() const {
#if defined(_WIN32)
        return place.path;
#else
        return one_off_place.path;
#endif
    }
    // A one-off folder as a host of `owner` with the id `host` leaves it when it is killed.
    std::filesystem::path make_one_off(uint32_t owner, uint32_t host,
                                       const std::string& suffix = "a1b2c3") const {
        const std::filesystem::path path =
            one_off_parent() / (std::string(TV_ONE_OFF_FOLDER_PREFIX) + std::to_string(owner) + "-" +
                                std::to_string(host) + "-" + suffix);
        std::filesystem::create_directories(path / "Default");
        std::ofstream(path / "Default" / "Cookies") << "x";
        return path;
    }
    ~CachePlace() {
        for (FolderLock* lock : held) platform_folder_lock_release(lock, false);
        for (FolderHold* hold : holds) platform_folder_hold_release(hold);
    }
    // The marker by which a game says that its folders are in use between its hosts.
    std::filesystem::path marker(uint32_t owner) const {
        return place.path / (std::string(TV_CACHE_FOLDER_PREFIX) + std::to_string(owner) + ".owner");
    }
    // A shared hold on `folder`, as its user (a game on its marker, a host on its one-off
    // folder) keeps it, until the fixture goes; made when missing.
    void hold(const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder);
        FolderHold* hold = nullptr;
        EXPECT_EQ(platform_folder_hold(folder.u16string(), false, hold), FolderHoldResult::taken) << folder;
        holds.push_back(hold);
    }
    std::vector<FolderHold*> holds;
    std::filesystem::path folder(uint32_t owner, uint32_t n = 1) const {
        std::string name = std::string(TV_CACHE_FOLDER_PREFIX) + std::to_string(owner);
        if (n > 1) name += "-" + std::to_string(n);
        return place.path / name;
    }
    // A folder as a host leaves it; `hold`: as a live host holds it.
    std::filesystem::path make(uint32_t owner, uint32_t n, bool hold) {
        const std::filesystem::path path = folder(owner, n);
        std::filesystem::create_directories(path / "Default" / "Cache");
#if !defined(_WIN32)
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);  // as the host makes it
#endif
        std::ofstream(path / "Default" / "Cookies") << "x";
        FolderLock* lock = nullptr;
        EXPECT_EQ(platform_folder_lock(path.u16string(), lock), FolderLockResult::taken);
        if (hold) {
            held.push_back(lock);
        } else {
            platform_folder_lock_release(lock, false);
        }
        return path;
    }
};

// The id of a process that has ended.
uint32_t ended_process_id() {
    ChildProcess* child =
        platform_spawn(test_helper_path().u16string(), {u"exit", u"0"}, platform_current_folder());
    EXPECT_NE(child, nullptr);
    if (child == nullptr) return 0;
    const uint32_t pid = platform_child_pid(child);
    EXPECT_TRUE(platform_child_wait(child, TV_TEST_WAIT_MS, nullptr));
    platform_child_close(child);
    return pid;
}

TEST(ClientApi, RemovesItsOwnCacheFoldersThatNoHostHolds) {
    CachePlace cache;
    const uint32_t self = platform_process_id();
    const std::filesystem::path first = cache.make(self, 1, false);
    const std::filesystem::path held = cache.make(self, 2, true);
    const std::filesystem::path third = cache.make(self, 3, false);
    std::filesystem::create_directories(cache.place.path / "outside");
    std::ofstream(cache.place.path / "outside" / "keep") << "x";
#if !defined(_WIN32)
    std::filesystem::create_directory_symlink(cache.place.path / "outside", first / "link");
#endif
    const std::filesystem::path other = cache.make(1, 1, false);

    int removed = -1;
    EXPECT_EQ(tv_remove_own_cache_folder(&removed), TV_OK);
    EXPECT_EQ(removed, 2);
    for (const std::filesystem::path& gone : {first, third}) {
        EXPECT_FALSE(std::filesystem::exists(gone)) << gone;
        EXPECT_FALSE(std::filesystem::exists(gone.string() + ".lock")) << gone;
    }
    EXPECT_TRUE(std::filesystem::exists(held / "Default" / "Cookies")) << "a live host's folder stays";
    EXPECT_TRUE(std::filesystem::exists(cache.place.path / "outside" / "keep"))
        << "a link is removed, not followed";
    EXPECT_TRUE(std::filesystem::exists(other)) << "another process's folder stays";

    // Once its host has ended, the last one goes too.
    platform_folder_lock_release(cache.held.back(), false);
    cache.held.pop_back();
    EXPECT_EQ(tv_remove_own_cache_folder(&removed), TV_OK);
    EXPECT_EQ(removed, 1);
    EXPECT_FALSE(std::filesystem::exists(held));
    EXPECT_EQ(tv_remove_own_cache_folder(&removed), TV_OK) << "nothing left is no error";
    EXPECT_EQ(removed, 0);
}

TEST(ClientApi, RemovesStaleCacheFoldersOfOwnersThatNoLongerRun) {
    CachePlace cache;
    const uint32_t gone_owner = ended_process_id();
    ASSERT_NE(gone_owner, 0u);
    ASSERT_FALSE(platform_process_exists(gone_owner));
    const uint32_t self = platform_process_id();
    const std::filesystem::path stale = cache.make(gone_owner, 1, false);
    const std::filesystem::path stale_numbered = cache.make(gone_owner, 4, false);
    // A host that outlives its owner still holds its folder.
    const std::filesystem::path held = cache.make(gone_owner, 2, true);
    const std::filesystem::path own = cache.make(self, 1, false);
    std::ofstream(cache.folder(gone_owner, 5).string() + ".lock") << "";  // a lock file left alone
    // Names that are not the hosts' stay, whatever their owner.
    const std::vector<std::string> foreign = {TV_CACHE_FOLDER_PREFIX,       TV_CACHE_FOLDER_PREFIX "12x",
                                              TV_CACHE_FOLDER_PREFIX "012", TV_CACHE_FOLDER_PREFIX "12-1",
                                              TV_CACHE_FOLDER_PREFIX "12-", "MIRQ-TV-Other-12"};
    for (const std::string& name : foreign) std::filesystem::create_directories(cache.place.path / name);

    int removed = -1;
    EXPECT_EQ(tv_remove_stale_cache_folders(&removed), TV_OK);
    EXPECT_EQ(removed, 2);
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_FALSE(std::filesystem::exists(stale_numbered));
    EXPECT_FALSE(std::filesystem::exists(cache.folder(gone_owner, 5).string() + ".lock"));
    EXPECT_TRUE(std::filesystem::exists(held / "Default" / "Cookies"));
    EXPECT_TRUE(std::filesystem::exists(own)) << "this process's own folders are left to the other call";
    for (const std::string& name : foreign)
        EXPECT_TRUE(std::filesystem::exists(cache.place.path / name)) << name;
}

// The one-off folders of hosts that had no place for the named ones carry their owner and
// their host in their names: a folder goes once both have ended, the own call taking those of
// this process's hosts and the stale call those of ended owners. Anything else by such a name
// stays.
TEST(ClientApi, RemovesOneOffFoldersOnceTheirOwnerAndTheirHostHaveEnded) {
    CachePlace cache;
    const uint32_t dead = ended_process_id();
    ASSERT_NE(dead, 0u);
    const uint32_t self = platform_process_id();
    const std::filesystem::path both_ended = cache.make_one_off(dead, dead);
    const std::filesystem::path host_runs = cache.make_one_off(dead, self);
    // A host holds its one-off folder, so it stays whatever its ids say (another pid namespace's).
    const std::filesystem::path held = cache.make_one_off(dead, dead, "held00");
    cache.hold(held);
    const std::filesystem::path own = cache.make_one_off(self, dead);
    std::vector<std::filesystem::path> others = {
        cache.make_one_off(dead, dead, "a1b2c"), cache.make_one_off(dead, dead, "a1b2c3d"),
        cache.make_one_off(dead, dead, "a1b2-3"),
        cache.one_off_parent() / (TV_ONE_OFF_FOLDER_PREFIX "a1b2c3")};
    std::filesystem::create_directories(others.back());
    const LinkTargets outside(cache.place.path);
    PlantedLinks links;
    const std::filesystem::path link =
        cache.one_off_parent() / (std::string(TV_ONE_OFF_FOLDER_PREFIX) + std::to_string(dead) + "-" +
                                  std::to_string(dead) + "-link00");
    ASSERT_TRUE(links.plant(link, outside.folder));

    int removed = -1;
    EXPECT_EQ(tv_remove_stale_cache_folders(&removed), TV_OK);
    EXPECT_EQ(removed, 1);
    EXPECT_FALSE(std::filesystem::exists(both_ended));
    EXPECT_TRUE(std::filesystem::exists(host_runs)) << "a host still running keeps its folder";
    EXPECT_TRUE(std::filesystem::exists(held / "Default" / "Cookies")) << "a held one stays";
    EXPECT_TRUE(std::filesystem::exists(own)) << "this process's own are left to the other call";
    EXPECT_EQ(tv_remove_own_cache_folder(&removed), TV_OK);
    EXPECT_EQ(removed, 1);
    EXPECT_FALSE(std::filesystem::exists(own));
    EXPECT_TRUE(std::filesystem::exists(host_runs));
    for (const std::filesystem::path& other : others) EXPECT_TRUE(std::filesystem::exists(other)) << other;
    EXPECT_TRUE(PlantedLinks::is_link(link));
    outside.expect_untouched();
}

// In use means held, whatever a process id tells: an owner's marker that someone holds keeps its
// folders from a stale clean-up although the owner's id names no process here (as for a game in
// another pid namespace), and one that nobody holds gives them up although the id names a
// process (an id used again). Without a marker (as releases before markers left them) the id
// still decides, as before. A folder that someone holds stays in any case.
TEST(ClientApi, AStaleCleanUpTakesWhatNobodyHoldsWhateverTheOwnersIdTells) {
    const uint32_t dead = ended_process_id();
    ASSERT_NE(dead, 0u);
    Helper alive({"sleep", "60000"});
    ASSERT_TRUE(alive.started());
    const uint32_t live = platform_child_pid(alive.child);
    enum class Marker { none, unheld, held };
    struct Row {
        const char* label;
        uint32_t owner;
        Marker marker;
        bool folder_held;
        bool stays;
    };
    const Row rows[] = {
        {"its marker held, its id ended", dead, Marker::held, false, true},
        {"its marker held by nobody, its id ended", dead, Marker::unheld, false, false},
        {"its marker held by nobody, its id used again", live, Marker::unheld, false, false},
        {"no marker, its id runs", live, Marker::none, false, true},
        {"no marker, its id ended", dead, Marker::none, false, false},
        {"no marker, its id ended, the folder held", dead, Marker::none, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        CachePlace cache;
        const std::filesystem::path first = cache.make(row.owner, 1, false);
        const std::filesystem::path numbered = cache.make(row.owner, 3, false);
        if (row.marker == Marker::held) cache.hold(cache.marker(row.owner));
        if (row.marker == Marker::unheld) std::filesystem::create_directory(cache.marker(row.owner));
        if (row.folder_held) {
            cache.hold(first);
            cache.hold(numbered);
        }
        int removed = -1;
        EXPECT_EQ(tv_remove_stale_cache_folders(&removed), TV_OK);
        EXPECT_EQ(removed, row.stays ? 0 : 2);
        for (const std::filesystem::path& folder : {first, numbered}) {
            EXPECT_EQ(std::filesystem::exists(folder / "Default" / "Cookies"), row.stays) << folder;
            EXPECT_EQ(std::filesystem::exists(folder.string() + ".lock"), row.stays) << folder;
        }
        EXPECT_EQ(std::filesystem::exists(cache.marker(row.owner)), row.marker != Marker::none && row.stays)
            << "a marker goes with the last folder of its owner's";
    }
}

// The close of the process's last session takes what its hosts left once they have ended (its
// own folders and its marker) and what ended owners left, without a call of the game's; a
// session closed while another stays leaves the folders to the TVs switched on again. Folders
// of another owner who holds its marker stay.
TEST(ClientApi, TheLastSessionsCloseTakesWhatTheHostsLeftAndTheStaleFolders) {
    CachePlace cache;
    const uint32_t self = platform_process_id();
    const uint32_t dead = ended_process_id();
    const uint32_t elsewhere = ended_process_id();  // an owner in another pid namespace, say
    ASSERT_NE(dead, 0u);
    ASSERT_NE(elsewhere, 0u);
    const std::filesystem::path stale = cache.make(dead, 1, false);
    const std::filesystem::path kept = cache.make(elsewhere, 1, false);
    cache.hold(cache.marker(elsewhere));
    Names names;
    Session tv;
    Session other;
    ASSERT_EQ(create_filled(names, tv), TV_OK);
    Names other_names;
    ASSERT_EQ(create_filled(other_names, other), TV_OK);
    const std::string helper = test_helper_path().string();
    ASSERT_EQ(tv_session_start_host(tv, helper.c_str(), nullptr, 0, nullptr, nullptr), TV_OK);
    // From its first host start on the game holds its marker.
    ASSERT_TRUE(std::filesystem::is_directory(cache.marker(self)));
    FolderHold* alone = nullptr;
    EXPECT_EQ(platform_folder_hold(cache.marker(self).u16string(), true, alone), FolderHoldResult::held);
    // What the host would leave: the stand-in makes no folders.
    const std::filesystem::path first = cache.make(self, 1, false);
    const std::filesystem::path second = cache.make(self, 2, false);
    tv_session_stop_host(tv, TV_TEST_WAIT_MS, nullptr);
    tv_session_close(other);
    other.session = nullptr;
    EXPECT_TRUE(std::filesystem::exists(first)) << "a session still open keeps the cache";
    EXPECT_TRUE(std::filesystem::exists(stale)) << "only the last close sweeps";
    tv_session_close(tv);
    tv.session = nullptr;
    for (const std::filesystem::path& gone : {first, second, stale, cache.marker(self)})
        EXPECT_FALSE(std::filesystem::exists(gone)) << gone;
    EXPECT_FALSE(std::filesystem::exists(first.string() + ".lock"));
    EXPECT_TRUE(std::filesystem::exists(kept / "Default" / "Cookies")) << "its owner holds its marker";
}

// Two games with this process's id (one in another pid namespace): the folders of that id are
// either's, so this one's close and its own clean-up leave them all while the other holds the
// marker, without calling that a failure; once it lets go they go.
TEST(ClientApi, OwnFoldersStayWhileAnotherProcessOfThisIdHoldsTheMarker) {
    CachePlace cache;
    const uint32_t self = platform_process_id();
    Names names;
    Session tv;
    ASSERT_EQ(create_filled(names, tv), TV_OK);
    const std::string helper = test_helper_path().string();
    ASSERT_EQ(tv_session_start_host(tv, helper.c_str(), nullptr, 0, nullptr, nullptr), TV_OK);
    cache.hold(cache.marker(self));  // the other game's hold
    const std::filesystem::path folder = cache.make(self, 1, false);
    tv_session_stop_host(tv, TV_TEST_WAIT_MS, nullptr);
    tv_session_close(tv);
    tv.session = nullptr;
    EXPECT_TRUE(std::filesystem::exists(folder / "Default" / "Cookies"));
    int removed = -1;
    EXPECT_EQ(tv_remove_own_cache_folder(&removed), TV_OK);
    EXPECT_EQ(removed, 0);
    EXPECT_TRUE(std::filesystem::exists(folder));
    platform_folder_hold_release(cache.holds.back());
    cache.holds.pop_back();
    EXPECT_EQ(tv_remove_own_cache_folder(&removed), TV_OK);
    EXPECT_EQ(removed, 1);
    EXPECT_FALSE(std::filesystem::exists(folder));
}

// What stands by a lock file's name decides: a folder or a link there is no lock any host holds
// (under Wine a folder there looked held and the clean-up said nothing, a link there made it
// remove the link's target), so the folder beside it stays and the call says it failed. A link
// or a folder with no cache folder beside it is not the hosts' and is left alone; a link inside
// a folder is removed itself, or under Wine, where no Windows call can remove a link, left with
// its folder. A failed removal leaves no lock file that was not there before.
TEST(ClientApi, CleanUpRemovesNothingThroughALinkAndCallsUnusableLocksAFailure) {
    CachePlace cache;
    const uint32_t dead = ended_process_id();
    ASSERT_NE(dead, 0u);
    const LinkTargets outside(cache.place.path);
    PlantedLinks links;
    auto lock_of = [](const std::filesystem::path& folder) {
        return std::filesystem::path(folder.string() + ".lock");
    };
    auto bare_folder = [&](uint32_t n) {
        const std::filesystem::path path = cache.folder(dead, n);
        std::filesystem::create_directories(path / "Default");
        std::ofstream(path / "Default" / "Cookies") << "x";
        return path;
    };
    const std::filesystem::path folder_lock = bare_folder(1);
    std::filesystem::create_directory(lock_of(folder_lock));
    const std::filesystem::path linked_lock = bare_folder(2);
    const std::filesystem::path link_inside = bare_folder(3);
    ASSERT_TRUE(links.plant({{lock_of(linked_lock), outside.file},
                             {lock_of(cache.folder(dead, 4)), outside.file},
                             {link_inside / "Default" / "to-folder", outside.folder},
                             {link_inside / "to-file", outside.file}}));
    std::filesystem::create_directory(lock_of(cache.folder(dead, 5)));

    int removed = -1;
    EXPECT_EQ(tv_remove_stale_cache_folders(&removed), TV_ERROR_REMOVE);
    outside.expect_untouched();
    EXPECT_TRUE(std::filesystem::exists(folder_lock / "Default" / "Cookies"));
    EXPECT_TRUE(std::filesystem::is_directory(lock_of(folder_lock)));
    EXPECT_TRUE(std::filesystem::exists(linked_lock / "Default" / "Cookies"));
    EXPECT_TRUE(PlantedLinks::is_link(lock_of(linked_lock)));
    EXPECT_TRUE(PlantedLinks::is_link(lock_of(cache.folder(dead, 4))));
    EXPECT_TRUE(std::filesystem::is_directory(lock_of(cache.folder(dead, 5))));
#if defined(_WIN32)
    EXPECT_EQ(removed, 0);
    EXPECT_TRUE(std::filesystem::exists(link_inside));
    EXPECT_TRUE(PlantedLinks::is_link(link_inside / "to-file"));
    EXPECT_FALSE(std::filesystem::exists(lock_of(link_inside))) << "a lock file left by a failed removal";
#else
    EXPECT_EQ(removed, 1);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link_inside)));
    EXPECT_FALSE(std::filesystem::exists(lock_of(link_inside)));
#endif
}

#if !defined(_WIN32)
// A folder that cannot be removed whole (here: a file system mounted inside it) stays, with the
// call's failure, and without a lock file beside it that it did not have before.
TEST(ClientApi, AFailedRemovalLeavesNoNewLockFile) {
    CachePlace cache;
    PrivateMounts mounts;
    if (!mounts.ready()) GTEST_SKIP() << mounts.why_not;
    const uint32_t dead = ended_process_id();
    ASSERT_NE(dead, 0u);
    const std::filesystem::path stale = cache.folder(dead, 1);
    std::filesystem::create_directories(stale / "busy");
    ASSERT_TRUE(mounts.mount_tmpfs(stale / "busy", PrivateMounts::Kind::writable)) << mounts.why_not;
    int removed = -1;
    EXPECT_EQ(tv_remove_stale_cache_folders(&removed), TV_ERROR_REMOVE);
    EXPECT_EQ(tv_last_os_error(), EBUSY);
    EXPECT_EQ(removed, 0);
    EXPECT_TRUE(std::filesystem::exists(stale));
    EXPECT_FALSE(std::filesystem::exists(stale.string() + ".lock"));
}
#endif

}  // namespace
