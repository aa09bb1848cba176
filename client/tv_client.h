// The project's C++ convenience layer over the C client library (mirq_tv/client.h): the same
// steps with UTF-16 names and paths, std::vector buffers and plain true/false results. Tests
// and tools use it; integrators use the C interface.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mirq_tv/client.h"

struct NamedMutex;

struct TvClient {
    std::u16string mapping_name;
    std::u16string mutex_name;
    TvSession* session = nullptr;
    SharedFrameBlock* block = nullptr;  // mapped view of `block_bytes` bytes; null when closed
    uint32_t block_bytes = 0;
    TvError last_error = TV_OK;  // of the last call that failed
    // A handle of this layer's own on the block's mutex (the platform layer's), for code that
    // locks it as the client would without going through tv_client_read_frame.
    NamedMutex* mutex = nullptr;
};

// Creates a block of `block_bytes` bytes (at least TV_BLOCK_SIZE for a working host; smaller
// only to test the host's refusal) and the mutex, not owned. When `fill_header` is set, writes
// magic, width 960, height 540 and owner_pid = this process. Returns false on failure.
bool tv_client_create(TvClient& client, const std::u16string& mapping_name, const std::u16string& mutex_name,
                      uint32_t block_bytes = TV_BLOCK_SIZE, bool fill_header = true);

// Starts the host executable with "--mapping=" and "--mutex=" and the names, then `extra_args`.
// The host runs in `working_folder` (empty: the host's own folder), with `environment`
// ("NAME=value" entries) as its whole environment, or with this process's when it is null.
bool tv_client_start_host(TvClient& client, const std::u16string& host_path,
                          const std::vector<std::u16string>& extra_args, const std::u16string& working_folder,
                          const std::vector<std::u16string>* environment = nullptr);

// Process id of the host last started; 0 when none.
uint32_t tv_client_host_pid(const TvClient& client);

// Asks for a video: writes `video` (at most 31 bytes are kept), `start` and `lang`, then changes nav_seq.
void tv_client_request_video(TvClient& client, const char* video, uint32_t start, int32_t lang);

void tv_client_set_volume(TvClient& client, int32_t volume, bool muted);

// Asks the host to close.
void tv_client_request_stop(TvClient& client);

int32_t tv_client_state(const TvClient& client);
int32_t tv_client_frames(const TvClient& client);

// Copies `frames` and the pixel area as a matching pair, under the mutex, waiting at most
// `timeout_ms` for it. `pixels` receives TV_FRAME_BYTES. Returns false when the mutex could
// not be had in time.
bool tv_client_read_frame(TvClient& client, uint32_t timeout_ms, int32_t* frames,
                          std::vector<uint8_t>& pixels);

// Waits at most `timeout_ms` for the host to end; true with its exit code when it did
// (client.last_error then tells an end that was not orderly, or cannot be told to be).
bool tv_client_wait_host(TvClient& client, uint32_t timeout_ms, int* exit_code);

// Kills the host if it still runs, unmaps and closes everything and removes the names.
void tv_client_close(TvClient& client);
