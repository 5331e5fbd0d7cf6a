// Conversions between the program's UTF-8 narrow strings and the platform's
// wide strings.
#pragma once

#include <string>
#include <string_view>

std::string Utf8FromWide(std::wstring_view text);
std::wstring WideFromUtf8(std::string_view text);
