// The runtime's reports on the one windowless browser: its life span, its loads and its
// paints. Every callback has the runtime's exact signature and calling convention, and drops
// the reference that each object argument (other than self) arrives with.
#pragma once

#include "browser/cef_capi.h"

int CEF_CALLBACK on_before_popup(cef_life_span_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                                 int popup_id, const cef_string_t* target_url,
                                 const cef_string_t* target_frame_name,
                                 cef_window_open_disposition_t target_disposition, int user_gesture,
                                 const cef_popup_features_t* popupFeatures, cef_window_info_t* windowInfo,
                                 cef_client_t** client, cef_browser_settings_t* settings,
                                 cef_dictionary_value_t** extra_info, int* no_javascript_access) noexcept;
void CEF_CALLBACK on_after_created(cef_life_span_handler_t* self, cef_browser_t* browser) noexcept;
void CEF_CALLBACK on_before_close(cef_life_span_handler_t* self, cef_browser_t* browser) noexcept;

void CEF_CALLBACK on_load_end(cef_load_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                              int httpStatusCode) noexcept;
void CEF_CALLBACK on_load_error(cef_load_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                                cef_errorcode_t errorCode, const cef_string_t* errorText,
                                const cef_string_t* failedUrl) noexcept;

void CEF_CALLBACK get_view_rect(cef_render_handler_t* self, cef_browser_t* browser,
                                cef_rect_t* rect) noexcept;
void CEF_CALLBACK on_paint(cef_render_handler_t* self, cef_browser_t* browser, cef_paint_element_type_t type,
                           size_t dirtyRectsCount, const cef_rect_t* dirtyRects, const void* buffer,
                           int width, int height) noexcept;

int CEF_CALLBACK on_console_message(cef_display_handler_t* self, cef_browser_t* browser,
                                    cef_log_severity_t level, const cef_string_t* message,
                                    const cef_string_t* source, int line) noexcept;

// The load rules on the block's state, apart from the runtime's objects.
int32_t state_after_load_end(int32_t state, int http_status);
