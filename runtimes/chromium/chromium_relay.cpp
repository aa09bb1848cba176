/*
 * Carries NUL-terminated DevTools messages between Chromium's descriptors and the runtime's
 * connection, and turns screencast frames into short notices of pictures decoded into a mapped
 * file. One round is relay_prepare_poll, a poll no longer than relay_poll_timeout, then
 * relay_service, repeated until relay_done. Bytes from Chromium gather in the inbox, where
 * pass_messages splits them into to_runtime; bytes from the runtime go to to_chrome unsplit. A
 * frame without a free slot stops reading from Chromium, which keeps the order. A process-wide
 * SIGBUS handler guards the mapping, and its flag makes relay_frames_intact fail.
 */
#include "chromium_relay.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

#include "base64.h"
#include "frame_share.h"
#include "message_limit.h"
#include "picture_decoder.h"

namespace {

// Past this much unsent in one direction the relay stops reading its source: Chromium's
// pipe (or the runtime's socket) then holds the rest.
const size_t TV_RELAY_BACKLOG = 8 * 1024 * 1024;
const size_t TV_RELAY_READ = 256 * 1024;

long long now_us() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// Zero and negative sizes are ruled out before the casts to unsigned; a size equal to the maximum
// still fits.
bool fits_slot(int width, int height) {
    return width > 0 && height > 0 && static_cast<uint32_t>(width) <= TV_FRAME_SLOT_MAX_WIDTH &&
           static_cast<uint32_t>(height) <= TV_FRAME_SLOT_MAX_HEIGHT;
}

// Searches text that has no terminator. memchr jumps to the next possible first byte, and `last`
// is the final position where the whole of `wanted` still fits, so memcmp never reads past the
// end.
const char* find_text(const char* text, size_t length, const char* wanted) {
    const size_t wanted_length = std::strlen(wanted);
    if (length < wanted_length) return nullptr;
    const char* last = text + length - wanted_length;
    for (const char* at = text; at <= last; ++at) {
        at = static_cast<const char*>(std::memchr(at, wanted[0], static_cast<size_t>(last - at) + 1));
        if (at == nullptr) return nullptr;
        if (std::memcmp(at, wanted, wanted_length) == 0) return at;
    }
    return nullptr;
}

// The guarded frame file's pages, and whether an access found it shrunk. Written by the
// handler, which may run between any two instructions here.
volatile uintptr_t guarded_begin = 0;
// Zero means that nothing is guarded, since no address is below it.
volatile uintptr_t guarded_end = 0;
// Stays set once a fault was caught, until guard_frames starts on a new mapping.
volatile sig_atomic_t frames_faulted = 0;
struct sigaction previous_bus_action;
// The handler is installed once: a second sigaction would store on_bus_error as its own
// predecessor, and a foreign SIGBUS would then call it without end.
bool bus_handler_installed = false;

// Handles a fault inside the guarded range by putting zero pages there; every other SIGBUS goes to
// the handler that was set before, or to the default action.
void on_bus_error(int signal, siginfo_t* info, void* context) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
    const uintptr_t begin = guarded_begin;
    const uintptr_t end = guarded_end;
    // A positive si_code marks a fault raised by the kernel. For a signal sent by a process
    // si_addr is no fault address, so it must not be compared with the range.
    if (info->si_code > 0 && address >= begin && address < end) {
        // MAP_FIXED replaces the whole range and not just the faulting page, so accesses to other
        // slots do not fault again. From then on the mapping is private and nothing written to it
        // reaches the file.
        void* zeros = mmap(reinterpret_cast<void*>(begin), end - begin, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (zeros != MAP_FAILED) {
            frames_faulted = 1;
            return;  // the access completes on the zero pages
        }
    }
    // SA_SIGINFO tells which of the two handler forms the earlier action holds.
    if ((previous_bus_action.sa_flags & SA_SIGINFO) != 0 && previous_bus_action.sa_sigaction != nullptr) {
        previous_bus_action.sa_sigaction(signal, info, context);
        return;
    }
    if ((previous_bus_action.sa_flags & SA_SIGINFO) == 0 && previous_bus_action.sa_handler != SIG_DFL &&
        previous_bus_action.sa_handler != SIG_IGN) {
        previous_bus_action.sa_handler(signal);
        return;
    }
    // No earlier handler can take it, also when SIGBUS was ignored before, so the default action
    // is restored and ends the process.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(SIGBUS, &fallback, nullptr);
    // The raised signal stays blocked while this handler runs and is delivered when it returns.
    if (info->si_code <= 0) raise(SIGBUS);  // a fault comes back by itself when retried
}

void guard_frames(void* base) {
    // The end is cleared first and set last, so a signal between these lines sees an empty range
    // and never a mix of old and new bounds.
    guarded_end = 0;
    guarded_begin = reinterpret_cast<uintptr_t>(base);
    guarded_end = reinterpret_cast<uintptr_t>(base) + TV_FRAME_FILE_BYTES;
    frames_faulted = 0;
    if (bus_handler_installed) return;
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    bus_handler_installed = sigaction(SIGBUS, &action, &previous_bus_action) == 0;
    // A fault whose SIGBUS is blocked kills the process without calling the handler. The mask
    // changed here is that of the calling thread.
    sigset_t bus;
    sigemptyset(&bus);
    sigaddset(&bus, SIGBUS);
    pthread_sigmask(SIG_UNBLOCK, &bus, nullptr);
}

void unguard_frames() {
    guarded_end = 0;
    guarded_begin = 0;
}

bool set_non_blocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Needs sent <= buffer.size(); otherwise the unsigned difference would wrap to a huge count.
size_t unsent(const std::string& buffer, size_t sent) {
    return buffer.size() - sent;
}

// Sends what it can without blocking; false when the other side is gone.
bool flush(int fd, std::string& buffer, size_t& sent, bool socket) {
    // The descriptor must be non-blocking: the loop ends on an empty buffer or on EAGAIN, and a
    // blocking descriptor would hold up both directions.
    while (sent < buffer.size()) {
        const ssize_t wrote = socket ? send(fd, buffer.data() + sent, buffer.size() - sent, MSG_NOSIGNAL)
                                     : write(fd, buffer.data() + sent, buffer.size() - sent);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            return false;
        }
        sent += static_cast<size_t>(wrote);
    }
    if (sent == buffer.size()) {
        buffer.clear();
        sent = 0;
    } else if (sent > TV_RELAY_BACKLOG) {
        // The sent part is cut off only past 8 MiB, so that the rest is not moved after each
        // partial write. With 9 of 10 MiB sent, 1 MiB moves to the front.
        buffer.erase(0, sent);
        sent = 0;
    }
    return true;
}

