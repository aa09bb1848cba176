// What the client library's source files share among themselves, never exported.
#pragma once

// Sets what tv_last_os_error gives on this thread (0: the failure was not the OS's).
void client_set_last_os_error(int error);
