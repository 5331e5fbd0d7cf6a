// Device-change notices sent to the main window as the system sends them: a
// disk interface that comes or goes refreshes the list at once, volumes only
// leave debugger output and a log record.
#include <gtest/gtest.h>

#include <windows.h>
#include <dbt.h>
#include <initguid.h>
#include <ntddstor.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "window/device_events.h"
#include "shell_fixture.h"

namespace {

using st::MainWindowTest;

// Collects what the process sends to the debugger output, from the
// exception that OutputDebugString raises for a debugger.
class DebugOutputCapture {
public:
    // Sets active_ before adding the handler, so the first text raised after registration is
    // already recorded. The first argument, 1, puts the handler at the front of the vectored
    // chain. active_ is a single static, so only one capture can be live at a time; a nested
    // capture's destructor would clear it for the outer one.
    DebugOutputCapture()
    {
        active_ = this;
        handler_ = AddVectoredExceptionHandler(1, on_exception);
    }
    ~DebugOutputCapture()
    {
        // The handler is removed before active_ is cleared, so no handler call lands on an object
        // that is going away.
        RemoveVectoredExceptionHandler(handler_);
        active_ = nullptr;
    }
    // Copying is barred because active_ would still point at the original and both objects would
    // remove the same handler.
    DebugOutputCapture(const DebugOutputCapture &) = delete;
    DebugOutputCapture &operator=(const DebugOutputCapture &) = delete;

    // Wide texts when the system passed them so, else the narrow ones.
    std::vector<std::wstring> texts() const
    {
        // The handler returns CONTINUE_SEARCH, so one OutputDebugStringW call can be seen in both
        // forms. Returning only one of the lists keeps a message from being counted twice.
        if (!wide_.empty())
            return wide_;
        std::vector<std::wstring> out;
        // Each narrow char is widened on its own, so only ASCII texts compare as written.
        for (const std::string &s : narrow_)
            out.emplace_back(s.begin(), s.end());
        return out;
    }

private:
    // ExceptionInformation[1] holds the text pointer. The check on NumberParameters keeps a record
    // with fewer parameters from being read past its end.
    static LONG CALLBACK on_exception(EXCEPTION_POINTERS *info)
    {
        const EXCEPTION_RECORD *r = info->ExceptionRecord;
        if (active_ && r->NumberParameters >= 2) {
            if (r->ExceptionCode == DBG_PRINTEXCEPTION_WIDE_C)
                active_->wide_.emplace_back(reinterpret_cast<const wchar_t *>(r->ExceptionInformation[1]));
            else if (r->ExceptionCode == DBG_PRINTEXCEPTION_C)
                active_->narrow_.emplace_back(reinterpret_cast<const char *>(r->ExceptionInformation[1]));
        }
        // Continuing the search leaves the exception to the system as if no capture were present,
        // so the caller's OutputDebugString returns normally.
        return EXCEPTION_CONTINUE_SEARCH;
    }

