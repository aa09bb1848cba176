// The environment Chromium is started with (Linux): the host's own, with one exception.
// Chromium makes its process-singleton socket at
// "<TMPDIR>/org.chromium.Chromium.XXXXXX/SingletonSocket" and will not start at all when that
// path passes what a socket address holds (107 bytes), which a deep temporary folder, such as a
// test run's own nested in another's, reaches. Such a TMPDIR gives way to /tmp.
#pragma once

#include <string>
#include <vector>

std::vector<std::string> chromium_environment(const char* const* environment);
