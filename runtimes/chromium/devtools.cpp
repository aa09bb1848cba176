/*
 * Sends DevTools commands as JSON and routes what comes back to reply handlers or event hooks.
 * devtools_send files a handler under the command's id; devtools_poll then feeds each message to
 * dispatch_message, which offers it to the raw hook, drops replies without a waiter, and parses
 * the rest. An entry leaves `pending` before its handler runs, whether through a reply, a time-out
 * or a loss, so the handler may change the map and cannot run twice. Once `lost` is set, nothing
 * here clears it, and later sends fail at once.
 */
#include "devtools.h"

#include <cstdlib>
#include <cstring>

#include "json_units.h"
#include "runtime_settings.h"
#include "transport.h"

using nlohmann::json;

namespace {

const size_t TV_READ_BUDGET = 16 * 1024 * 1024;
const size_t TV_TRACE_TEXT = 400;

void run_handler(DevToolsPending& pending, const DevToolsReply& reply) {
    if (pending.handler) {
        DevToolsReplyHandler handler = std::move(pending.handler);
        handler(reply);
    }
}

// A missing transport only fails this call, while a failed send marks the whole conversation as
// lost.
bool write_all(DevTools& devtools, const char* data, size_t length) {
    if (devtools.lost || devtools.transport == nullptr) return false;
    if (transport_send(*devtools.transport, data, length)) return true;
    devtools.lost = true;
    return false;
}

// A reply starts with its id in Chromium's serialisation: `{"id":N,`. Replies to commands
// nobody waits for (the per-frame acks) are dropped here without being parsed.
bool reply_without_waiter(const DevTools& devtools, const char* text, size_t length) {
    // False only means that the message takes the normal path through the parser, so any text of
    // another shape is still handled correctly.
    static const char prefix[] = "{\"id\":";
    const size_t prefix_length = sizeof prefix - 1;
    if (length <= prefix_length || std::memcmp(text, prefix, prefix_length) != 0) return false;
    long id = 0;
    size_t i = prefix_length;
    while (i < length && text[i] >= '0' && text[i] <= '9' && id < 1000000000)
        id = id * 10 + (text[i++] - '0');
    // The id must end in a comma: `{"id":12,` yields 12, while a number cut short by the limit
    // above stops at a digit and goes to the parser.
    if (i == prefix_length || i >= length || text[i] != ',') return false;
    return devtools.pending.find(static_cast<int>(id)) == devtools.pending.end();
}

// Past the poll's budget a message waits, copied, for the next poll.
bool defer_over_budget(DevTools& devtools, const char* text, size_t length) {
    // A negative budget means no limit and is never counted down. With a budget of 2 and five
    // messages read, two are dispatched and three are copied to `deferred`.
    if (devtools.budget_left != 0) {
        if (devtools.budget_left > 0) --devtools.budget_left;
        return false;
    }
    devtools.deferred.emplace_back(text, length);
    return true;
}

void dispatch_message(void* context, const char* text, size_t length) {
    DevTools& devtools = *static_cast<DevTools*>(context);
    // Comes before the raw hook, so raw messages use up budget too and arrival order is kept.
    if (defer_over_budget(devtools, text, length)) return;
    if (devtools.raw_hook != nullptr && devtools.raw_hook(text, length)) return;
    if (reply_without_waiter(devtools, text, length)) return;
    // The last argument turns exceptions off; a bad text gives a discarded value, and the masked
    // copy then gets a second try.
    json message = json::parse(text, text + length, nullptr, false);
    std::string masked;
    if (message.is_discarded() && json_mask_lone_surrogates(text, length, masked))
        message = json::parse(masked, nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
        trace_line("devtools: unreadable message of %zu bytes", length);
        return;
    }
    if (trace_enabled()) {
        trace_line("<- %.*s", static_cast<int>(length < TV_TRACE_TEXT ? length : TV_TRACE_TEXT), text);
    }
    auto id = message.find("id");
    if (id != message.end() && id->is_number_integer()) {
        auto found = devtools.pending.find(id->get<int>());
        // Reached when the reply's id has no entry, for instance because the command has already
        // timed out.
        if (found == devtools.pending.end()) return;
        DevToolsPending pending = std::move(found->second);
        devtools.pending.erase(found);
        DevToolsReply reply;
        auto result = message.find("result");
        auto error = message.find("error");
        if (error != message.end()) {
            // The reply points into the local `message`, so a handler must copy whatever it wants
            // to keep.
            reply.error = &*error;
        } else if (result != message.end()) {
            reply.result = &*result;
        } else {
            // A reply with neither member counts as success, and ok() needs a non-null result.
            static const json empty = json::object();
            reply.result = &empty;
        }
        run_handler(pending, reply);
        return;
    }
    if (devtools.event_hook != nullptr && message.contains("method")) {
        // Set only while the hook runs, because the text belongs to the receive buffer or to a
        // local string in dispatch_deferred.
        devtools.event_text = text;
        devtools.event_length = length;
        devtools.event_hook(message);
        devtools.event_text = nullptr;
        devtools.event_length = 0;
    }
}

// Hands out the messages deferred by earlier polls, oldest first, while the budget lasts.
// True when none are left, so that new ones may be read.
bool dispatch_deferred(DevTools& devtools) {
    // Testing the budget here keeps dispatch_message from putting the message back at the end of
    // the queue, which would break the order.
    while (!devtools.deferred.empty() && devtools.budget_left != 0) {
        const std::string text = std::move(devtools.deferred.front());
        devtools.deferred.pop_front();
        dispatch_message(&devtools, text.data(), text.size());
    }
    return devtools.deferred.empty();
}

void expire_commands(DevTools& devtools) {
    if (devtools.pending.empty()) return;
    const long long now = monotonic_ms();
    for (auto it = devtools.pending.begin(); it != devtools.pending.end();) {
        if (it->second.deadline_ms > now) {
            ++it;
            continue;
        }
        DevToolsPending pending = std::move(it->second);
        const int id = it->first;
        it = devtools.pending.erase(it);
        trace_line("devtools: command %d %s timed out", id, pending.method.c_str());
        DevToolsReply reply;
        reply.timed_out = true;
        run_handler(pending, reply);
        it = devtools.pending.lower_bound(id);  // handlers may have changed the map
    }
}

}  // namespace