// Chromium's end as the runtime sees it: nothing more is read from it or sent to it, and what
// was passed on before still reaches the runtime, then its connection ends.
void lose_chromium(Relay& relay) {
    // to_runtime and the runtime's descriptor are left alone; relay_service closes that connection
    // once to_runtime is empty.
    relay.chromium_closed = true;
    close_fd(relay.from_chromium);
    close_fd(relay.to_chromium);
    relay.to_chrome.clear();
    relay.to_chrome_sent = 0;
    // The swap gives the memory back, which clear() would not. Pointers into the inbox are invalid
    // afterwards, so pass_messages returns right after each call.
    std::vector<char>().swap(relay.inbox);
    relay.inbox_used = 0;
    relay.inbox_scanned = 0;
    relay.waiting_for_slot = false;
}

// Hands every whole message from Chromium on, a frame as its notice, in arrival order; stops
// at a frame that finds no free slot (it and what follows wait for the next try). A message
// over the limit, whole or still coming, is a lost Chromium.
void pass_messages(Relay& relay) {
    if (relay.runtime < 0) {  // nobody to hand anything to
        // Dropping the bytes keeps Chromium's output draining after the runtime has gone, and no
        // frame is left waiting for a slot.
        relay.inbox_used = 0;
        relay.inbox_scanned = 0;
        relay.waiting_for_slot = false;
        return;
    }
    char* data = relay.inbox.data();
    size_t start = 0;
    // `start` is where the current message begins, and `at` is how far the search for its NUL has
    // come.
    size_t at = relay.inbox_scanned;
    relay.waiting_for_slot = false;
    if (relay.cut.active) {
        // Every byte up to the terminator is the cut message's, and none is kept.
        const void* end = std::memchr(data, '\0', relay.inbox_used);
        const size_t stop =
            end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - data) : relay.inbox_used;
        console_cut_more(relay.cut, data, stop);
        if (relay.cut.length > TV_DEVTOOLS_MESSAGE_LIMIT) {
            lose_chromium(relay);
            return;
        }
        // The cut message goes on in the next read, so the emptied inbox holds none of it.
        if (end == nullptr) {
            relay.inbox_used = 0;
            relay.inbox_scanned = 0;
            return;
        }
        std::string message;
        if (console_cut_end(relay.cut, message)) {
            relay.to_runtime.append(message);
            relay.to_runtime.push_back('\0');
        }
        // What follows the terminator is an ordinary message again and goes through the loop
        // below.
        start = stop + 1;
        at = start;
    }
    while (at < relay.inbox_used) {
        const void* end = std::memchr(data + at, '\0', relay.inbox_used - at);
        if (end == nullptr) {
            at = relay.inbox_used;
            break;
        }
        const size_t stop = static_cast<size_t>(static_cast<const char*>(end) - data);
        const char* message = data + start;
        const size_t length = stop - start;
        if (length > TV_DEVTOOLS_MESSAGE_LIMIT) {
            lose_chromium(relay);
            return;
        }
        if (relay_is_frame(message, length)) {
            // Checked for each frame, because the file can shrink at any time and the search for a
            // free slot reads its owner words.
            if (!relay_frames_intact(relay.frames)) {
                lose_chromium(relay);
                return;
            }
            if (!relay_frame_notice(relay.frames, message, length, relay.notice)) {
                relay.waiting_for_slot = true;
                // The frame stays whole in the inbox, and the next call begins with it again.
                at = start;
                break;
            }
            // Shrunk while the picture was decoded into it: what the slot holds is no picture.
            if (!relay_frames_intact(relay.frames)) {
                lose_chromium(relay);
                return;
            }
            relay.to_runtime.append(relay.notice);
        } else {
            relay.to_runtime.append(message, length);
        }
        relay.to_runtime.push_back('\0');
        start = stop + 1;
        at = start;
    }
    // The unfinished rest is offered for cutting; once taken, the inbox starts empty and later
    // bytes go through the branch for an active cut. While a frame waits, the rest begins with
    // that whole frame and is not offered.
    if (!relay.waiting_for_slot && console_cut_begin(relay.cut, data + start, relay.inbox_used - start)) {
        relay.inbox_used = 0;
        relay.inbox_scanned = 0;
        return;
    }
    // Moves the unfinished rest to the front. With "A", NUL, "BC" in the inbox, start is 2 and at
    // is 4; afterwards inbox_used and inbox_scanned are both 2, so the next search looks at new
    // bytes only.
    if (start > 0) {
        std::memmove(data, data + start, relay.inbox_used - start);
        relay.inbox_used -= start;
        at -= start;
    }
    relay.inbox_scanned = relay.waiting_for_slot ? 0 : at;
    // Without a waiting frame the inbox holds a single unfinished message, so its size is that
    // message's length. With one it may hold several whole messages, and the limit does not apply
    // to their sum.
    if (!relay.waiting_for_slot && relay.inbox_used > TV_DEVTOOLS_MESSAGE_LIMIT) lose_chromium(relay);
}

