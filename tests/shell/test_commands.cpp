// The window's commands: refresh, exit and closing, CopyInfo to the
// clipboard, and the dispatch of the two update commands to their handlers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "window/copy_info.h"
#include "driver/driver.h"

#include "shell_fixture.h"

namespace {

using st::MainWindowTest;

// The clipboard's Unicode text, or nothing when there is none.
std::optional<std::wstring> clipboard_text()
{
    for (int attempt = 0; attempt < 50 && !OpenClipboard(nullptr); ++attempt)
        Sleep(10);   // another process may hold it for a moment
    std::optional<std::wstring> text;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (auto *chars = static_cast<const wchar_t *>(GlobalLock(data))) {
            text = chars;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

void put_clipboard_marker()
{
    ASSERT_TRUE(PutClipboardText(nullptr, L"marker"));
}

TEST_F(MainWindowTest, RefreshCommandRebuildsTheList)
{
    add_kelvo(1, "SN-A");
    build();
    ASSERT_EQ(1, rows());
    add_kelvo(2, "SN-B", "VD430");
    command(kCmdRefresh);
    ASSERT_EQ(2, rows());
    EXPECT_EQ(L"\\\\.\\PhysicalDrive1", cell(0, 1));
    EXPECT_EQ(L"\\\\.\\PhysicalDrive2", cell(1, 1));
    EXPECT_TRUE(IsWindowEnabled(g_hUpdateButton));

    host_.set_present(0, false);
    host_.set_present(1, false);
    command(kCmdRefresh);
    EXPECT_EQ(0, rows());
    EXPECT_FALSE(IsWindowEnabled(g_hUpdateButton));
}

TEST_F(MainWindowTest, ExitPostsQuitWithCodeZeroAndKeepsTheWindow)
{
    build();
    ASSERT_NE(nullptr, g_hDevNotify);
    ut::LogCapture log;
    command(kCmdExit);
    EXPECT_TRUE(log.has(spdlog::level::info, "QuitApp()"));
    EXPECT_EQ(nullptr, g_hDevNotify);
    EXPECT_EQ(std::optional<int>(0), drain_messages());
    EXPECT_TRUE(IsWindow(g_hMainWnd));
}

TEST_F(MainWindowTest, ClosingTheWindowDestroysItAndQuitsWithCodeZero)
{
    build();
    ut::LogCapture log;
    SendMessageW(g_hMainWnd, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(g_hMainWnd));
    EXPECT_TRUE(log.has(spdlog::level::info, "QuitApp()"));
    EXPECT_EQ(nullptr, g_hDevNotify);
    EXPECT_EQ(std::optional<int>(0), drain_messages());
    g_hMainWnd = nullptr;
}

TEST(CopyInfoText, FiveChineseLabelLinesAndABlankLinePerRow)
{
    const std::vector<DeviceRowText> rows = {
        {L"A", L"\\\\.\\PhysicalDrive1", L"1.00 GB", L"V1", L"E:\\"},
        {L"", L"", L"", L"", L""},
    };
    EXPECT_EQ(L"名称 : A\n物理盘符 : \\\\.\\PhysicalDrive1\n大小 : 1.00 GB\n固件版本 : V1\n"
              L"挂载目录 : E:\\\n\n"
              L"名称 : \n物理盘符 : \n大小 : \n固件版本 : \n挂载目录 : \n\n",
              CopyInfoText(rows));
    EXPECT_EQ(L"", CopyInfoText({}));
}

// All clipboard cases in one test: the clipboard is one per desktop.
TEST_F(MainWindowTest, CopyInfoPutsTheSelectedRowsOnTheClipboard)
{
    // The end-to-end tests use the clipboard too, in the same Wine session.
    const kd::SessionLock clipboard(kd::kClipboardLock);
    add_kelvo(1, "SN-A");
    add_kelvo(2, "SN-B", "VD430", "V2.0.7");
    add_kelvo(3, "SN-C");
    host_.disk(2).friendly_name = std::wstring(200, L'x');   // longer than a cell buffer
    sim::HostVolume volume;
    volume.letter = L'E';
    volume.disk_number = 2;
    host_.add_volume(volume);
    build(st::kEnglish);   // the labels are Chinese in every UI language
    ASSERT_EQ(3, rows());

    const std::wstring row1 = L"名称 : Kelvo VD410 USB Device\n物理盘符 : \\\\.\\PhysicalDrive1\n"
                              L"大小 : 931.51 GB\n固件版本 : V1.5.3\n挂载目录 : \n\n";
    const std::wstring row2 = L"名称 : Kelvo VD410 USB Device\n物理盘符 : \\\\.\\PhysicalDrive2\n"
                              L"大小 : 931.51 GB\n固件版本 : V2.0.7\n挂载目录 : E:\\\n\n";
    const std::wstring row3 = L"名称 : " + std::wstring(127, L'x') +
                              L"\n物理盘符 : \\\\.\\PhysicalDrive3\n"
                              L"大小 : 931.51 GB\n固件版本 : V1.5.3\n挂载目录 : \n\n";
    struct Case {
        std::initializer_list<int> selected;
        std::wstring expected;
    };
    const Case cases[] = {
        {{0, 1}, row1 + row2},
        {{2, 0}, row1 + row3},   // list order, whatever the order of selection
        {{}, L""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::vector<int>(c.selected)));
        put_clipboard_marker();
        select_rows(c.selected);
        command(kCmdCopyInfo);
        const auto text = clipboard_text();
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(c.expected, *text);
        EXPECT_EQ(std::wstring::npos, text->find(L'\r'));
    }

    // Two rows: ten label lines and two blank lines.
    select_rows({0, 1});
    command(kCmdCopyInfo);
    const std::wstring text = clipboard_text().value_or(L"");
    int labels = 0, blanks = 0;
    size_t start = 0;
    for (size_t end; (end = text.find(L'\n', start)) != std::wstring::npos; start = end + 1) {
        const std::wstring line = text.substr(start, end - start);
        (line.empty() ? blanks : labels) += 1;
    }
    EXPECT_EQ(10, labels);
    EXPECT_EQ(2, blanks);
    EXPECT_EQ(text.size(), start);   // nothing after the last line feed
}

// The two update commands reach their own handlers: each asks its own
// question, and Cancel ends it there.
TEST_F(MainWindowTest, UpdateCommandsGoToTheirHandlers)
{
    add_kelvo(1, "SN-A");
    build();
    select_rows({0});
    struct Case {
        int id;
        const char *record;
        const wchar_t *question;
    };
    const Case cases[] = {
        {kCmdUpdate, "FWDownload_Auto",
         L"Please back up your data before upgrading. Are you sure to update firmware?"},
        {kCmdFwDownload, "FWDownload", L"Please back up your data before upgrading. Are you sure?"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        ut::LogCapture log;
        const auto seen = st::answer_message_box(IDCANCEL, [&] { command(c.id); });
        ASSERT_TRUE(seen.shown);
        EXPECT_EQ(L"Tip", seen.caption);
        EXPECT_EQ(c.question, seen.text);
        EXPECT_EQ(g_hMainWnd, seen.owner);
        EXPECT_TRUE(log.has(spdlog::level::info, c.record));
        EXPECT_TRUE(IsWindowEnabled(g_hMainWnd));
    }
}

TEST_F(MainWindowTest, UnknownCommandsAndNotificationCodesAreIgnoredOrRouted)
{
    add_kelvo(1, "SN-A");
    build();
    host_.clear_records();
    command(4711);
    EXPECT_EQ(0u, host_.count("SetupDiGetClassDevsW"));
    // Only the low word counts: a notification code in the high word does
    // not change the command.
    SendMessageW(g_hMainWnd, WM_COMMAND, MAKEWPARAM(kCmdRefresh, 1), 0);
    wait_for_list();
    EXPECT_EQ(1u, host_.count("SetupDiGetClassDevsW"));
    EXPECT_EQ(1, rows());
}

}  // namespace
