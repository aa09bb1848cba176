/*
 * Builds a web root under the work folder, with the page files copied in and the clips linked,
 * serves it, and maps the player's host name to that server; runtime_args() reads the server's
 * port, so start() must have succeeded before it is called.
 */
#include "player_site.h"

#include <gtest/gtest.h>

#include "test_clips.h"

namespace fs = std::filesystem;

std::string PlayerSite::missing() {
    std::string why = PageServer::missing();
    return why.empty() ? test_clips_missing() : why;
}

bool PlayerSite::start(const fs::path& work) {
    std::string error;
    const fs::path clips = test_clips_folder(error);
    if (clips.empty()) {
        ADD_FAILURE() << error;
        return false;
    }
    const fs::path www = work / "www";
    const fs::path page_folder = www / "patcher" / "mirq-compact-v1";
    fs::create_directories(page_folder);
    for (const char* file : {"mirq-tv-player.html", "captions-en.vtt", "captions-ro.vtt"}) {
        fs::copy_file(fs::path(TV_EXAMPLE_PLAYER_DIR) / file, page_folder / file);
    }
    fs::create_directory_symlink(clips, www / "media");
    return server_.start(www, work);
}

std::vector<std::string> PlayerSite::runtime_args() const {
    return {
        "--host-resolver-rules=MAP " + player_host_name() + " 127.0.0.1:" + std::to_string(server_.port()),
        "--ignore-certificate-errors"};
}