void read_chromium(Relay& relay) {
    // The backlog is checked before a read, so to_runtime can pass 8 MiB by the messages that one
    // read completes.
    while (unsent(relay.to_runtime, relay.to_runtime_sent) < TV_RELAY_BACKLOG && !relay.waiting_for_slot) {
        // The inbox grows but is not shrunk here; inbox_used, not size(), says how much of it is
        // filled.
        if (relay.inbox.size() < relay.inbox_used + TV_RELAY_READ)
            relay.inbox.resize(relay.inbox_used + TV_RELAY_READ);
        const ssize_t got = read(relay.from_chromium, relay.inbox.data() + relay.inbox_used, TV_RELAY_READ);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (got <= 0) {
            relay.chromium_closed = true;
            close_fd(relay.from_chromium);
            close_fd(relay.to_chromium);
            return;
        }
        relay.inbox_used += static_cast<size_t>(got);
        pass_messages(relay);
        // pass_messages may have given Chromium up and closed the descriptor.
        if (relay.from_chromium < 0) return;
    }
}

void read_runtime(Relay& relay) {
    char chunk[64 * 1024];
    while (unsent(relay.to_chrome, relay.to_chrome_sent) < TV_RELAY_BACKLOG) {
        const ssize_t got = recv(relay.runtime, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (got <= 0) {
            relay.runtime_closed = true;
            close_fd(relay.runtime);
            return;
        }
        // The runtime has mapped the frame file before it sends anything: the name can go.
        relay_frames_remove_file(relay.frames);
        // With Chromium's end closed the bytes are dropped, but reading goes on so that the
        // runtime's own end is noticed.
        if (relay.to_chromium >= 0) relay.to_chrome.append(chunk, static_cast<size_t>(got));
    }
}

}  // namespace

