/*
 * Turns raw pixels into PNG bytes in memory with stb_image_write, then writes them out through a
 * std::ofstream. BGRA input is first copied into RGBA order and takes the same encoder. An empty
 * byte vector stands for a failed encoding all the way through, which is why the two file writers
 * pass over the encoder's result and leave the error text to write_file.
 */
#include "png_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>

// The encoder is compiled here only; no file functions of its own, so that the paths go
// through std::filesystem and name files in UTF-16 on Windows.
#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace {

// `context` is the vector given to the encoder as &png. Appending keeps the bytes in order however
// many pieces they come in.
void append_bytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

bool png_encode_rgba(const uint8_t* rgba, int width, int height, std::vector<uint8_t>& png) {
    png.clear();
    if (rgba == nullptr || width <= 0 || height <= 0) return false;
    // Four channels and a stride of width * 4: rows must follow each other without padding.
    if (stbi_write_png_to_func(append_bytes, &png, width, height, 4, rgba, width * 4) == 0) {
        png.clear();
        return false;
    }
    return !png.empty();
}

bool png_encode_bgra(const uint8_t* bgra, int width, int height, std::vector<uint8_t>& png) {
    png.clear();
    if (bgra == nullptr || width <= 0 || height <= 0) return false;
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<uint8_t> rgba(count * 4);
    for (size_t i = 0; i < count; ++i) {
        // Only blue and red change places: the bytes 10 20 30 255 become 30 20 10 255.
        rgba[i * 4 + 0] = bgra[i * 4 + 2];
        rgba[i * 4 + 1] = bgra[i * 4 + 1];
        rgba[i * 4 + 2] = bgra[i * 4 + 0];
        rgba[i * 4 + 3] = bgra[i * 4 + 3];
    }
    return png_encode_rgba(rgba.data(), width, height, png);
}

namespace {

bool write_file(const std::filesystem::path& path, const std::vector<uint8_t>& png, std::string& error) {
    const std::string name = reinterpret_cast<const char*>(path.u8string().c_str());
    if (png.empty()) {
        error = "cannot encode the picture for " + name;
        return false;
    }
    // Cleared so that an older error is not reported as the reason. If the stream sets no errno,
    // the message goes without one.
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    // Closing flushes the buffer, so a full disk may show only here; the stream is therefore
    // tested after it.
    if (out) out.close();
    if (!out) {
        const int code = errno;
        error =
            "cannot write " + name + (code != 0 ? std::string(": ") + std::strerror(code) : std::string());
        return false;
    }
    return true;
}

}  // namespace

bool png_write_bgra_file(const std::filesystem::path& path, const uint8_t* bgra, int width, int height,
                         std::string& error) {
    std::vector<uint8_t> png;
    png_encode_bgra(bgra, width, height, png);
    return write_file(path, png, error);
}

bool png_write_rgba_file(const std::filesystem::path& path, const uint8_t* rgba, int width, int height,
                         std::string& error) {
    std::vector<uint8_t> png;
    png_encode_rgba(rgba, width, height, png);
    return write_file(path, png, error);
}
