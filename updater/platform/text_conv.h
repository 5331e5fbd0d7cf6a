// Conversions between the program's UTF-8 narrow strings, the platform's
// wide strings and the GBK bytes of the Chinese log and console lines.
#pragma once

#include <string>
#include <string_view>

std::string Utf8FromWide(std::wstring_view text);
std::wstring WideFromUtf8(std::string_view text);

// Wide text in code page 936 (GBK); characters outside it become '?'.
std::string GbkFromWide(std::wstring_view text);
