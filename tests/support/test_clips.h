// The test clips (scripts/make-clips.sh), made once into the build tree's clip folder and kept
// there for every later test, and their frames decoded with ffmpeg. Linux only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Why the clips cannot be made here, or empty when they can.
std::string test_clips_missing();

// Makes the clips that are missing or out of date in the build's clip folder and returns that
// folder; on failure an empty path, and `error` says why.
std::filesystem::path test_clips_folder(std::string& error);

// Runs scripts/make-clips.sh on `folder`; false (with the script's output in `error`) when it fails.
bool make_clips_into(const std::filesystem::path& folder, std::string& error);

// Decodes every video frame of `clip` to BGRA scaled to `width` x `height`, in order.
// False when ffmpeg fails or gives a partial frame.
bool decode_clip_frames(const std::filesystem::path& clip, int width, int height,
                        std::vector<std::vector<uint8_t>>& frames);
