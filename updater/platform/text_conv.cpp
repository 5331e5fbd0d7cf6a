/*
 * Converts between UTF-16 and UTF-8 or code page 936 with the Windows conversion calls.
 */
#include "platform/text_conv.h"

#include <windows.h>

std::string Utf8FromWide(std::wstring_view text)
{
    // Empty input returns at once, since a zero length makes the conversion call fail.
    if (text.empty())
        return {};
    // The first call, with no buffer, returns the needed byte count. The second fills a string of
    // exactly that size; no terminator is counted, because the length is passed explicitly.
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr,
                                nullptr);
    if (n <= 0)
        return {};
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring WideFromUtf8(std::string_view text)
{
    if (text.empty())
        return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring out(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n);
    return out;
}

std::string GbkFromWide(std::wstring_view text)
{
    if (text.empty())
        return {};
    int n = WideCharToMultiByte(936, 0, text.data(), int(text.size()), nullptr, 0, nullptr,
                                nullptr);
    if (n <= 0)
        return {};
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(936, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}
