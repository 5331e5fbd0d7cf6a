// The log file for support: every record reaches it, and it rotates at its
// size limit keeping a fixed number of files.
#include <gtest/gtest.h>

#include <spdlog/spdlog.h>

#include "platform/text_conv.h"
#include "platform/app_folders.h"
#include "platform/log_file.h"
#include "support/tempdir.h"

namespace {

// The log's line ending on this platform.
const std::string kEol = spdlog::details::os::default_eol;

// Attaches the file to the default logger for one test, then takes it away.
class LogFileTest : public testing::Test {
protected:
    void SetUp() override { sinks_ = spdlog::default_logger()->sinks(); }
    void TearDown() override { spdlog::default_logger()->sinks() = sinks_; }
    std::wstring Folder() const { return WideFromUtf8(dir_.path()); }
    std::string Read(const std::string &name) const { return dir_.read(name); }

    kt::TempCwd dir_;

private:
    std::vector<spdlog::sink_ptr> sinks_;
};

TEST_F(LogFileTest, EveryRecordReachesTheFileAtOnce)
{
    ASSERT_TRUE(AttachLogFile(Folder()));
    spdlog::info("opendevice {}", "\\\\.\\PhysicalDrive2");
    spdlog::error("update failed errorcdoe = {}", 7);
    // Read while the logger still holds the file: nothing waits in a buffer.
    const std::string text = Read("KelvoFWUpdate.log");
    EXPECT_NE(std::string::npos, text.find("[info] opendevice \\\\.\\PhysicalDrive2" + kEol));
    EXPECT_NE(std::string::npos, text.find("[error] update failed errorcdoe = 7" + kEol));
}

TEST_F(LogFileTest, RotatesAtTheLimitAndKeepsThreeFiles)
{
    ASSERT_TRUE(AttachLogFile(Folder(), 200, 3));
    for (int i = 0; i < 40; ++i)
        spdlog::info("record {:02}", i);
    const std::string newest = Read("KelvoFWUpdate.log");
    const std::string older = Read("KelvoFWUpdate.1.log");
    const std::string oldest = Read("KelvoFWUpdate.2.log");
    EXPECT_FALSE(dir_.exists("KelvoFWUpdate.3.log"));
    for (const std::string *file : {&newest, &older, &oldest}) {
        EXPECT_FALSE(file->empty());
        EXPECT_LE(file->size(), 200u);
    }
    EXPECT_NE(std::string::npos, newest.find("record 39" + kEol));
    EXPECT_EQ(std::string::npos, newest.find("record 00" + kEol));
    // Records run on from one file to the next without a gap.
    const size_t last_of_older = older.rfind("record ");
    ASSERT_NE(std::string::npos, last_of_older);
    const int n = std::stoi(older.substr(last_of_older + 7, 2));
    EXPECT_NE(std::string::npos, newest.find("record " + std::string(n + 1 < 10 ? "0" : "") +
                                             std::to_string(n + 1) + kEol));
}

TEST_F(LogFileTest, AFolderThatCannotBeWrittenLeavesTheConsoleLogAlone)
{
    const size_t sinks = spdlog::default_logger()->sinks().size();
    EXPECT_FALSE(AttachLogFile(Folder() + L"\\missing\\deeper"));
    EXPECT_FALSE(AttachLogFile(L""));
    EXPECT_EQ(sinks, spdlog::default_logger()->sinks().size());
    spdlog::info("still logged");
}

TEST(ProgramDataFolder, UnderLocalApplicationData)
{
    kt::TempCwd dir;
    wchar_t saved[MAX_PATH + 1] = {};
    const DWORD had = GetEnvironmentVariableW(L"LOCALAPPDATA", saved, MAX_PATH + 1);
    const std::wstring base = WideFromUtf8(dir.path()) + L"\\Local";
    SetEnvironmentVariableW(L"LOCALAPPDATA", base.c_str());
    const std::wstring folder = ProgramDataFolder();
    SetEnvironmentVariableW(L"LOCALAPPDATA", had ? saved : nullptr);
    EXPECT_EQ(base + L"\\Kelvo\\FWUpdate", folder);
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(folder.c_str()));
}

}  // namespace
