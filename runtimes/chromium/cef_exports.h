// The runtime defines CEF's exported functions, so it sees their prototypes marked for export
// (the library is built with everything else hidden).
#pragma once

#ifdef _WIN32
#define CEF_EXPORT_ATTR __declspec(dllexport)
#else
#define CEF_EXPORT_ATTR __attribute__((visibility("default")))
#endif
#define TV_DECLARE_CEF_EXPORTS
#include "browser/cef_capi.h"