int devtools_take_id(DevTools& devtools) {
    return devtools.next_id++;
}

// The handler can run before this returns: if the write fails, it gets `lost` and the result is 0.
int devtools_send(DevTools& devtools, const char* method, const json& params, const std::string& session,
                  DevToolsReplyHandler handler, int timeout_ms) {
    const int id = devtools_take_id(devtools);
    json message = {{"id", id}, {"method", method}, {"params", params}};
    if (!session.empty()) message["sessionId"] = session;
    devtools.outbox = message.dump();
    if (trace_enabled()) {
        trace_line(
            "-> %.*s",
            static_cast<int>(devtools.outbox.size() < TV_TRACE_TEXT ? devtools.outbox.size() : TV_TRACE_TEXT),
            devtools.outbox.c_str());
    }
    DevToolsPending pending;
    pending.handler = std::move(handler);
    pending.method = method;
    // Zero or a negative time-out selects default_timeout_ms.
    pending.deadline_ms = monotonic_ms() + (timeout_ms > 0 ? timeout_ms : devtools.default_timeout_ms);
    if (!write_all(devtools, devtools.outbox.data(), devtools.outbox.size())) {
        DevToolsReply reply;
        reply.lost = true;
        run_handler(pending, reply);
        return 0;
    }
    // Without a handler nothing is filed, so the reply is dropped unparsed and devtools_wait_for
    // on this id returns at once.
    if (pending.handler) devtools.pending.emplace(id, std::move(pending));
    return id;
}

bool devtools_send_prepared(DevTools& devtools, const char* text, size_t length) {
    return write_all(devtools, text, length);
}

void devtools_poll(DevTools& devtools, int wait_ms) {
    // Handlers run from inside this loop and point into `inbox`; they must not poll again.
    if (devtools.polling) return;
    devtools.polling = true;
    devtools.budget_left = devtools.dispatch_budget > 0 ? devtools.dispatch_budget : -1;
    // The backlog first; only once it is gone is more read, so a flood cannot hold the thread.
    if (dispatch_deferred(devtools) && !devtools.lost && devtools.transport != nullptr) {
        transport_receive(*devtools.transport, wait_ms, TV_READ_BUDGET, &dispatch_message, &devtools);
        if (devtools.transport->lost) {
            devtools.lost = true;
        }
    }
    // Comes after receiving, so replies dispatched in this poll reach their handlers before the
    // remaining ones are told of the loss.
    if (devtools.lost) {
        devtools_drop_pending(devtools);
    } else {
        expire_commands(devtools);
    }
    devtools.polling = false;
}

void devtools_wait_for(DevTools& devtools, int id, int limit_ms) {
    const long long deadline = monotonic_ms() + limit_ms;
    while (devtools.pending.count(id) != 0) {
        const long long left = deadline - monotonic_ms();
        if (left <= 0) return;
        // Short slices let devtools_poll expire commands in between: with 120 ms left and no
        // traffic, it waits about 50, 50 and 20 ms.
        devtools_poll(devtools, static_cast<int>(left < 50 ? left : 50));
    }
}

void devtools_drop_pending(DevTools& devtools) {
    // Starts again from the first entry each time, as a handler may change the map. With `lost`
    // set, a command sent by a handler fails at once and adds no entry.
    while (!devtools.pending.empty()) {
        auto first = devtools.pending.begin();
        DevToolsPending pending = std::move(first->second);
        devtools.pending.erase(first);
        DevToolsReply reply;
        reply.lost = true;
        run_handler(pending, reply);
    }
}
