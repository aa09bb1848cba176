// The DevTools conversation with Chromium over either transport: commands out with an id, replies
// matched back by id (events may come before the reply of the command that caused them),
// every command with a time-out, because a crashed renderer leaves commands unanswered.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

struct Transport;

struct DevToolsReply {
    const nlohmann::json* result = nullptr;  // set on success
    const nlohmann::json* error = nullptr;   // set when Chromium refused the command
    bool timed_out = false;                  // no reply in time
    bool lost = false;                       // Chromium went away before replying
    bool ok() const { return result != nullptr; }
};

using DevToolsReplyHandler = std::function<void(const DevToolsReply&)>;

struct DevToolsPending {
    DevToolsReplyHandler handler;
    long long deadline_ms = 0;
    std::string method;
};

struct DevTools {
    Transport* transport = nullptr;
    int next_id = 1;
    std::map<int, DevToolsPending> pending;
    bool lost = false;  // end of file or a failed write: Chromium is gone
    bool polling = false;
    std::string outbox;
    int default_timeout_ms = 10000;
    // Messages that must not go through a full parse (one per frame) are offered here
    // first, in arrival order; true means consumed.
    bool (*raw_hook)(const char* text, size_t length) = nullptr;
    // Every other message without an id: an event, with "method", "params", "sessionId".
    void (*event_hook)(const nlohmann::json& message) = nullptr;
    // The raw text of the event being handed to event_hook, for what the parse cannot keep.
    const char* event_text = nullptr;
    size_t event_length = 0;
    // Whole messages one poll hands out at most (0: all there are). The rest wait, copied, for
    // the next poll, which reads nothing new until they are out: a flood from the page cannot
    // hold the caller's thread.
    int dispatch_budget = 0;
    int budget_left = -1;
    std::deque<std::string> deferred;
};

// Sends a command, on `session` when it is not empty. `handler` (may be empty) runs once:
// with the reply, on time-out, or when Chromium is lost. Returns the command's id, 0 when
// it could not be sent (the handler has then already run with `lost`).
int devtools_send(DevTools& devtools, const char* method, const nlohmann::json& params,
                  const std::string& session, DevToolsReplyHandler handler, int timeout_ms = 0);

// Sends a message that is already whole JSON (no terminator), whose reply nobody awaits.
bool devtools_send_prepared(DevTools& devtools, const char* text, size_t length);

// The id the next command will get (for prepared messages).
int devtools_take_id(DevTools& devtools);

// Dispatches the messages earlier polls deferred; when none are left, reads what Chromium has
// written, waiting at most `wait_ms` for the first byte, and dispatches every whole message,
// all within `dispatch_budget`. Then runs the handlers of commands past their time.
void devtools_poll(DevTools& devtools, int wait_ms);

// Polls until command `id` has been answered (or timed out, or Chromium is lost), or
// `limit_ms` has passed. Events that come meanwhile are dispatched as usual.
void devtools_wait_for(DevTools& devtools, int id, int limit_ms);

// Runs every pending handler with `lost` (Chromium is gone or being ended).
void devtools_drop_pending(DevTools& devtools);
