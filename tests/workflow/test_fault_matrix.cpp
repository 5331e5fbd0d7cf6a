// Fault matrix over the automatic update: three drives, a fault at one step
// of the middle drive's update; the run ends with the right text for it, the
// drive closed, no eject of a drive that failed, the window and the device
// notifications back, and the other two drives updated and ejected as usual.
#include <gtest/gtest.h>

#include <algorithm>

#include "libphy/kelvo.h"
#include "window/app_state.h"
#include "updater/platform/util_api.h"
#include "workflow_fixture.h"
#include "updater/update/update_guard.h"

namespace {

using namespace wft;

enum class Step { Open, InfoRead1, AuthSend, InfoRead2, FirstChunk, MiddleChunk, LastChunk, StatusRead, Close, Eject };
enum class Fault { Ioctl, CheckCondition, Transient, Echo, Vanish, Garbage };
enum class Text { Success, OpenFailed, AuthorizeFailed, VerifyFailed, ErrorCode, None };

struct Case {
    Step step;
    Fault fault;
    Text text;
    unsigned code = 0;   // ErrorCode
    bool closed = true;  // the drive's handle is released at the end
};

// Member 5 of the package for a VD410 1TB drive is 102 chunks.
constexpr uint32_t kChunks = 102;

// The garbage pattern gives FirmwareInfo byte 72 (authorized) 0xA2, byte 96
// (update failed) 0xFA and byte 97 (error code) 0xFD = 253.
const Case kCases[] = {
    // Opening issues no pass-through command: only a drive that is gone fails it.
    {Step::Open, Fault::Vanish, Text::OpenFailed},

    // Authorization: its first information read, the response, the second read.
    {Step::InfoRead1, Fault::Ioctl, Text::AuthorizeFailed},
    {Step::InfoRead1, Fault::CheckCondition, Text::AuthorizeFailed},
    {Step::InfoRead1, Fault::Transient, Text::Success},
    {Step::InfoRead1, Fault::Echo, Text::AuthorizeFailed},
    {Step::InfoRead1, Fault::Vanish, Text::AuthorizeFailed},
    // A garbage challenge gets a wrong answer; the drive stays unauthorized.
    {Step::InfoRead1, Fault::Garbage, Text::AuthorizeFailed},
    {Step::AuthSend, Fault::Ioctl, Text::AuthorizeFailed},
    {Step::AuthSend, Fault::CheckCondition, Text::AuthorizeFailed},
    {Step::AuthSend, Fault::Transient, Text::Success},
    // (AuthSend × Echo/Garbage: the response command fetches nothing.)
    {Step::AuthSend, Fault::Vanish, Text::AuthorizeFailed},
    {Step::InfoRead2, Fault::Ioctl, Text::AuthorizeFailed},
    {Step::InfoRead2, Fault::CheckCondition, Text::AuthorizeFailed},
    {Step::InfoRead2, Fault::Transient, Text::Success},
    {Step::InfoRead2, Fault::Echo, Text::AuthorizeFailed},
    {Step::InfoRead2, Fault::Vanish, Text::AuthorizeFailed},
    // The drive is in fact authorized and the garbage flag reads non-zero.
    {Step::InfoRead2, Fault::Garbage, Text::Success},

    // Chunks (Echo/Garbage left out: a chunk fetches nothing). A lost first
    // chunk starts no download, so the drive has no verdict of its own: the
    // run reports its state (no failure flag, code 0) as a failure.
    {Step::FirstChunk, Fault::Ioctl, Text::ErrorCode, 0},
    {Step::FirstChunk, Fault::CheckCondition, Text::ErrorCode, 0},
    {Step::FirstChunk, Fault::Transient, Text::Success},
    {Step::FirstChunk, Fault::Vanish, Text::None},
    // A lost later chunk leaves an incomplete image that fails verification.
    {Step::MiddleChunk, Fault::Ioctl, Text::VerifyFailed},
    {Step::MiddleChunk, Fault::CheckCondition, Text::VerifyFailed},
    {Step::MiddleChunk, Fault::Transient, Text::Success},
    {Step::MiddleChunk, Fault::Vanish, Text::None},
    {Step::LastChunk, Fault::Ioctl, Text::VerifyFailed},
    {Step::LastChunk, Fault::CheckCondition, Text::VerifyFailed},
    {Step::LastChunk, Fault::Transient, Text::Success},
    {Step::LastChunk, Fault::Vanish, Text::None},

    // The status read: no status, no text.
    {Step::StatusRead, Fault::Ioctl, Text::None},
    {Step::StatusRead, Fault::CheckCondition, Text::None},
    {Step::StatusRead, Fault::Transient, Text::Success},
    {Step::StatusRead, Fault::Echo, Text::None},
    {Step::StatusRead, Fault::Vanish, Text::None},
    {Step::StatusRead, Fault::Garbage, Text::ErrorCode, 253},

    // Closing issues no pass-through command and has no retry: a failing
    // CloseHandle releases nothing; the drive gone by then cannot be ejected.
    {Step::Close, Fault::Ioctl, Text::Success, 0, false},
    {Step::Close, Fault::Vanish, Text::Success},
    // Ejection: refused by both nodes, or the drive gone. No check condition,
    // retry, response or information there.
    {Step::Eject, Fault::Ioctl, Text::Success},
    {Step::Eject, Fault::Vanish, Text::Success},
};

const char *StepName(Step s)
{
    static const char *names[] = {"Open", "InfoRead1", "AuthSend", "InfoRead2", "FirstChunk",
                                  "MiddleChunk", "LastChunk", "StatusRead", "Close", "Eject"};
    return names[int(s)];
}
const char *FaultName(Fault f)
{
    static const char *names[] = {"IoctlFailure", "CheckCondition", "TransientRecovered",
                                  "EchoedResponse", "Vanish", "GarbageInfo"};
    return names[int(f)];
}

void PrintTo(const Case &c, std::ostream *os)
{
    *os << StepName(c.step) << "_" << FaultName(c.fault);
}

std::wstring ExpectedText(const Case &c, uint32_t drive)
{
    const std::wstring n = L"PhysicalDrive" + std::to_wstring(drive);
    switch (c.text) {
    case Text::Success: return n + L" FW Update Success, Please Replug the Device\n";
    case Text::OpenFailed: return L"FW Failed " + n + L" Open Device Failed\uFF0CRetry FWUpdate\n";
    case Text::AuthorizeFailed: return L"FW Failed " + n + L" Authorize Failed\uFF0CRetry FWUpdate\n";
    case Text::VerifyFailed:
        return L"FW Failed " + n + L" bin file verification failed\uFF0CPlease upgrade again.\n";
    case Text::ErrorCode:
        return L"FW Failed " + n + L" errorcode=" + std::to_wstring(c.code) + L"Please upgrade again.\n";
    case Text::None: return L"";
    }
    return L"?";
}

// Arms a fault at the moment the middle drive is closed.
std::function<void()> g_on_close;
KelvoCloseDeviceFn g_recorded_close = nullptr;
int CloseWithHook()
{
    if (g_on_close)
        g_on_close();
    return g_recorded_close();
}

class FaultMatrix : public Workflow, public ::testing::WithParamInterface<Case> {
protected:
    ~FaultMatrix() override
    {
        g_on_close = nullptr;
    }
};

sim::VendorFault VendorFaultFor(Step step, Fault fault)
{
    sim::VendorFault f;
    f.command = sim::VendorCommand::FirmwareInfo;
    switch (step) {
    case Step::InfoRead1: f.after = 0; break;
    case Step::InfoRead2: f.after = 1; break;
    case Step::StatusRead: f.after = 2; break;
    case Step::AuthSend: f.command = sim::VendorCommand::AuthResponse; break;
    case Step::FirstChunk: f.command = sim::VendorCommand::FirmwareChunk; f.chunk_index = 0; break;
    case Step::MiddleChunk:
        f.command = sim::VendorCommand::FirmwareChunk;
        f.chunk_index = kChunks / 2;
        break;
    case Step::LastChunk:
        f.command = sim::VendorCommand::FirmwareChunk;
        f.chunk_index = kChunks - 1;
        break;
    default: break;
    }
    switch (fault) {
    case Fault::Ioctl: f.kind = sim::VendorFault::Kind::IoctlFailure; break;
    case Fault::CheckCondition:
        f.kind = sim::VendorFault::Kind::CheckCondition;
        f.key = 3, f.asc = 0x11, f.ascq = 0x05;
        break;
    case Fault::Transient:
        f.kind = sim::VendorFault::Kind::IoctlFailure;
        f.times = 1;
        break;
    case Fault::Echo: f.kind = sim::VendorFault::Kind::EchoResponse; break;
    case Fault::Vanish: f.kind = sim::VendorFault::Kind::Vanish; break;
    case Fault::Garbage: f.kind = sim::VendorFault::Kind::GarbageData; break;
    }
    // `after` counts the earlier commands of that kind in the update; a
    // persistent fault also hits every retry.
    // A transient fault, and a bad answer, hit that step's command only.
    if (fault == Fault::Transient || fault == Fault::Echo || fault == Fault::Garbage)
        f.times = 1;
    return f;
}

TEST_P(FaultMatrix, MiddleDriveFaultEndsRightAndOthersAreUnaffected)
{
    const Case &c = GetParam();
    host.set_language(kEnglish);
    for (uint32_t disk : {1u, 2u, 3u})
        AddDrive({disk, "VD410", "1TB", "V1.4.1"});
    Fill();
    ASSERT_EQ(3, int(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)));
    sys.clear_records();
    const auto &faulted = drives[1];

