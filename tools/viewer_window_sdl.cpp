// The viewer's window on Linux, with SDL2.
//  - one resizable window; the picture keeps its aspect, black bars fill the rest
//  - the picture is shown pixel for pixel at the opened size (nearest-pixel scaling otherwise)
//  - a streaming texture in the frame's own byte order (BGRA is SDL's ARGB8888 on little-endian
//    machines), updated in place: nothing is allocated per frame
//  - redrawn from the texture when the window is exposed or resized
//  - closing the window (or SDL_QUIT) ends the viewer
#include <SDL.h>

#include <cstdlib>
#include <cstring>

#include "viewer_window.h"

struct ViewerWindow {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int width = 0;
    int height = 0;
    bool closed = false;
};

namespace {

void present(ViewerWindow* w) {
    SDL_SetRenderDrawColor(w->renderer, 0, 0, 0, 255);
    SDL_RenderClear(w->renderer);
    SDL_RenderCopy(w->renderer, w->texture, nullptr, nullptr);
    SDL_RenderPresent(w->renderer);
}

bool is_set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

}  // namespace

ViewerWindow* viewer_window_open(const char* title, int width, int height, std::string& error) {
    const char* const no_display = "run it where DISPLAY or WAYLAND_DISPLAY names a display";
    const bool chosen = is_set("SDL_VIDEODRIVER");
    std::string named;  // the display variables SDL is given to try, as the user set them
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (is_set(name))
            named += (named.empty() ? "" : " or ") + std::string(name) + "=" + std::getenv(name);
    if (!chosen) {
        // SDL would try each of its drivers in turn, and the Wayland library prints a
        // complaint of its own when it has no XDG_RUNTIME_DIR to look in: only the drivers
        // that the environment names a display for are tried, so that the viewer's line is
        // the only one.
        const bool x11 = is_set("DISPLAY");
        const bool wayland = is_set("WAYLAND_DISPLAY");
        if (!x11 && !wayland) {
            error = std::string("no display: ") + no_display;
            return nullptr;
        }
        if (!(x11 && wayland)) SDL_SetHint(SDL_HINT_VIDEODRIVER, x11 ? "x11" : "wayland");
    }
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        error = chosen
                    ? std::string("no display for the window: ") + SDL_GetError()
                    : "no display: SDL could not open " + named + " (" + SDL_GetError() + "): " + no_display;
        return nullptr;
    }
    // Without a display SDL falls back on drivers that show nothing (offscreen, dummy, a
    // console's framebuffer); a viewer nobody can see is a failure. A driver the user named
    // in SDL_VIDEODRIVER is taken as it is.
    const char* driver = SDL_GetCurrentVideoDriver();
    const bool visible =
        driver != nullptr && (std::strcmp(driver, "x11") == 0 || std::strcmp(driver, "wayland") == 0);
    if (!visible && !chosen) {
        error = std::string("no display (SDL found only its '") + (driver != nullptr ? driver : "?") +
                "' video driver): " + no_display;
        SDL_Quit();
        return nullptr;
    }
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    auto* w = new ViewerWindow;
    w->width = width;
    w->height = height;
    w->window = SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
                                 SDL_WINDOW_RESIZABLE);
    if (w->window != nullptr) w->renderer = SDL_CreateRenderer(w->window, -1, 0);
    if (w->renderer != nullptr) {
        SDL_RenderSetLogicalSize(w->renderer, width, height);
        w->texture = SDL_CreateTexture(w->renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                       width, height);
    }
    if (w->texture == nullptr) {
        error = std::string("cannot open the window: ") + SDL_GetError();
        viewer_window_close(w);
        return nullptr;
    }
    SDL_SetTextureBlendMode(w->texture, SDL_BLENDMODE_NONE);
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(w->texture, nullptr, &pixels, &pitch) == 0) {
        for (int y = 0; y < height; ++y) SDL_memset(static_cast<uint8_t*>(pixels) + y * pitch, 0, width * 4);
        SDL_UnlockTexture(w->texture);
    }
    present(w);
    return w;
}

void viewer_window_set_title(ViewerWindow* w, const char* title) {
    SDL_SetWindowTitle(w->window, title);
}

void viewer_window_show(ViewerWindow* w, const uint8_t* bgra) {
    SDL_UpdateTexture(w->texture, nullptr, bgra, w->width * 4);
    present(w);
}

bool viewer_window_pump(ViewerWindow* w, uint32_t wait_ms) {
    SDL_Event event;
    bool redraw = false;
    int got = SDL_WaitEventTimeout(&event, static_cast<int>(wait_ms));
    while (got != 0) {
        if (event.type == SDL_QUIT) w->closed = true;
        if (event.type == SDL_WINDOWEVENT) {
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) w->closed = true;
            if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                redraw = true;
        }
        got = SDL_PollEvent(&event);
    }
    if (redraw && !w->closed) present(w);
    return !w->closed;
}

void viewer_window_close(ViewerWindow* w) {
    if (w == nullptr) return;
    if (w->texture != nullptr) SDL_DestroyTexture(w->texture);
    if (w->renderer != nullptr) SDL_DestroyRenderer(w->renderer);
    if (w->window != nullptr) SDL_DestroyWindow(w->window);
    delete w;
    SDL_Quit();
}
