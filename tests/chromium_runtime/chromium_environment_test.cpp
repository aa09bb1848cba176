// Chromium's environment: a temporary folder so deep that its process-singleton socket would not
// fit in a socket address gives way to /tmp (else Chromium does not start); all else stays.
#include "chromium_environment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(ChromiumEnvironment, ADeepTemporaryFolderGivesWayToTmpAndNothingElseChanges) {
    // 62 bytes of folder and the socket's 45 are the 107 that an address holds.
    const std::string fits = "/" + std::string(61, 'f');
    const std::string deep = fits + "d";
    const struct {
        const char* what;
        std::vector<std::string> given;
        std::vector<std::string> expected;
    } cases[] = {
        {"no TMPDIR", {"HOME=/h", "PATH=/bin"}, {"HOME=/h", "PATH=/bin"}},
        {"a short one", {"TMPDIR=/tmp/x", "HOME=/h"}, {"TMPDIR=/tmp/x", "HOME=/h"}},
        {"one that just fits", {"TMPDIR=" + fits}, {"TMPDIR=" + fits}},
        {"one a byte too deep",
         {"HOME=/h", "TMPDIR=" + deep, "A=" + deep},
         {"HOME=/h", "TMPDIR=/tmp", "A=" + deep}},
        {"a name that only begins like it", {"TMPDIRS=" + deep}, {"TMPDIRS=" + deep}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<const char*> environment;
        for (const std::string& entry : c.given) environment.push_back(entry.c_str());
        environment.push_back(nullptr);
        EXPECT_EQ(chromium_environment(environment.data()), c.expected);
    }
    EXPECT_TRUE(chromium_environment(nullptr).empty());
}