    switch (c.step) {
    case Step::Open: sys.detach(2); break;
    case Step::Close:
    case Step::Eject:
        g_on_close = [this, step = c.step, fault = c.fault] {
            if (kelvo_current_device() == nullptr || sys.opened_paths().empty() ||
                sys.opened_paths().back() != "\\\\.\\PhysicalDrive2")
                return;
            if (step == Step::Close && fault == Fault::Ioctl)
                sys.fail_closes(1);
            else if (fault == Fault::Vanish)
                host.set_present(1, false);
            else
                host.set_vetoes(1, sim::Veto{}, sim::Veto{});
        };
        break;
    default: faulted->add_vendor_fault(VendorFaultFor(c.step, c.fault)); break;
    }
    g_recorded_close = UtilApi.close;
    UtilApi.close = &CloseWithHook;

    BoxDriver driver(main);
    Command(1102);
    UtilApi.close = g_recorded_close;

    const std::vector<SeenBox> boxes = driver.boxes();
    ASSERT_EQ(2u, boxes.size());
    const Case ok{Step::Open, Fault::Ioctl, Text::Success};
    EXPECT_EQ(ExpectedText(ok, 1) + ExpectedText(c, 2) + ExpectedText(ok, 3), boxes[1].text);

    // Opened in row order; closed unless the open failed.
    EXPECT_EQ((std::vector<int>{1, 2, 3}), api.opened_drives());
    EXPECT_EQ(c.text == Text::OpenFailed ? 2u : 3u, api.calls_of("close").size());
    EXPECT_EQ(nullptr, kelvo_current_device());
    EXPECT_EQ(c.closed ? 0 : 1, sys.open_handles());

