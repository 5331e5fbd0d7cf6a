/*
 * Keeps the GBK forms of the log's Chinese texts, writes flushed lines to the standard streams,
 * reads the operating-system version and logs the first records of a run. Each text accessor
 * converts its wide literal on its first call only and then hands back the same string.
 * ReadWindowsVersion's result is what LogStartup expects.
 */
#include "platform/app_log.h"

#include <windows.h>

#include <cstdio>

#include "platform/text_conv.h"

namespace gbk {
const std::string &ResourceNotFound()
{
    // A function-local static is built once, on first use, with thread-safe initialisation, so
    // callers may keep the returned reference for the whole run.
    static const std::string s = GbkFromWide(L"找不到资源，错误代码: ");
    return s;
}
const std::string &FileSavedTo()
{
    static const std::string s = GbkFromWide(L"文件已成功保存至: ");
    return s;
}
const std::string &CannotCreateFile()
{
    static const std::string s = GbkFromWide(L"无法创建文件");
    return s;
}
const std::string &CannotParseResource()
{
    static const std::string s = GbkFromWide(L"无法解析资源中的数据");
    return s;
}
const std::string &LoadResourceFailed()
{
    static const std::string s = GbkFromWide(L"加载资源失败");
    return s;
}
const std::string &ResourceIdNotFound()
{
    static const std::string s = GbkFromWide(L"无法找到资源 ID");
    return s;
}
const std::string &InvalidBinFile()
{
    static const std::string s = GbkFromWide(L"无效的bin文件");
    return s;
}
}  // namespace gbk

static void write_line(FILE *stream, std::string_view bytes)
{
    fwrite(bytes.data(), 1, bytes.size(), stream);
    fputc('\n', stream);
    // Flushed after every line so each one reaches a file or pipe at once, in order with the other
    // stream.
    fflush(stream);
}

void ConsoleOutLine(std::string_view bytes)
{
    write_line(stdout, bytes);
}

void ConsoleErrLine(std::string_view bytes)
{
    write_line(stderr, bytes);
}

WindowsVersion ReadWindowsVersion()
{
    WindowsVersion v;
    using RtlGetVersionFn = LONG(WINAPI *)(OSVERSIONINFOEXW *);
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll)
        return v;
    auto fn = reinterpret_cast<RtlGetVersionFn>(
        reinterpret_cast<void *>(GetProcAddress(ntdll, "RtlGetVersion")));
    if (!fn)
        return v;
    static_assert(sizeof(OSVERSIONINFOEXW) == 284, "extended version record");
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof info;
    // RtlGetVersion returns an NTSTATUS where 0 is success; on any other result the fields stay 0.
    if (fn(&info) == 0) {
        v.major = info.dwMajorVersion;
        v.minor = info.dwMinorVersion;
        v.build = info.dwBuildNumber;
    }
    return v;
}

void LogStartup(const WindowsVersion &version)
{
    printf("Windows version: %lu.%lu (Build %lu)\n", version.major, version.minor, version.build);
    fflush(stdout);
    spdlog::info("program start...");
    spdlog::info("Windows version: {0}.{1} (Build {2})\n", version.major, version.minor,
                 version.build);
}
