// What the client library's in-process tests share: names of their own and a session that is
// closed however a test ends.
#pragma once

#include <filesystem>
#include <string>

#include "mirq_tv/client.h"
#include "platform/utf.h"
#include "platform_test_support.h"

inline std::string name_of(const char* what) {
    return utf16_to_utf8(unique_name(what));
}

struct Session {
    TvSession* session = nullptr;
    ~Session() { tv_session_close(session); }
    operator TvSession*() const { return session; }
};

// A host folder of its own with tv-test-helper in it as the stand-in host (and, on Windows, the
// libraries beside it that it loads): its mirq-tv-host.log is no other test's.
struct HelperHostFolder {
    TempFolder temp;
    std::filesystem::path helper;

    HelperHostFolder() {
        helper = temp.path / test_helper_path().filename();
        std::filesystem::copy_file(test_helper_path(), helper);
        for (const auto& entry : std::filesystem::directory_iterator(test_bin_folder())) {
            if (entry.path().extension() == ".dll")
                std::filesystem::copy_file(entry.path(), temp.path / entry.path().filename());
        }
    }
    std::filesystem::path log() const { return temp.path / "mirq-tv-host.log"; }
};
