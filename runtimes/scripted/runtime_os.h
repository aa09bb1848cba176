// The few OS services the stand-in runtime needs, one file per OS (runtime_os_posix.cpp,
// runtime_os_win32.cpp). The scenario and the journal live beside the library itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Folder of this library (UTF-8), found from the library's own address.
std::string os_library_folder();

// Reads the whole file `name` beside the library. False when it does not exist.
bool os_read_beside(const char* name, std::string& out);

// Appends `bytes` to the file `name` beside the library in one write, so that lines of
// several processes sharing one folder do not interleave.
void os_append_beside(const char* name, const std::string& bytes);

uint32_t os_process_id();

// Windows: the process's own command line split by the shell's rules (UTF-8).
// Elsewhere: empty, the runtime reads the main arguments instead.
std::vector<std::string> os_process_arguments();

// Windows: whether `instance` is the module handle of the process's executable.
bool os_instance_is_executable(uintptr_t instance);

// Windows: the desktop window handle; 0 elsewhere.
uintptr_t os_desktop_window();

// The browser profile's process lock, as the real runtime keeps one per root cache folder: the
// folder (UTF-8) is made when missing and the file "runtime.lock" in it is opened for this
// process alone (Windows: no sharing; POSIX: flock), until os_unlock_profile or the process's
// end. 1: taken; 0: another live process holds it; -1: the folder or file could not be made.
int os_lock_profile(const std::string& folder);
void os_unlock_profile();

void os_sleep_ms(uint32_t ms);
