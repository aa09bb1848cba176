// What the client library's in-process tests share: names of their own and a session that is
// closed however a test ends.
#pragma once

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