    static inline DebugOutputCapture *active_ = nullptr;
    void *handler_ = nullptr;
    std::vector<std::wstring> wide_;
    std::vector<std::string> narrow_;
};

// A broadcast record as the system builds it.
std::vector<uint8_t> interface_record(const std::wstring &name)
{
    // The record is the header up to dbcc_name, followed by the name and its terminator. For
    // L"\\\\?\\x" (5 characters) that is the offset plus 12 bytes.
    const size_t offset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    // The buffer is zero-filled, so every field not set below, such as dbcc_reserved, is zero.
    std::vector<uint8_t> bytes(offset + (name.size() + 1) * sizeof(wchar_t), 0);
    auto *r = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W *>(bytes.data());
    // dbcc_size covers the whole buffer, terminator included. InterfaceName bounds the name by
    // this size, as the last test shows.
    r->dbcc_size = DWORD(bytes.size());
    r->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    r->dbcc_classguid = GUID_DEVINTERFACE_DISK;
    std::memcpy(r->dbcc_name, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
    return bytes;
}

// Bit n of the unit mask stands for drive letter A plus n, so a mask of bit 3 or bit 4 reads D:E:.
std::vector<uint8_t> volume_record(DWORD unit_mask)
{
    std::vector<uint8_t> bytes(sizeof(DEV_BROADCAST_VOLUME), 0);
    auto *r = reinterpret_cast<DEV_BROADCAST_VOLUME *>(bytes.data());
    r->dbcv_size = sizeof *r;
    r->dbcv_devicetype = DBT_DEVTYP_VOLUME;
    r->dbcv_unitmask = unit_mask;
    return bytes;
}

std::vector<uint8_t> port_record()
{
    // The 16 extra bytes give dbcp_name room for more than its declared size. The copy of 10 bytes
    // is "COM3" plus its terminator.
    std::vector<uint8_t> bytes(sizeof(DEV_BROADCAST_PORT_W) + 16, 0);
    auto *r = reinterpret_cast<DEV_BROADCAST_PORT_W *>(bytes.data());
    r->dbcp_size = DWORD(bytes.size());
    r->dbcp_devicetype = DBT_DEVTYP_PORT;
    std::memcpy(r->dbcp_name, L"COM3", 10);
    return bytes;
}

// SendMessageW runs the window procedure synchronously and returns its result. An empty record is
// sent as a null lParam, as happens for notices that carry no record.
LRESULT send_change(WPARAM event, std::vector<uint8_t> &record)
{
    const LRESULT result =
        SendMessageW(g_hMainWnd, WM_DEVICECHANGE, event,
                     reinterpret_cast<LPARAM>(record.empty() ? nullptr : record.data()));
    MainWindowTest::wait_for_list();   // the refresh it asked for, if any, is shown
    return result;
}

class DeviceEventTest : public MainWindowTest {
protected:
    // The list is built while only drive 1 is present. Drive 2 is then added and drive 1 hidden,
    // and the host's records are cleared, so refreshed() counts only what the test's own notice
    // caused.
    void SetUp() override
    {
        add_kelvo(1, "SN-A");
        build();
        ASSERT_EQ(1, rows());
        // A second drive appears and the first goes away; only a refresh
        // shows either.
        add_kelvo(2, "SN-B");
        host_.set_present(0, false);
        host_.clear_records();
    }
    // A refresh is detected by the host recording at least one SetupDiGetClassDevsW call since
    // SetUp.
    bool refreshed() const { return host_.count("SetupDiGetClassDevsW") != 0; }
    std::wstring path_of(size_t disk) { return host_.disk(disk).interface_path; }
};

TEST_F(DeviceEventTest, DiskInterfaceArrivalRefreshesTheListAtOnce)
{
    ut::LogCapture log;
    DebugOutputCapture debug;
    auto record = interface_record(path_of(1));
    EXPECT_EQ(0, send_change(DBT_DEVICEARRIVAL, record));
    // Exactly one enumeration is expected. Afterwards the list holds only drive 2, which proves
    // that it was rebuilt from the host's new state.
    EXPECT_EQ(1u, host_.count("SetupDiGetClassDevsW"));
    ASSERT_EQ(1, rows());
    EXPECT_EQ(L"\\\\.\\PhysicalDrive2", cell(0, 1));
    const std::wstring path = path_of(1);
    EXPECT_TRUE(log.has(spdlog::level::info, "DBT_DEVTYP_DEVICEINTERFACE USB device added " +
                                                 std::string(path.begin(), path.end())));
    EXPECT_TRUE(debug.texts().empty());
}

TEST_F(DeviceEventTest, DiskInterfaceRemovalRefreshesAndTellsTheDebugger)
{
    DebugOutputCapture debug;
    auto record = interface_record(path_of(0));
    EXPECT_EQ(0, send_change(DBT_DEVICEREMOVECOMPLETE, record));
    EXPECT_EQ(1u, host_.count("SetupDiGetClassDevsW"));
    ASSERT_EQ(1, rows());
    EXPECT_EQ(L"\\\\.\\PhysicalDrive2", cell(0, 1));
    // type=5 is the value of DBT_DEVTYP_DEVICEINTERFACE; the second line carries the removed
    // interface's path.
    EXPECT_EQ((std::vector<std::wstring>{L"DBT_DEVICEREMOVECOMPLETE type=5\n",
                                         L"USB device removed.    " + path_of(0) + L"\n"}),
              debug.texts());
}

// Notices that leave the list alone.
struct QuietCase {
    const char *what;
    WPARAM event;
    // A function rather than a buffer, so each case builds a fresh record that send_change may be
    // handed as mutable.
    std::vector<uint8_t> (*record)();
    std::vector<std::wstring> debug;
    const char *log;   // expected record, or null for none
};

// A volume arrival with bits 3 and 4 set logs and prints "D:E:" without a newline, while a removal
// with bit 5 prints two lines for F:. Port removal prints only its type line, with 3 for
// DBT_DEVTYP_PORT. Query-remove, remove-pending, an arrival with no record and a node change leave
// no trace at all.
const QuietCase kQuietCases[] = {
    {"volume arrival", DBT_DEVICEARRIVAL, [] { return volume_record((1u << 3) | (1u << 4)); },
     {L"Volume Arrival D:E:"}, "DBT_DEVTYP_VOLUME Volume Arrival D:E:"},
    {"volume removal", DBT_DEVICEREMOVECOMPLETE, [] { return volume_record(1u << 5); },
     {L"DBT_DEVICEREMOVECOMPLETE type=2\n", L"Volume Removed F:\n"}, nullptr},
    {"port arrival", DBT_DEVICEARRIVAL, port_record, {}, nullptr},
    {"port removal", DBT_DEVICEREMOVECOMPLETE, port_record, {L"DBT_DEVICEREMOVECOMPLETE type=3\n"},
     nullptr},
    {"query remove", DBT_DEVICEQUERYREMOVE, [] { return interface_record(L"\\\\?\\x"); }, {}, nullptr},
    {"remove pending", DBT_DEVICEREMOVEPENDING, [] { return interface_record(L"\\\\?\\x"); }, {},
     nullptr},
    {"arrival without record", DBT_DEVICEARRIVAL, [] { return std::vector<uint8_t>(); }, {}, nullptr},
    {"node change", DBT_DEVNODES_CHANGED, [] { return std::vector<uint8_t>(); }, {}, nullptr},
};

TEST_F(DeviceEventTest, VolumeAndOtherNoticesDoNotRefresh)
{
    // The log and debug captures are made inside the loop, so each case sees only its own output,
    // and each capture is gone before the next starts. The host's records are not cleared between
    // cases, so refreshed() must stay false across all of them.
    for (const QuietCase &c : kQuietCases) {
        SCOPED_TRACE(c.what);
        ut::LogCapture log;
        DebugOutputCapture debug;
        auto record = c.record();
        EXPECT_EQ(0, send_change(c.event, record));
        EXPECT_FALSE(refreshed());
        EXPECT_EQ(1, rows());
        EXPECT_EQ(c.debug, debug.texts());
        if (c.log) {
            EXPECT_EQ(std::vector<std::string>{c.log}, log.texts());
        } else {
            EXPECT_TRUE(log.texts().empty());
        }
    }
}

TEST(DeviceEventTexts, VolumeLettersFollowTheUnitMask)
{
    struct Case {
        DWORD mask;
        const wchar_t *letters;
    };
    // Bits 0 to 25 map to A: through Z:, and higher bits add nothing: 0x03FFFFFF is the 26 low
    // bits, so it gives every letter, and bits 26 and 31 give none.
    for (const Case &c : {Case{0, L""}, Case{1, L"A:"}, Case{(1u << 3) | (1u << 4), L"D:E:"},
                          Case{1u << 25, L"Z:"}, Case{(1u << 26) | (1u << 31), L""},
                          Case{0x03FFFFFF, L"A:B:C:D:E:F:G:H:I:J:K:L:M:N:O:P:Q:R:S:T:U:V:W:X:Y:Z:"}})
        EXPECT_EQ(c.letters, VolumeLetters(c.mask)) << c.mask;
    // Arrival text has no trailing newline, while the removal texts end with one.
    EXPECT_EQ(L"Volume Arrival C:", VolumeArrivalText(1u << 2));
    EXPECT_EQ(L"Volume Removed C:\n", VolumeRemovedText(1u << 2));
    EXPECT_EQ(L"DBT_DEVICEREMOVECOMPLETE type=5\n", RemoveCompleteText(DBT_DEVTYP_DEVICEINTERFACE));
}

TEST(DeviceEventTexts, InterfaceNameStaysInsideItsRecord)
{
    auto record = interface_record(L"\\\\?\\usbstor#disk");
    const auto *header = reinterpret_cast<const DEV_BROADCAST_HDR *>(record.data());
    EXPECT_EQ(L"\\\\?\\usbstor#disk", InterfaceName(header));

    // No terminator within the record's size: the name ends with the record.
    auto *r = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W *>(record.data());
    r->dbcc_size -= 6 * sizeof(wchar_t);
    EXPECT_EQ(L"\\\\?\\usbstor", InterfaceName(header));
    // A size that stops at dbcc_name leaves no room for any character, so the name is empty.
    r->dbcc_size = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    EXPECT_EQ(L"", InterfaceName(header));
}

}  // namespace