bool relay_frames_create(RelayFrames& frames, const std::string& folder, std::string& error) {
    std::random_device entropy;
    for (int attempt = 0; attempt < 20; ++attempt) {
        char name[64];
        std::snprintf(name, sizeof name, "/tv-chromium-frames-%d-%08x", static_cast<int>(getpid()),
                      static_cast<unsigned>(entropy()));
        const std::string path = folder + name;
        // O_EXCL refuses a name that exists, be it a file or a link, and only that case tries
        // another name. Mode 0600 keeps other users out.
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) {
            error = "cannot make " + path + ": " + std::strerror(errno);
            return false;
        }
        void* base = MAP_FAILED;
        if (ftruncate(fd, static_cast<off_t>(TV_FRAME_FILE_BYTES)) == 0)
            base = mmap(nullptr, TV_FRAME_FILE_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        // close() may change errno, which the message below still needs. The mapping outlives the
        // descriptor.
        const int saved = errno;
        close(fd);
        if (base == MAP_FAILED) {
            unlink(path.c_str());
            error = "cannot map " + path + ": " + std::strerror(saved);
            return false;
        }
        frames.path = path;
        frames.base = base;
        // Must come before the first access to the mapping, which is the header just below.
        guard_frames(base);
        FrameFileHeader* header = frame_file_header(base);
        header->slot_count = TV_FRAME_SLOTS;
        header->slot_bytes = TV_FRAME_SLOT_BYTES;
        header->header_bytes = TV_FRAME_FILE_HEADER_BYTES;
        for (uint32_t slot = 0; slot < TV_FRAME_SLOTS; ++slot) frame_slot_set_owner(base, slot, 0);
        // The magic is written last and with release order: a reader that loads it with acquire
        // order and finds it also sees the sizes and owner words.
        __atomic_store_n(&header->magic, TV_FRAME_FILE_MAGIC, __ATOMIC_RELEASE);
        return true;
    }
    error = "no free name for the frame file in " + folder;
    return false;
}

// Clearing the path makes further calls do nothing, which read_runtime relies on as it calls this
// for each chunk. The mapping stays usable without the name.
void relay_frames_remove_file(RelayFrames& frames) {
    if (!frames.path.empty()) unlink(frames.path.c_str());
    frames.path.clear();
}

