// The application log: spdlog's default logger as delivered, the start-up
// records, and the Chinese texts as GBK bytes.
#include <gtest/gtest.h>

#include <spdlog/sinks/wincolor_sink.h>

#include "platform/app_log.h"
#include "support/capture.h"
#include "updater_fixture.h"

namespace {

TEST(AppLog, DefaultLoggerIsTheColourConsoleOnStandardOutputAtInfo)
{
    auto logger = spdlog::default_logger();
    ASSERT_NE(nullptr, logger);
    EXPECT_EQ("", logger->name());
    EXPECT_EQ(spdlog::level::info, logger->level());
    ASSERT_EQ(1u, logger->sinks().size());
    EXPECT_NE(nullptr,
              std::dynamic_pointer_cast<spdlog::sinks::wincolor_stdout_sink_mt>(logger->sinks()[0]));
}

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

TEST(AppLog, GbkRecordPassesThroughUnchanged)
{
    ut::LogCapture log;
    spdlog::info(gbk::InvalidBinFile());
    ASSERT_EQ(1u, log.records().size());
    EXPECT_EQ(spdlog::level::info, log.records()[0].level);
    EXPECT_EQ(gbk::InvalidBinFile(), log.records()[0].text);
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
    // The record's own newline and the sink's end of line leave an empty line.
    const std::string &formatted = log.records()[1].formatted;
    std::string tail = std::string("(Build 19045)\n") + spdlog::details::os::default_eol;
    ASSERT_GE(formatted.size(), tail.size());
    EXPECT_EQ(tail, formatted.substr(formatted.size() - tail.size()));
    // Default pattern: "[date time.ms] [info] message".
    EXPECT_EQ('[', formatted[0]);
    EXPECT_NE(std::string::npos, formatted.find("] [info] Windows version: 10.0"));
}

TEST(AppLog, WindowsVersionComesFromNtdll)
{
    using RtlGetVersionFn = LONG(WINAPI *)(OSVERSIONINFOEXW *);
    auto fn = reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    ASSERT_NE(nullptr, fn);
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof info;
    ASSERT_EQ(0, fn(&info));

    WindowsVersion v = ReadWindowsVersion();
    EXPECT_EQ(info.dwMajorVersion, v.major);
    EXPECT_EQ(info.dwMinorVersion, v.minor);
    EXPECT_EQ(info.dwBuildNumber, v.build);
    EXPECT_NE(0u, v.major);
}

}  // namespace
