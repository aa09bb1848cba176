// Strings of DevTools messages as UTF-16 units. Chromium writes a page's text unit for unit,
// and an unpaired surrogate as a "\udXXX" escape that a strict JSON reader refuses (and so
// would lose the whole message); the real runtime hands such text over as it is.
#pragma once

#include <cstddef>
#include <string>

// A copy of `text` in which every unpaired surrogate escape is "\ufffd", so that a strict
// reader takes the message. False when there was none to replace.
bool json_mask_lone_surrogates(const char* text, size_t length, std::string& masked);

// The UTF-16 units of params.args[0].value in a raw Runtime.consoleAPICalled message, every
// escape decoded to the unit it names. False when that value is missing or not a string.
bool json_console_text_units(const char* text, size_t length, std::u16string& units);

// A Runtime.consoleAPICalled message of which only `head` (its start) and `tail` (its last
// bytes) were kept, as a whole message of its own: the call's type, its first argument's text
// as far as the head holds it (never cut inside an escape or a UTF-8 sequence), and the
// message's session id from the tail. False when the head does not begin that way or the tail
// holds no session id.
bool json_cut_console_call(const char* head, size_t head_length, const char* tail, size_t tail_length,
                           std::string& message);
