// What the taskbar button shows for a drive's progress within its run, and
// the status-bar line that confirms the drives back after an update; pure,
// fed directly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "updater/update/replug_watch.h"
#include "updater/update/taskbar_progress.h"

namespace {

struct TaskbarCase {
    FlashProgress progress;
    bool failed;
    TBPFLAG state;
    ULONGLONG completed, total;
};

// Each case feeds one FlashProgress to TaskbarValueFor and checks the state and the
// completed/total pair the taskbar button gets.
TEST(TaskbarProgress, WritingPercentAcrossTheRunAndErrorAfterAFailure)
{
    using P = FlashPhase;
    // Each drive of a run owns 100 units of the bar, so total is count times 100 and completed is
    // (position - 1) times 100 plus the drive's percent. For position 2 of 3 writing at 50, that
    // is 100 + 50 = 150 of 300. Verifying counts the drive's whole share as done. After a failure
    // the same arithmetic gives 210 of 300, only the state turns to TBPF_ERROR. Position 5 of 3 at
    // 140 percent is held to 300 of 300, and a count of 0 is read as a single drive, giving 20 of
    // 100.
    const TaskbarCase cases[] = {
        {{4, 1, 1, P::Authorizing, 0}, false, TBPF_NORMAL, 0, 100},
        {{4, 1, 1, P::Writing, 37}, false, TBPF_NORMAL, 37, 100},
        {{4, 1, 1, P::Verifying, 0}, false, TBPF_NORMAL, 100, 100},
        // Second of three drives: the first one's share is done.
        {{2, 2, 3, P::Authorizing, 0}, false, TBPF_NORMAL, 100, 300},
        {{2, 2, 3, P::Writing, 50}, false, TBPF_NORMAL, 150, 300},
        {{2, 3, 3, P::Writing, 99}, false, TBPF_NORMAL, 299, 300},
        {{2, 3, 3, P::Verifying, 0}, false, TBPF_NORMAL, 300, 300},
        // A drive of the run has failed: the rest is shown in red.
        {{2, 3, 3, P::Writing, 10}, true, TBPF_ERROR, 210, 300},
        // Out-of-range input stays within the bar.
        {{2, 5, 3, P::Writing, 140}, false, TBPF_NORMAL, 300, 300},
        {{2, 1, 0, P::Writing, 20}, false, TBPF_NORMAL, 20, 100},
    };
    for (const TaskbarCase &c : cases) {
        // The cases share one loop, so each failure is labelled with the position, count and
        // percent that produced it.
        SCOPED_TRACE(std::to_string(c.progress.position) + " of " +
                     std::to_string(c.progress.count) + ", " + std::to_string(c.progress.percent));
        const TaskbarValue value = TaskbarValueFor(c.progress, c.failed);
        EXPECT_EQ(c.state, value.state);
        EXPECT_EQ(c.completed, value.completed);
        EXPECT_EQ(c.total, value.total);
    }
}

// The helper takes the model before the serial, but ListedDrive gets them the other way round,
// serial second and model third, so the table reads as Drive(number, model, serial, revision).
ListedDrive Drive(uint32_t number, const char *model, const char *serial, const wchar_t *revision)
{
    return ListedDrive{number, serial, model, revision};
}

// The expected texts show 1033 yielding English and 2052 Chinese, with full-width brackets and
// separators.
struct ConfirmCase {
    std::vector<ListedDrive> back;
    uint16_t language;
    std::wstring text;
};

TEST(ReplugConfirmation, OneDriveWithItsSerialSeveralInOneLine)
{
    // No drives gives an empty line. A single drive names its serial. Several drives share one
    // line and drop their serials. A drive whose model is empty loses its bracketed model but
    // keeps its number and revision.
    const ConfirmCase cases[] = {
        {{}, 1033, L""},
        {{Drive(3, "VD410", "KV003", L"V1.4.2")}, 1033,
         L"PhysicalDrive3 (VD410, serial KV003) is connected again and reports firmware V1.4.2."},
        {{Drive(3, "VD410", "KV003", L"V1.4.2"), Drive(5, "VD430", "KV005", L"V1.0.7")}, 1033,
         L"Connected again, reporting firmware: PhysicalDrive3 (VD410) V1.4.2, PhysicalDrive5 "
         L"(VD430) V1.0.7."},
        {{Drive(3, "VD410", "KV003", L"V1.4.2"), Drive(5, "VD430", "KV005", L"V1.0.7")}, 2052,
         L"已重新连接，当前固件版本：PhysicalDrive3（VD410）V1.4.2，PhysicalDrive5（VD430）V1.0.7。"},
        {{Drive(1, "", "A", L"V1.4.2"), Drive(2, "VD410", "B", L"V1.4.2"),
          Drive(7, "", "C", L"V1.0.7")},
         1033,
         L"Connected again, reporting firmware: PhysicalDrive1 V1.4.2, PhysicalDrive2 (VD410) "
         L"V1.4.2, PhysicalDrive7 V1.0.7."},
        {{Drive(1, "", "A", L"V1.4.2"), Drive(2, "VD410", "B", L"V1.4.2")}, 2052,
         L"已重新连接，当前固件版本：PhysicalDrive1 V1.4.2，PhysicalDrive2（VD410）V1.4.2。"},
    };
    for (const ConfirmCase &c : cases) {
        // Traced by the number of drives, which tells the single-drive and several-drive forms
        // apart.
        SCOPED_TRACE(c.back.size());
        EXPECT_EQ(c.text, ReplugConfirmationText(c.back, c.language));
    }
}

}  // namespace
