// tv-block-dump: test equipment for the viewer's screenshot test. Opens an existing block and
// its mutex by name, copies the pixels under the mutex into a file and prints "frames N".
// Usage: tv-block-dump MAPPING MUTEX OUT.bgra. Exit 0; 2 bad usage; 3 no such block; 4 the
// mutex could not be had within 5 s; 5 the file could not be written.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/frame_block.h"
#include "platform/platform.h"
#include "platform/utf.h"

int main(int argc, char** argv) {
    const std::vector<std::u16string> args = platform_command_line_args(argc, argv);
    if (args.size() != 4) return 2;
    NamedMapping* mapping = platform_mapping_open(args[1]);
    void* view = mapping != nullptr ? platform_mapping_map(mapping, TV_BLOCK_SIZE) : nullptr;
    if (view == nullptr) return 3;
    auto* block = static_cast<SharedFrameBlock*>(view);
    NamedMutex* mutex = platform_mutex_create_or_open(args[2]);
    if (mutex == nullptr) return 3;
    const LockResult lock = platform_mutex_lock(mutex, 5000);
    if (lock != LockResult::acquired && lock != LockResult::abandoned) return 4;
    std::vector<char> pixels(TV_FRAME_BYTES);
    std::memcpy(pixels.data(), block->pixels, TV_FRAME_BYTES);
    const int32_t frames = shared_load(block->frames);
    platform_mutex_unlock(mutex);
    std::ofstream out(std::filesystem::path(args[3]), std::ios::binary | std::ios::trunc);
    out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
    out.close();
    if (!out) return 5;
    std::printf("frames %d\n", frames);
    platform_mutex_close(mutex);
    platform_mapping_unmap(view, TV_BLOCK_SIZE);
    platform_mapping_close(mapping);
    return 0;
}
