// The runtime defines CEF's exported functions, so it sees their prototypes with default
// visibility (the library is built with everything else hidden).
#pragma once

#define CEF_EXPORT_ATTR __attribute__((visibility("default")))
#define TV_DECLARE_CEF_EXPORTS
#include "browser/cef_capi.h"
