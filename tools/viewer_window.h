// The viewer's window: one small file per platform behind these plain functions
// (viewer_window_sdl.cpp on Linux, viewer_window_win32.cpp on Windows).
#pragma once

#include <cstdint>
#include <string>

struct ViewerWindow;

// Opens a window whose drawing area is `width` x `height` pixels, titled `title` (UTF-8), black
// until the first picture. Null with `error` when there is no display or the window cannot be
// made.
ViewerWindow* viewer_window_open(const char* title, int width, int height, std::string& error);

void viewer_window_set_title(ViewerWindow* window, const char* title);

// Shows a BGRA picture of the window's opened size (top row first). Alpha is ignored: the
// frame is shown opaque, as the game would show it on a screen.
void viewer_window_show(ViewerWindow* window, const uint8_t* bgra);

// Handles the window's events, waiting at most `wait_ms` for the first. False once the person
// has closed the window.
bool viewer_window_pump(ViewerWindow* window, uint32_t wait_ms);

void viewer_window_close(ViewerWindow* window);
