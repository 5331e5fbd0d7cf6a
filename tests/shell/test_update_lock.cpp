// The program's window while an update writes to drives: File -> Exit,
// closing the window and its system command are refused with a box, the end
// of the session is refused; all of it is accepted again once the update's
// session has ended, and the status bar shows its usual text.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include "shell_fixture.h"
#include "update/progress_texts.h"
#include "window/status_progress.h"
#include "window/window_frontend.h"
#include "window/window_hold.h"

namespace {

using st::MainWindowTest;

struct Interruption {
    const char *what;
    UINT message;
    WPARAM wparam;
};

const Interruption kInterruptions[] = {
    {"File -> Exit", WM_COMMAND, MAKEWPARAM(kCmdExit, 0)},
    {"closing the window", WM_CLOSE, 0},
    {"Alt+F4 / the window menu's Close", WM_SYSCOMMAND, SC_CLOSE},
};

struct BlockCall {
    bool create;
    HWND window;
    std::wstring reason;
};
std::vector<BlockCall> g_block_calls;
BOOL WINAPI RecordBlock(HWND window, LPCWSTR reason)
{
    g_block_calls.push_back({true, window, reason ? reason : L""});
    return TRUE;
}
BOOL WINAPI RecordUnblock(HWND window)
{
    g_block_calls.push_back({false, window, L""});
    return TRUE;
}

std::wstring StatusText()
{
    const size_t length = LOWORD(SendMessageW(g_hStatusBar, SB_GETTEXTLENGTHW, 0, 0));
    std::wstring text(length + 1, L'\0');
    SendMessageW(g_hStatusBar, SB_GETTEXTW, 0, reinterpret_cast<LPARAM>(text.data()));
    text.resize(length);
    return text;
}

class UpdateLock : public MainWindowTest {
protected:
    UpdateLock() : saved_(app_sys), table_(*app_sys)
    {
        g_block_calls.clear();
        table_.ShutdownBlockReasonCreate = RecordBlock;
        table_.ShutdownBlockReasonDestroy = RecordUnblock;
        app_sys = &table_;
    }
    ~UpdateLock() override
    {
        StopDeviceRefresh();   // no refresh may still call through this table
        app_sys = saved_;
    }

private:
    const AppSysOps *saved_;
    AppSysOps table_;
};

TEST_F(UpdateLock, RefusedDuringTheSessionAcceptedAfter)
{
    struct Language {
        LANGID id;
        const wchar_t *refusal;
    };
    const Language languages[] = {
        {st::kEnglish,
         L"A firmware update is in progress. Closing the program now could damage the drive. "
         L"Please wait until the update has finished."},
        {st::kChinese, L"固件升级正在进行中，现在关闭程序可能损坏设备。请等待升级完成。"},
    };
    add_kelvo(1, "SN-A");
    for (const Language &lang : languages) {
        SCOPED_TRACE(lang.id);
        build(lang.id);
        const HDEVNOTIFY registered = g_hDevNotify;
        ASSERT_NE(nullptr, registered);
        g_block_calls.clear();
        {
            WindowFrontEnd front_end(g_hMainWnd);
            FlashSession session(front_end, lang.id);
            ASSERT_TRUE(FlashInProgress());
            SetWindowTextW(g_hStatusBar, L"progress");   // what a download would show
            for (const Interruption &i : kInterruptions) {
                SCOPED_TRACE(i.what);
                ut::LogCapture log;
                const st::MessageBoxSeen seen = st::answer_message_box(
                    IDOK, [&] { SendMessageW(g_hMainWnd, i.message, i.wparam, 0); });
                EXPECT_TRUE(seen.shown);
                EXPECT_EQ(L"KelvoFWUpdate", seen.caption);
                EXPECT_EQ(lang.refusal, seen.text);
                EXPECT_EQ(g_hMainWnd, seen.owner);
                EXPECT_TRUE(IsWindow(g_hMainWnd));
                EXPECT_EQ(std::nullopt, drain_messages());   // no quit message
                EXPECT_FALSE(log.has(spdlog::level::info, "QuitApp()"));
                EXPECT_EQ(registered, g_hDevNotify);
            }
            EXPECT_EQ(FALSE, SendMessageW(g_hMainWnd, WM_QUERYENDSESSION, 0, 0));
            EXPECT_EQ(FALSE, SendMessageW(g_hMainWnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF));
        }
        drain_messages();   // the usual text the session's end posted
        // The session set the reason on the window and cleared it again.
        ASSERT_EQ(2u, g_block_calls.size());
        EXPECT_TRUE(g_block_calls[0].create);
        EXPECT_EQ(g_hMainWnd, g_block_calls[0].window);
        EXPECT_EQ(ShutdownBlockText(lang.id), g_block_calls[0].reason);
        EXPECT_FALSE(g_block_calls[1].create);
        EXPECT_EQ(g_hMainWnd, g_block_calls[1].window);
        EXPECT_EQ(kStatusText.pick(lang.id == st::kChinese), StatusText());
        EXPECT_EQ(0u, host_.execution_state());

        // Afterwards: the session may end, Exit quits, closing destroys.
        EXPECT_EQ(TRUE, SendMessageW(g_hMainWnd, WM_QUERYENDSESSION, 0, 0));
        command(kCmdExit);
        EXPECT_EQ(std::optional<int>(0), drain_messages());
        SendMessageW(g_hMainWnd, WM_CLOSE, 0, 0);
        EXPECT_FALSE(IsWindow(g_hMainWnd));
        drain_messages();
        destroy();
    }
}

// A request to end that reaches the window once the run shows its result box
// (it crossed the box's closing, or came from a script) is neither refused
// with a box nobody asked for nor dropped: the program ends as soon as the run
// has ended. Before the result box, the same request is refused.
TEST_F(UpdateLock, EndingRequestedWhileTheResultShowsIsDoneWhenTheRunEnds)
{
    for (const Interruption &i : kInterruptions) {
        SCOPED_TRACE(i.what);
        build();
        {
            UpdateRunScope run;
            const st::MessageBoxSeen before = st::answer_message_box(
                IDOK, [&] { SendMessageW(g_hMainWnd, i.message, i.wparam, 0); });
            EXPECT_TRUE(before.shown) << "refused before the result box";
            EXPECT_TRUE(IsWindow(g_hMainWnd));

            run.ShowsResult();
            const st::MessageBoxSeen kept = st::answer_message_box(IDOK, [&] {
                SendMessageW(g_hMainWnd, i.message, i.wparam, 0);
                SendMessageW(g_hMainWnd, i.message, i.wparam, 0);   // asked twice: done once
            });
            EXPECT_FALSE(kept.shown) << kept.text;
            EXPECT_TRUE(IsWindow(g_hMainWnd));
            EXPECT_EQ(std::nullopt, drain_messages());
            EXPECT_EQ(FALSE, SendMessageW(g_hMainWnd, WM_QUERYENDSESSION, 0, 0));

            run.Conclude();
        }
        EXPECT_EQ(std::optional<int>(0), drain_messages()) << "the program ends";
        destroy();
    }
}

// A run that ends without a request to end leaves nothing kept for the next.
TEST_F(UpdateLock, NothingIsKeptForALaterRun)
{
    build();
    {
        UpdateRunScope run;
        run.ShowsResult();
    }
    EXPECT_EQ(std::nullopt, drain_messages());
    EXPECT_TRUE(IsWindow(g_hMainWnd));
    {
        UpdateRunScope next;
        const st::MessageBoxSeen seen = st::answer_message_box(
            IDOK, [&] { SendMessageW(g_hMainWnd, WM_COMMAND, MAKEWPARAM(kCmdExit, 0), 0); });
        EXPECT_TRUE(seen.shown);
    }
    EXPECT_EQ(std::nullopt, drain_messages());
    EXPECT_TRUE(IsWindow(g_hMainWnd));
}

// Without an update nothing is refused and no box appears.
TEST_F(UpdateLock, NothingIsRefusedWithoutAnUpdate)
{
    build();
    EXPECT_FALSE(FlashInProgress());
    EXPECT_EQ(TRUE, SendMessageW(g_hMainWnd, WM_QUERYENDSESSION, 0, 0));
    const st::MessageBoxSeen seen =
        st::answer_message_box(IDOK, [] { SendMessageW(g_hMainWnd, WM_SYSCOMMAND, SC_CLOSE, 0); });
    EXPECT_FALSE(seen.shown);
    EXPECT_FALSE(IsWindow(g_hMainWnd));
    EXPECT_EQ(std::optional<int>(0), drain_messages());
    EXPECT_TRUE(g_block_calls.empty());
}

// The session's private message carries the language only; the window's
// thread builds the reason itself. Posted here, as nothing in it may point
// into the sender's memory.
TEST_F(UpdateLock, ShutdownBlockReasonIsBuiltFromTheLanguageOnTheWindowsThread)
{
    const struct {
        LPARAM language;
        const wchar_t *reason;
    } cases[] = {
        {2052, L"固件升级正在进行中，升级完成前请勿关机。"},
        {1033, L"A firmware update is in progress. Do not shut down until it has finished."},
        {1028, L"A firmware update is in progress. Do not shut down until it has finished."},
    };
    build();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.language);
        g_block_calls.clear();
        ASSERT_TRUE(PostMessageW(g_hMainWnd, kMsgShutdownBlock, 1, c.language));
        drain_messages();
        ASSERT_EQ(1u, g_block_calls.size());
        EXPECT_TRUE(g_block_calls[0].create);
        EXPECT_EQ(g_hMainWnd, g_block_calls[0].window);
        EXPECT_EQ(c.reason, g_block_calls[0].reason);
        SendMessageW(g_hMainWnd, kMsgShutdownBlock, 0, 0);
        ASSERT_EQ(2u, g_block_calls.size());
        EXPECT_FALSE(g_block_calls[1].create);
    }
    destroy();
}

}  // namespace
