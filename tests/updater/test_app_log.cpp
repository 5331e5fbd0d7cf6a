// The application log: the start-up records, the Windows version, and the
// Chinese texts as GBK bytes. (That records reach standard output as
// "[time] [info] text" lines is checked on the built program: ProgramRun.)
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "platform/app_log.h"
#include "support/capture.h"
#include "updater_fixture.h"

namespace {

// Expected bytes from `iconv -f UTF-8 -t GBK`.
struct GbkCase {
    const std::string &(*text)();
    const char *bytes;
};

TEST(AppLog, ChineseTextsAreGbkBytes)
{
    const GbkCase cases[] = {
        {gbk::ResourceNotFound,
         "\xd5\xd2\xb2\xbb\xb5\xbd\xd7\xca\xd4\xb4\xa3\xac\xb4\xed\xce\xf3\xb4\xfa\xc2\xeb: "},
        {gbk::FileSavedTo, "\xce\xc4\xbc\xfe\xd2\xd1\xb3\xc9\xb9\xa6\xb1\xa3\xb4\xe6\xd6\xc1: "},
        {gbk::CannotCreateFile, "\xce\xde\xb7\xa8\xb4\xb4\xbd\xa8\xce\xc4\xbc\xfe"},
        {gbk::CannotParseResource,
         "\xce\xde\xb7\xa8\xbd\xe2\xce\xf6\xd7\xca\xd4\xb4\xd6\xd0\xb5\xc4\xca\xfd\xbe\xdd"},
        {gbk::LoadResourceFailed, "\xbc\xd3\xd4\xd8\xd7\xca\xd4\xb4\xca\xa7\xb0\xdc"},
        {gbk::ResourceIdNotFound, "\xce\xde\xb7\xa8\xd5\xd2\xb5\xbd\xd7\xca\xd4\xb4 ID"},
        {gbk::InvalidBinFile, "\xce\xde\xd0\xa7\xb5\xc4" "bin" "\xce\xc4\xbc\xfe"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(std::string(c.bytes), c.text());
}

TEST(AppLog, StartupRecordsAndVersionLine)
{
    ut::LogCapture log;
    kt::CaptureStream out(1);
    LogStartup(WindowsVersion{10, 0, 19045});
    std::string printed = out.finish();

    EXPECT_EQ("Windows version: 10.0 (Build 19045)\n", printed);
    ASSERT_EQ(2u, log.records().size());
    EXPECT_EQ(spdlog::level::info, log.records()[0].level);
    EXPECT_EQ("program start...", log.records()[0].text);
    EXPECT_EQ(spdlog::level::info, log.records()[1].level);
    EXPECT_EQ("Windows version: 10.0 (Build 19045)\n", log.records()[1].text);
}

// The version the system reports, read from where the system also records it
// (the registry's CurrentVersion key), not through the call the program makes.
TEST(AppLog, WindowsVersionIsTheSystemsOwn)
{
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                                           L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0,
                                           KEY_READ, &key));
    DWORD major = 0, minor = 0, size = sizeof(DWORD);
    wchar_t build[32] = {};
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, L"CurrentMajorVersionNumber", nullptr, nullptr,
                                              reinterpret_cast<BYTE *>(&major), &size));
    size = sizeof(DWORD);
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, L"CurrentMinorVersionNumber", nullptr, nullptr,
                                              reinterpret_cast<BYTE *>(&minor), &size));
    size = sizeof build - sizeof(wchar_t);
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, L"CurrentBuildNumber", nullptr, nullptr,
                                              reinterpret_cast<BYTE *>(build), &size));
    RegCloseKey(key);

    const WindowsVersion v = ReadWindowsVersion();
    EXPECT_EQ(major, v.major);
    EXPECT_EQ(minor, v.minor);
    EXPECT_EQ(std::wstring(build), std::to_wstring(v.build));
    EXPECT_NE(0u, v.major);
}

}  // namespace