bool relay_frames_intact(const RelayFrames& frames) {
    if (frames.base == nullptr || frames_faulted != 0) return false;
    const bool valid = frame_file_valid(frames.base);
    bool owners_known = true;
    for (uint32_t slot = 0; slot < TV_FRAME_SLOTS; ++slot)
        owners_known = owners_known && frame_slot_owner(frames.base, slot) <= 1;
    // The reads above may have been the accesses that found it shrunk.
    return valid && owners_known && frames_faulted == 0;
}

void relay_frames_close(RelayFrames& frames) {
    relay_frames_remove_file(frames);
    // The guard goes before munmap: otherwise a later fault at these addresses, by then perhaps
    // used for something else, would be covered with zero pages.
    if (frames.base != nullptr && reinterpret_cast<uintptr_t>(frames.base) == guarded_begin) unguard_frames();
    if (frames.base != nullptr) munmap(frames.base, TV_FRAME_FILE_BYTES);
    frames.base = nullptr;
    picture_decoder_close(frames.decoder);
}

bool relay_is_frame(const char* text, size_t length) {
    static const char prefix[] = "{\"method\":\"Page.screencastFrame\"";
    // The match is at the first byte only; a message with its keys in another order is passed on
    // as text.
    return length >= sizeof prefix - 1 && std::memcmp(text, prefix, sizeof prefix - 1) == 0;
}

bool relay_frame_notice(RelayFrames& frames, const char* text, size_t length, std::string& notice) {
    const char* data = find_text(text, length, "\"data\":\"");
    const char* data_end = nullptr;
    if (data != nullptr) {
        // The 8 is the length of the key with its colon and opening quote. Base64 has no quote
        // character, so the next quote ends the value.
        const char* value = data + 8;
        data_end =
            static_cast<const char*>(std::memchr(value, '"', static_cast<size_t>(text + length - value)));
    }
    if (data_end == nullptr) {
        notice.assign(text, length);
        return true;
    }
    int slot = -1;
    for (uint32_t i = 0; i < TV_FRAME_SLOTS && slot < 0; ++i) {
        if (frame_slot_owner(frames.base, i) == 0) slot = static_cast<int>(i);
    }
    // Returns before `notice` or any slot is touched, so the same message can be tried again
    // later.
    if (slot < 0) return false;
    const long long start = now_us();
    int width = 0;
    int height = 0;
    const char* value = data + 8;
    const bool readable =
        base64_decode(value, static_cast<size_t>(data_end - value), frames.encoded, frames.encoded_size);
    const uint8_t* file = frames.encoded.data();
    // A picture that does not fit a slot keeps its size in the notice: the runtime tells it apart
    // from one it could not read.
    if (!readable || !picture_size(frames.decoder, file, frames.encoded_size, width, height)) {
        slot = -1;
        width = height = 0;
    } else if (!fits_slot(width, height)) {
        slot = -1;
    } else if (!picture_decode_bgra(frames.decoder, file, frames.encoded_size,
                                    frame_file_slot(frames.base, static_cast<uint32_t>(slot)), width,
                                    height)) {
        slot = -1;
        width = height = 0;
    }
    // The longest possible text is 92 characters, so 128 always hold it.
    char fields[128];
    std::snprintf(fields, sizeof fields, "\"slot\":%d,\"width\":%d,\"height\":%d,\"decode_us\":%lld", slot,
                  width, height, now_us() - start);
    // The data member is replaced in place and the rest is kept: {"data":"AAAA","metadata":{}}
    // becomes {"slot":0,"width":800,"height":600,"decode_us":1500,"metadata":{}}.
    notice.assign(text, static_cast<size_t>(data - text));
    notice.append(fields);
    notice.append(data_end + 1, static_cast<size_t>(text + length - data_end - 1));
    // The runtime's from here on; the notice follows at once.
    if (slot >= 0) frame_slot_set_owner(frames.base, static_cast<uint32_t>(slot), 1);
    return true;
}

