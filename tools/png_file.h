// PNG pictures of frames, for the tools (and any demo or test that wants to look at a frame):
// one writer that builds natively and with MinGW, so both targets save the same files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Encodes a `width` x `height` BGRA picture (rows of width * 4 bytes, top row first) as an
// 8-bit RGBA PNG, alpha kept as it is. `png` receives the file's bytes. False when the picture
// is empty or the encoder fails.
bool png_encode_bgra(const uint8_t* bgra, int width, int height, std::vector<uint8_t>& png);

// The same for an RGBA picture (the byte order of drawn pictures such as contact sheets).
bool png_encode_rgba(const uint8_t* rgba, int width, int height, std::vector<uint8_t>& png);

// Encodes as above and writes the file, replacing an existing one. On failure `error` says
// what went wrong in a sentence that names the file.
bool png_write_bgra_file(const std::filesystem::path& path, const uint8_t* bgra, int width, int height,
                         std::string& error);

bool png_write_rgba_file(const std::filesystem::path& path, const uint8_t* rgba, int width, int height,
                         std::string& error);
