// Every way the host process can end. Codes 20 to 26 come before the log exists, so the code
// is their only report; a runtime sub-process ends with the runtime's own code instead.
#pragma once

constexpr int TV_EXIT_OK = 0;
constexpr int TV_EXIT_NO_LIBRARY = 20;
constexpr int TV_EXIT_NO_ENTRY_POINT = 21;
constexpr int TV_EXIT_NO_NAMES = 22;
constexpr int TV_EXIT_NO_MAPPING = 23;
constexpr int TV_EXIT_NO_VIEW = 24;
constexpr int TV_EXIT_BAD_HEADER = 25;
constexpr int TV_EXIT_NO_MUTEX_OR_OWNER = 26;
constexpr int TV_EXIT_INITIALIZE_FAILED = 27;
constexpr int TV_EXIT_CREATE_FAILED = 28;