int relay_poll_timeout(const Relay& relay, int idle_ms) {
    // No descriptor signals a freed slot, so the owner words are looked at again after 1 ms.
    return relay.waiting_for_slot ? 1 : idle_ms;
}

int relay_prepare_poll(const Relay& relay, pollfd* fds) {
    int count = 0;
    if (relay.runtime >= 0) {
        // The runtime's descriptor is listed even with no events wanted, as poll reports a hang-up
        // or an error anyway.
        short events = 0;
        if (unsent(relay.to_chrome, relay.to_chrome_sent) < TV_RELAY_BACKLOG) events |= POLLIN;
        if (unsent(relay.to_runtime, relay.to_runtime_sent) > 0) events |= POLLOUT;
        fds[count++] = pollfd{relay.runtime, events, 0};
    }
    // Left out rather than listed without events: a hang-up would otherwise wake every poll while
    // nothing may be read.
    if (relay.from_chromium >= 0 && !relay.waiting_for_slot &&
        unsent(relay.to_runtime, relay.to_runtime_sent) < TV_RELAY_BACKLOG)
        fds[count++] = pollfd{relay.from_chromium, POLLIN, 0};
    if (relay.to_chromium >= 0 && unsent(relay.to_chrome, relay.to_chrome_sent) > 0)
        fds[count++] = pollfd{relay.to_chromium, POLLOUT, 0};
    return count;
}

void relay_service(Relay& relay, const pollfd* fds, int count) {
    for (int i = 0; i < count; ++i) {
        if (fds[i].revents == 0) continue;
        // Compared with the current descriptors, since an earlier entry in this loop may have
        // closed one. Readiness to write needs no branch, because both buffers are flushed below
        // in any case.
        if (fds[i].fd == relay.runtime && relay.runtime >= 0) {
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) read_runtime(relay);
        } else if (fds[i].fd == relay.from_chromium && relay.from_chromium >= 0) {
            read_chromium(relay);
        }
    }
    // A frame that waited for a slot may have one now.
    if (relay.waiting_for_slot) {
        pass_messages(relay);
        // Reads on at once, as Chromium's descriptor was not in this round's poll while the frame
        // waited.
        if (!relay.waiting_for_slot && relay.from_chromium >= 0) read_chromium(relay);
    }
    // Comes after the reads, so that what they brought in leaves in the same round.
    if (relay.to_chromium >= 0 && !flush(relay.to_chromium, relay.to_chrome, relay.to_chrome_sent, false)) {
        relay.chromium_closed = true;
        close_fd(relay.to_chromium);
        close_fd(relay.from_chromium);
    }
    if (relay.runtime >= 0 && !flush(relay.runtime, relay.to_runtime, relay.to_runtime_sent, true)) {
        relay.runtime_closed = true;
        close_fd(relay.runtime);
    }
    // Chromium's end reaches the runtime as the end of its connection, once all it sent is there.
    if (relay.chromium_closed && relay.runtime >= 0 && !relay.waiting_for_slot &&
        unsent(relay.to_runtime, relay.to_runtime_sent) == 0) {
        // Both of Chromium's descriptors are closed by now, so closing this one makes relay_done
        // true.
        shutdown(relay.runtime, SHUT_WR);
        close_fd(relay.runtime);
    }
    // The runtime's end closes Chromium's pipe, once what the runtime sent is through.
    if (relay.runtime_closed && relay.to_chromium >= 0 &&
        unsent(relay.to_chrome, relay.to_chrome_sent) == 0) {
        close_fd(relay.to_chromium);
    }
}

bool relay_done(const Relay& relay) {
    // The runtime's end does not close from_chromium, so the relay goes on until Chromium's side
    // is closed too.
    return relay.runtime < 0 && relay.from_chromium < 0 && relay.to_chromium < 0;
}

void relay_close(Relay& relay) {
    close_fd(relay.runtime);
    close_fd(relay.to_chromium);
    close_fd(relay.from_chromium);
    relay_frames_close(relay.frames);
}

bool relay_make_non_blocking(int fd) {
    return set_non_blocking(fd);
}
