// The example player page and the test clips served as the player server serves them, over
// local HTTPS: the page (and its captions) at the path the host loads, the clips in /media/.
// Takes no host or runtime of its own, so any run of the host can use it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "chromium_run.h"

class PlayerSite {
  public:
    // Why the site cannot be served here, or empty.
    static std::string missing();

    // Lays the site out under `work`/www and starts the server; false (with a test failure) when
    // that fails.
    bool start(const std::filesystem::path& work);

    // The runtime's arguments that send the player server's name to this server.
    std::vector<std::string> runtime_args() const;

  private:
    PageServer server_;
};