    // Only successes ejected, in row order; the middle one also needs its node.
    std::vector<std::wstring> ejected{InstanceIdOf(1)};
    const bool node_lost = (c.step == Step::Close && c.fault == Fault::Vanish) || c.step == Step::Eject;
    if (c.text == Text::Success && !node_lost)
        ejected.push_back(InstanceIdOf(2));
    ejected.push_back(InstanceIdOf(3));
    EXPECT_EQ(ejected, host.ejected());
    for (size_t i : {0u, 2u}) {
        ASSERT_TRUE(drives[i]->pending_firmware()) << i;
        EXPECT_EQ("V1.4.2", drives[i]->pending_firmware()->version);
    }
    // The drive verified an image only if all of it arrived.
    const bool image_arrived = c.text == Text::Success || c.step == Step::StatusRead;
    EXPECT_EQ(image_arrived, faulted->pending_firmware().has_value());

    // Besides the settle waits, only the transport's retries pause; a
    // recovered fault pauses once.
    std::vector<DWORD> pauses = sys.sleeps();
    std::erase_if(pauses, [](DWORD ms) { return ms == 0 || ms == kDownloadSettleMs; });
    if (c.fault == Fault::Transient)
        EXPECT_EQ(std::vector<DWORD>{500}, pauses);

    EXPECT_TRUE(IsWindowEnabled(main));
    EXPECT_NE(nullptr, g_hDevNotify);
    EXPECT_FALSE(UpdateRunning());
    EXPECT_TRUE(temp.files().empty());
}

INSTANTIATE_TEST_SUITE_P(Steps, FaultMatrix, ::testing::ValuesIn(kCases), [](const auto &info) {
    return std::string(StepName(info.param.step)) + "_" + FaultName(info.param.fault);
});

}  // namespace
