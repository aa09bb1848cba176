// The viewer's window on Windows, with plain Win32 and GDI.
//  - one resizable window whose client area opens at the picture's size
//  - the picture keeps its aspect, black bars fill the rest; pixel for pixel at the opened size
//  - the window keeps its own copy of the last picture (one buffer, made at open) and paints it
//    on WM_PAINT, so moving, covering and resizing redraw it
//  - titles are UTF-8, turned into UTF-16 for the window
//  - closing the window ends the viewer
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstring>
#include <vector>

#include "viewer_window.h"

struct ViewerWindow {
    HWND hwnd = nullptr;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> picture;
    BITMAPINFO info = {};
    bool closed = false;
};

namespace {

const wchar_t TV_VIEWER_CLASS[] = L"MirqTvViewerWindow";

std::wstring widen(const char* utf8) {
    const int count = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    if (count <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(count), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide.data(), count);
    wide.resize(static_cast<size_t>(count - 1));
    return wide;
}

void paint(ViewerWindow* w, HDC dc) {
    RECT client;
    GetClientRect(w->hwnd, &client);
    const int cw = client.right - client.left;
    const int ch = client.bottom - client.top;
    // The largest rectangle of the picture's aspect that fits, centred.
    int dw = cw;
    int dh = cw * w->height / w->width;
    if (dh > ch) {
        dh = ch;
        dw = ch * w->width / w->height;
    }
    const int dx = (cw - dw) / 2;
    const int dy = (ch - dh) / 2;
    HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    const RECT bars[] = {
        {0, 0, cw, dy}, {0, dy + dh, cw, ch}, {0, dy, dx, dy + dh}, {dx + dw, dy, cw, dy + dh}};
    for (const RECT& bar : bars)
        if (bar.right > bar.left && bar.bottom > bar.top) FillRect(dc, &bar, black);
    SetStretchBltMode(dc, COLORONCOLOR);
    StretchDIBits(dc, dx, dy, dw, dh, 0, 0, w->width, w->height, w->picture.data(), &w->info, DIB_RGB_COLORS,
                  SRCCOPY);
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* w = reinterpret_cast<ViewerWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (message) {
        case WM_NCCREATE: {
            auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
            break;
        }
        case WM_ERASEBKGND:
            return 1;  // WM_PAINT covers every pixel
        case WM_PAINT:
            if (w != nullptr) {
                PAINTSTRUCT ps;
                HDC dc = BeginPaint(hwnd, &ps);
                paint(w, dc);
                EndPaint(hwnd, &ps);
                return 0;
            }
            break;
        case WM_SIZE:
            InvalidateRect(hwnd, nullptr, FALSE);
            return 0;
        case WM_CLOSE:
            if (w != nullptr) w->closed = true;
            return 0;  // the viewer closes the window itself, after it has stopped its host
        default:
            break;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

ViewerWindow* viewer_window_open(const char* title, int width, int height, std::string& error) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.lpszClassName = TV_VIEWER_CLASS;
    if (RegisterClassExW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        error = "cannot register the window class (error " + std::to_string(GetLastError()) + ")";
        return nullptr;
    }
    auto* w = new ViewerWindow;
    w->width = width;
    w->height = height;
    w->picture.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
    w->info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    w->info.bmiHeader.biWidth = width;
    w->info.bmiHeader.biHeight = -height;  // top row first
    w->info.bmiHeader.biPlanes = 1;
    w->info.bmiHeader.biBitCount = 32;
    w->info.bmiHeader.biCompression = BI_RGB;

    const DWORD style = WS_OVERLAPPEDWINDOW;
    RECT frame = {0, 0, width, height};
    AdjustWindowRect(&frame, style, FALSE);
    w->hwnd =
        CreateWindowExW(0, TV_VIEWER_CLASS, widen(title).c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                        frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, instance, w);
    if (w->hwnd == nullptr) {
        const DWORD failure = GetLastError();
        // What Wine says when the prefix's session has no display: its desktop took the
        // display (none) of the program that started the session.
        if (failure == ERROR_INVALID_WINDOW_HANDLE)
            error =
                "no display (cannot open the window, error 1400): under Wine, the prefix's session was "
                "started without a display; end it (WINEPREFIX=<prefix> wineserver -k) and start the "
                "viewer again with DISPLAY set, or use scripts/play.sh --win32 tv-viewer";
        else
            error = "cannot open the window (error " + std::to_string(failure) + ")";
        delete w;
        return nullptr;
    }
    ShowWindow(w->hwnd, SW_SHOWNORMAL);
    UpdateWindow(w->hwnd);
    return w;
}

void viewer_window_set_title(ViewerWindow* w, const char* title) {
    SetWindowTextW(w->hwnd, widen(title).c_str());
}

void viewer_window_show(ViewerWindow* w, const uint8_t* bgra) {
    std::memcpy(w->picture.data(), bgra, w->picture.size());
    InvalidateRect(w->hwnd, nullptr, FALSE);
    UpdateWindow(w->hwnd);
}

bool viewer_window_pump(ViewerWindow* w, uint32_t wait_ms) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, wait_ms, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) w->closed = true;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return !w->closed;
}

void viewer_window_close(ViewerWindow* w) {
    if (w == nullptr) return;
    if (w->hwnd != nullptr) DestroyWindow(w->hwnd);
    delete w;
}
