// UTF-8 / UTF-16 conversion shared by the platform files, the command line and the tools.
// Portable code: no OS headers. Unpaired surrogates and malformed bytes become U+FFFD, as
// the Windows converters do without their strict flag.
#pragma once

#include <string>
#include <string_view>

std::string utf16_to_utf8(std::u16string_view text);
std::u16string utf8_to_utf16(std::string_view text);
