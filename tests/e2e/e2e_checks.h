// Checks shared by the end-to-end tests of the run loop and of test mode: what a journal of the
// scripted runtime and a host log must show after a run, and a second process under the
// test's control.
#pragma once

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <string>
#include <vector>

#include "../../runtimes/scripted/paint_pattern.h"
#include "platform/platform.h"
#include "platform/utf.h"
#include "support_run.h"

namespace e2e {

inline size_t count_of(const std::vector<JournalEntry>& journal, const std::string& event) {
    size_t n = 0;
    for (const JournalEntry& e : journal) n += e.event == event ? 1 : 0;
    return n;
}

inline std::vector<JournalEntry> only(const std::vector<JournalEntry>& journal, const std::string& event) {
    std::vector<JournalEntry> out;
    for (const JournalEntry& e : journal)
        if (e.event == event) out.push_back(e);
    return out;
}

// Index of the first `event` at or after `from`; journal.size() when there is none.
inline size_t index_of(const std::vector<JournalEntry>& journal, const std::string& event, size_t from = 0) {
    for (size_t i = from; i < journal.size(); ++i)
        if (journal[i].event == event) return i;
    return journal.size();
}

// A paint the host must copy: a view paint of the block's size with a buffer.
inline bool is_full_view_paint(const JournalEntry& e) {
    return e.event == "on_paint" && e.field(1) == "0" && e.field(2) == "960" && e.field(3) == "540" &&
           e.field(4) == "buffer";
}

inline std::vector<uint32_t> full_view_paints(const std::vector<JournalEntry>& journal) {
    std::vector<uint32_t> seqs;
    for (const JournalEntry& e : journal)
        if (is_full_view_paint(e)) seqs.push_back(static_cast<uint32_t>(std::stoul(e.field(0))));
    return seqs;
}

// cef_shutdown came once, with no browser left open; every reference the runtime handed out
// came back and every string the host made was freed; nothing went against the ABI.
inline void expect_balanced_shutdown(const std::vector<JournalEntry>& journal) {
    std::vector<JournalEntry> shutdown = only(journal, "shutdown");
    ASSERT_EQ(shutdown.size(), 1u);
    EXPECT_EQ(shutdown[0].field(0), "1");
    EXPECT_EQ(shutdown[0].field(1), "0") << "browsers still open at shutdown";
    std::vector<JournalEntry> refs = only(journal, "refs");
    EXPECT_FALSE(refs.empty());
    for (const JournalEntry& r : refs)
        EXPECT_EQ(r.field(1), "0") << "references still held on " << r.field(0);
    std::vector<JournalEntry> strings = only(journal, "strings_held");
    ASSERT_EQ(strings.size(), 1u);
    EXPECT_EQ(strings[0].field(0), "0") << "strings still held";
    EXPECT_EQ(strings[0].field(1), "0") << "user-free strings still held";
    for (const JournalEntry& e : only(journal, "abi_error")) ADD_FAILURE() << "abi_error: " << e.field(0);
    for (const JournalEntry& e : only(journal, "scenario_error"))
        ADD_FAILURE() << "scenario_error: " << e.field(0);
}

// `wanted` appears in `messages` in this order, other lines allowed between.
inline bool in_order(const std::vector<std::string>& messages, const std::vector<std::string>& wanted) {
    size_t next = 0;
    for (const std::string& m : messages)
        if (next < wanted.size() && m == wanted[next]) ++next;
    return next == wanted.size();
}

inline std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += "  " + line + "\n";
    return text;
}

#ifndef _WIN32
// Where the block and the mutex object of a name live (/dev/shm). Appended, not "literal" +
// string: GCC 12 at -O3 warns (wrongly) about the latter's insert.
inline std::string block_path(const std::u16string& name) {
    return std::string("/").append(utf16_to_utf8(name));
}
inline std::string mutex_path(const std::u16string& name) {
    return std::string("/tvmutex.").append(utf16_to_utf8(name));
}

inline bool shm_exists(const std::string& path) {
    const int fd = shm_open(path.c_str(), O_RDONLY, 0);
    if (fd >= 0) close(fd);
    return fd >= 0;
}
#endif

// A child process that is killed and reaped if the test leaves before it ended.
struct Child {
    ChildProcess* process = nullptr;
    bool ended = false;
    int code = -1;

    Child(const std::u16string& program, const std::vector<std::u16string>& args,
          const std::u16string& folder, const std::vector<std::u16string>* environment = nullptr)
        : process(platform_spawn(program, args, folder, environment)) {}
    ~Child() {
        if (process == nullptr) return;
        if (!ended) {
            platform_child_kill(process);
            platform_child_wait(process, 10000, nullptr);
        }
        platform_child_close(process);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    uint32_t pid() const { return process != nullptr ? platform_child_pid(process) : 0; }
    bool wait(uint32_t timeout_ms) {
        if (!ended && process != nullptr) ended = platform_child_wait(process, timeout_ms, &code);
        return ended;
    }
    void kill() {
        if (process == nullptr || ended) return;
        platform_child_kill(process);
        wait(10000);
    }
};

}  // namespace e2e
