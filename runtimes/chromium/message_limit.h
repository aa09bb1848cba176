// The largest DevTools message the runtime (and the relay) takes from Chromium. The largest
// real one is a screencast frame: a 960 x 540 PNG of noise is about 2 MB, some 2.8 MB in
// base64, and a view of the relay's largest slot (1920 x 1080) about 11 MB. A message beyond
// the bound is no frame and nothing a player page needs: whoever sends it is taken for a lost
// Chromium, before its bytes can take the host's memory (a 3000 MB console message once took
// the host process to 5.6 GB) or leave a state that says playing with nothing behind it.
#pragma once

#include <cstddef>

const size_t TV_DEVTOOLS_MESSAGE_LIMIT = size_t{32} * 1024 * 1024;
