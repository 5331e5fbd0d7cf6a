// The simulated host answers as the platform does: record sizes it insists
// on, the device tree and ejection with vetoes, logical drive strings.
#include <gtest/gtest.h>

#include <thread>

#include "discovery/disk_enum.h"
#include "sim/vendor_drive.h"
#include "updater_fixture.h"

namespace {

class SimHostTest : public ut::HostTest {
protected:
    size_t add(uint32_t number, const std::string &serial)
    {
        sim::HostDisk d = ut::kelvo_disk(number, "VD410", serial);
        // With a drive attached, sys_.target(number) is non-null while the disk is present and
        // null once it is ejected, as the eject test checks.
        d.drive = std::make_shared<sim::VendorDrive>();
        return host_.add_disk(d);
    }
};

// Each record passed to the setup calls must carry the exact size for this build; a wrong cbSize
// fails with ERROR_INVALID_USER_BUFFER before any data is written.
TEST_F(SimHostTest, InsistsOnThePlatformRecordSizes)
{
    add(1, "A");
    HDEVINFO set = app_sys->SetupDiGetClassDevsW(&kDiskInterfaceClass, nullptr, nullptr,
                                                 DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(INVALID_HANDLE_VALUE, set);

    SP_DEVICE_INTERFACE_DATA iface{};
    // 32 is not sizeof iface in this build, so the host refuses the call.
    iface.cbSize = 32;
    EXPECT_FALSE(app_sys->SetupDiEnumDeviceInterfaces(set, nullptr, &kDiskInterfaceClass, 0, &iface));
    EXPECT_EQ(DWORD(ERROR_INVALID_USER_BUFFER), app_sys->GetLastError());
    iface.cbSize = sizeof iface;
    ASSERT_TRUE(app_sys->SetupDiEnumDeviceInterfaces(set, nullptr, &kDiskInterfaceClass, 0, &iface));

    // Sizing call: with no buffer it fails with ERROR_INSUFFICIENT_BUFFER and stores the byte
    // count needed in required.
    DWORD required = 0;
    EXPECT_FALSE(app_sys->SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, 0, &required,
                                                           nullptr));
    EXPECT_EQ(DWORD(ERROR_INSUFFICIENT_BUFFER), app_sys->GetLastError());
    // DWORD elements keep the detail record 4-byte aligned.
    std::vector<DWORD> storage(required);
    auto *detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(storage.data());
    detail->cbSize = 8;   // what a 64-bit build would pass
    SP_DEVINFO_DATA element{};
    element.cbSize = sizeof element;
    EXPECT_FALSE(app_sys->SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, required, nullptr,
                                                           &element));
    EXPECT_EQ(DWORD(ERROR_INVALID_USER_BUFFER), app_sys->GetLastError());
    // 6 (the DWORD cbSize plus one wide character) is the size this build's detail record expects,
    // so this call succeeds and also fills element.
    detail->cbSize = 6;
    EXPECT_TRUE(app_sys->SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, required, nullptr,
                                                          &element));
    // The device info element filled alongside the path names the node of the first disk added.
    EXPECT_EQ(host_.disk_node(0), element.DevInst);

    // A 4-byte output is too small for STORAGE_DEVICE_NUMBER.
    HANDLE h = app_sys->CreateFileW(detail->DevicePath, GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                    nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    // STORAGE_DEVICE_NUMBER is three DWORDs (12 bytes), so this 4-byte buffer is refused.
    DWORD small = 0, returned = 0;
    EXPECT_FALSE(app_sys->DeviceIoControl(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &small,
                                          sizeof small, &returned, nullptr));
    EXPECT_EQ(DWORD(ERROR_INSUFFICIENT_BUFFER), app_sys->GetLastError());
    EXPECT_TRUE(app_sys->CloseHandle(h));
    EXPECT_TRUE(app_sys->SetupDiDestroyDeviceInfoList(set));
    // The host counts open handles and device info sets; both must return to zero once everything
    // opened has been closed or destroyed.
    EXPECT_EQ(0, host_.open_handles());
    EXPECT_EQ(0, host_.open_sets());
}

// Walks the node tree: the disk's node, its parent (whose device id is the disk's parent_id), then
// the root, which has no parent.
TEST_F(SimHostTest, DeviceTreeFromDiskToUsbParentToRoot)
{
    size_t disk = add(1, "A");
    DEVINST node = 0, parent = 0, root = 0;
    ASSERT_EQ(CR_SUCCESS, app_sys->CM_Locate_DevNodeW(
                              &node, const_cast<wchar_t *>(host_.disk(disk).instance_id.c_str()),
                              CM_LOCATE_DEVNODE_NORMAL));
    EXPECT_EQ(host_.disk_node(disk), node);
    ASSERT_EQ(CR_SUCCESS, app_sys->CM_Get_Parent(&parent, node, 0));
    EXPECT_EQ(host_.parent_node(disk), parent);
    // 201 leaves room for a device id of up to 200 characters plus the terminator.
    wchar_t id[201] = {};
    ASSERT_EQ(CR_SUCCESS, app_sys->CM_Get_Device_IDW(parent, id, 201, 0));
    EXPECT_EQ(host_.disk(disk).parent_id, id);
    ASSERT_EQ(CR_SUCCESS, app_sys->CM_Get_Parent(&root, parent, 0));
    EXPECT_EQ(sim::SimHost::kRootNode, root);
    // A failed parent lookup also zeroes the output.
    EXPECT_EQ(CR_NO_SUCH_DEVNODE, app_sys->CM_Get_Parent(&parent, root, 0));
    EXPECT_EQ(0u, parent);

    // Identifiers are matched without regard to case; unknown ones fail.
    std::wstring lower = host_.disk(disk).instance_id;
    // Lowercases the whole instance id to show that locating is case-insensitive.
    for (auto &c : lower)
        c = wchar_t(towlower(c));
    EXPECT_EQ(CR_SUCCESS, app_sys->CM_Locate_DevNodeW(&node, lower.data(), 0));
    wchar_t unknown[] = L"USBSTOR\\DISK&VEN_NONE\\1";
    EXPECT_EQ(CR_NO_SUCH_DEVNODE, app_sys->CM_Locate_DevNodeW(&node, unknown, 0));
    // As on Windows, an empty identifier locates the root.
    wchar_t empty[] = L"";
    EXPECT_EQ(CR_SUCCESS, app_sys->CM_Locate_DevNodeW(&node, empty, 0));
    EXPECT_EQ(sim::SimHost::kRootNode, node);
}

// Ejecting a disk removes its node, its lettered volumes and its drive, and reports its index to
// the eject callback; set_present restores all three.
TEST_F(SimHostTest, EjectRemovesTheDiskItsVolumesAndItsDrive)
{
    size_t disk = add(1, "A");
    add(2, "B");
    sim::HostVolume v;
    v.letter = L'E';
    v.disk_number = 1;
    host_.add_volume(v);
    std::vector<size_t> reported;
    host_.on_eject([&](size_t i) { reported.push_back(i); });

    // Both outputs start with non-default values so the test can see that a successful eject
    // resets the veto type to PNP_VetoTypeUnknown.
    PNP_VETO_TYPE veto = PNP_VetoDevice;
    wchar_t name[260] = L"x";
    ASSERT_EQ(CR_SUCCESS,
              app_sys->CM_Request_Device_EjectW(host_.disk_node(disk), &veto, name, 260, 0));
    EXPECT_EQ(PNP_VetoTypeUnknown, veto);
    // ejected() records the instance id of each node that actually left.
    EXPECT_EQ(std::vector<std::wstring>{host_.disk(disk).instance_id}, host_.ejected());
    EXPECT_EQ(std::vector<size_t>{disk}, reported);
    EXPECT_FALSE(host_.present(disk));
    EXPECT_EQ(nullptr, sys_.target(1));
    EXPECT_NE(nullptr, sys_.target(2));

    // Enumeration skips the absent disk: only device number 2 remains.
    auto list = EnumDiskDevices();
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ(2u, list[0].DeviceNumber);
    wchar_t roots[16] = {};
    // Volume E was the only lettered volume and it belonged to disk 1, so no roots remain and the
    // count is 0.
    EXPECT_EQ(0u, app_sys->GetLogicalDriveStringsW(16, roots));

    // Attached again: back in the list, drive and volume too.
    host_.set_present(disk, true);
    EXPECT_EQ(2u, EnumDiskDevices().size());
    EXPECT_NE(nullptr, sys_.target(1));
    // 4 is "E:\" plus its terminator; the final terminator of the list is not counted.
    EXPECT_EQ(4u, app_sys->GetLogicalDriveStringsW(16, roots));
    EXPECT_EQ(std::wstring(L"E:\\\0", 4), std::wstring(roots, 4));
}

// A veto on the disk node blocks only an eject of that node; ejecting the parent succeeds and
// takes the disk along.
TEST_F(SimHostTest, VetoedDiskNodeLeavesTheParentToBeEjected)
{
    sim::HostDisk d = ut::kelvo_disk(1, "VD410", "A");
    d.disk_veto = sim::Veto{PNP_VetoOutstandingOpen, L"\\Device\\HarddiskVolume7"};
    size_t disk = host_.add_disk(d);

    PNP_VETO_TYPE veto = PNP_VetoTypeUnknown;
    wchar_t name[260] = {};
    // The veto's type and name are copied into the caller's outputs and the disk stays present.
    EXPECT_EQ(CR_REMOVE_VETOED,
              app_sys->CM_Request_Device_EjectW(host_.disk_node(disk), &veto, name, 260, 0));
    EXPECT_EQ(PNP_VetoOutstandingOpen, veto);
    EXPECT_STREQ(L"\\Device\\HarddiskVolume7", name);
    EXPECT_TRUE(host_.present(disk));

    // The parent takes its child with it.
    EXPECT_EQ(CR_SUCCESS,
              app_sys->CM_Request_Device_EjectW(host_.parent_node(disk), &veto, name, 260, 0));
    EXPECT_FALSE(host_.present(disk));
    // The parent's id is recorded, not the disk's, since the parent was the node ejected.
    EXPECT_EQ(std::vector<std::wstring>{d.parent_id}, host_.ejected());
    // Its node is gone: locating it fails now.
    DEVINST node = 0;
    EXPECT_EQ(CR_NO_SUCH_DEVNODE,
              app_sys->CM_Locate_DevNodeW(&node, const_cast<wchar_t *>(d.instance_id.c_str()), 0));
}

// With both nodes vetoed, ejecting the parent reports the parent's veto, and the name is cut to
// the buffer: 6 characters hold five letters plus the terminator, so "usbstor-driver" becomes
// "usbst".
TEST_F(SimHostTest, BothNodesVetoedAndTheVetoNameIsCutToTheBuffer)
{
    sim::HostDisk d = ut::kelvo_disk(1, "VD410", "A");
    d.disk_veto = sim::Veto{PNP_VetoOutstandingOpen, L"disk"};
    d.parent_veto = sim::Veto{PNP_VetoDriver, L"usbstor-driver"};
    size_t disk = host_.add_disk(d);
    PNP_VETO_TYPE veto = PNP_VetoTypeUnknown;
    wchar_t name[6] = {};
    EXPECT_EQ(CR_REMOVE_VETOED,
              app_sys->CM_Request_Device_EjectW(host_.parent_node(disk), &veto, name, 6, 0));
    EXPECT_EQ(PNP_VetoDriver, veto);
    EXPECT_STREQ(L"usbst", name);
    EXPECT_TRUE(host_.present(disk));
    EXPECT_TRUE(host_.ejected().empty());
    // One recorded call: the host does not retry or fall back on another node.
    EXPECT_EQ(1u, host_.count("CM_Request_Device_EjectW"));
}

// Volumes are added as F, C, E but the roots come back sorted by letter.
TEST_F(SimHostTest, LogicalDriveStringsInLetterOrderAndTooSmallBuffers)
{
    for (wchar_t c : {L'F', L'C', L'E'}) {
        sim::HostVolume v;
        v.letter = c;
        v.disk_number = 0;
        host_.add_volume(v);
    }
    wchar_t roots[32];
    wmemset(roots, L'#', 32);
    // Three roots of 4 characters each make 12; the list's final terminator is written but not
    // counted, so 13 characters are checked.
    EXPECT_EQ(12u, app_sys->GetLogicalDriveStringsW(32, roots));
    EXPECT_EQ(std::wstring(L"C:\\\0E:\\\0F:\\\0\0", 13), std::wstring(roots, 13));
    wmemset(roots, L'#', 32);
    // A buffer of 12 is one short of the 13 needed, so the call returns 13 and leaves the buffer
    // untouched.
    EXPECT_EQ(13u, app_sys->GetLogicalDriveStringsW(12, roots));   // needs 13 with the end
    EXPECT_EQ(L'#', roots[0]);
}

// Sleep advances the virtual clock by the requested milliseconds instead of waiting, and records
// each duration.
TEST_F(SimHostTest, SleepUsesTheDrivesVirtualClock)
{
    uint64_t before = sys_.clock().now_ms();
    app_sys->Sleep(100);
    EXPECT_EQ(before + 100, sys_.clock().now_ms());
    EXPECT_EQ(std::vector<DWORD>{100}, host_.sleeps());
}

// The UI language defaults to 0x0409 until set; the open-file dialog returns FALSE until the host
// is given an answer.
TEST_F(SimHostTest, LanguageAndOpenFileAnswers)
{
    EXPECT_EQ(0x0409, app_sys->GetUserDefaultUILanguage());
    host_.set_language(2052);
    EXPECT_EQ(2052, app_sys->GetUserDefaultUILanguage());

    wchar_t file[MAX_PATH] = {};
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFile = file;
    ofn.nMaxFile = MAX_PATH;
    ofn.lpstrFilter = L"ZIP\0*.zip\0";
    EXPECT_FALSE(app_sys->GetOpenFileNameW(&ofn));   // cancelled
    host_.set_open_file_answer(L"C:\\fw\\package.zip");
    EXPECT_TRUE(app_sys->GetOpenFileNameW(&ofn));
    EXPECT_STREQ(L"C:\\fw\\package.zip", file);
    // nFileOffset is the index of the file name after the last backslash: "C:\fw\" is 6
    // characters.
    EXPECT_EQ(6, ofn.nFileOffset);
    ASSERT_EQ(2u, host_.open_file_requests().size());
    // The second request's filter is kept through its double terminator: "ZIP", "*.zip" and two
    // ends make 11 characters.
    EXPECT_EQ(std::wstring(L"ZIP\0*.zip\0\0", 11), host_.open_file_requests()[1].filter);
}

// A window that keeps the device-change records it is sent.
struct DeviceChangeWindow {
    // One WM_DEVICECHANGE notice as received: the event code, the record's device type and its
    // name.
    struct Event {
        WPARAM event;
        DWORD type;
        std::wstring name;
    };
    // Static, so the window procedure can reach it without a window pointer; each constructor
    // clears it, so it holds only the current test's notices.
    static inline std::vector<Event> events;
    // Every WM_DEVICECHANGE is read as a device-interface record and answered TRUE; all other
    // messages go to the default procedure.
    static LRESULT CALLBACK proc(HWND w, UINT m, WPARAM wp, LPARAM lp)
    {
        if (m == WM_DEVICECHANGE) {
            const auto *rec = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W *>(lp);
            events.push_back({wp, rec->dbcc_devicetype, rec->dbcc_name});
            return TRUE;
        }
        return DefWindowProcW(w, m, wp, lp);
    }
    // The class registration result is ignored, so a second construction reuses the already
    // registered class; the window belongs to the constructing thread, which the thread-only tests
    // depend on.
    DeviceChangeWindow()
    {
        events.clear();
        WNDCLASSW wc{};
        wc.lpfnWndProc = proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"SimHostDeviceChange";
        RegisterClassW(&wc);
        window = CreateWindowW(wc.lpszClassName, L"", 0, 0, 0, 10, 10, nullptr, nullptr,
                               wc.hInstance, nullptr);
    }
    ~DeviceChangeWindow() { DestroyWindow(window); }
    HWND window = nullptr;
};

// broadcast_interface_event returns how many registered windows it sent the notice to.
TEST_F(SimHostTest, RegisteredWindowsAreSentInterfaceEvents)
{
    const size_t disk = add(1, "A");
    DeviceChangeWindow w;
    ASSERT_NE(nullptr, w.window);

    EXPECT_EQ(0u, host_.broadcast_interface_event(disk, true));
    EXPECT_TRUE(w.events.empty());   // nobody registered

    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_VOLUME;
    // A filter for volume records is refused; only device-interface registrations with the class
    // GUID are accepted.
    EXPECT_EQ(nullptr, app_sys->RegisterDeviceNotificationW(w.window, &filter, 0));
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kDiskInterfaceClass;
    HDEVNOTIFY handle = app_sys->RegisterDeviceNotificationW(w.window, &filter, 0);
    ASSERT_NE(nullptr, handle);
    ASSERT_EQ(1u, host_.registrations().size());
    EXPECT_EQ(w.window, host_.registrations()[0].window);
    EXPECT_TRUE(IsEqualGUID(kDiskInterfaceClass, host_.registrations()[0].class_guid));

    EXPECT_EQ(1u, host_.broadcast_interface_event(disk, false));
    EXPECT_EQ(1u, host_.broadcast_interface_event(disk, true));
    ASSERT_EQ(2u, w.events.size());
    EXPECT_EQ(WPARAM(DBT_DEVICEREMOVECOMPLETE), w.events[0].event);
    EXPECT_EQ(WPARAM(DBT_DEVICEARRIVAL), w.events[1].event);
    EXPECT_EQ(DWORD(DBT_DEVTYP_DEVICEINTERFACE), w.events[1].type);
    EXPECT_EQ(host_.disk(disk).interface_path, w.events[1].name);

    EXPECT_TRUE(app_sys->UnregisterDeviceNotification(handle));
    // A second unregister of the same handle fails with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(app_sys->UnregisterDeviceNotification(handle));
    EXPECT_EQ(DWORD(ERROR_INVALID_HANDLE), app_sys->GetLastError());
    EXPECT_EQ(0u, host_.broadcast_interface_event(disk, true));
    EXPECT_EQ(2u, w.events.size());
    // A notice under way when the registration was withdrawn still arrives.
    EXPECT_EQ(1u, host_.broadcast_interface_event(disk, false, true));
    ASSERT_EQ(3u, w.events.size());
    EXPECT_EQ(WPARAM(DBT_DEVICEREMOVECOMPLETE), w.events[2].event);
}

TEST_F(SimHostTest, ExecutionStateHeldUntilClearedWithContinuousAlone)
{
    EXPECT_EQ(0u, host_.execution_state());
    // Setting ES_CONTINUOUS with a flag holds that state until a call with ES_CONTINUOUS alone.
    EXPECT_NE(0u, app_sys->SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED));
    EXPECT_EQ(EXECUTION_STATE(ES_CONTINUOUS | ES_SYSTEM_REQUIRED), host_.execution_state());
    app_sys->SetThreadExecutionState(ES_SYSTEM_REQUIRED);   // a one-off reset keeps the hold
    EXPECT_EQ(EXECUTION_STATE(ES_CONTINUOUS | ES_SYSTEM_REQUIRED), host_.execution_state());
    // The clearing call returns the state that was held before it.
    EXPECT_EQ(EXECUTION_STATE(ES_CONTINUOUS | ES_SYSTEM_REQUIRED),
              app_sys->SetThreadExecutionState(ES_CONTINUOUS));
    EXPECT_EQ(0u, host_.execution_state());
    // All three calls are recorded, including the one-off that changed nothing.
    EXPECT_EQ(3u, host_.execution_states().size());
}

TEST_F(SimHostTest, ShutdownBlockReasonOnlyFromTheWindowsThread)
{
    DeviceChangeWindow w;   // any window of this thread
    ASSERT_NE(nullptr, w.window);
    // A null reason is refused.
    EXPECT_FALSE(app_sys->ShutdownBlockReasonCreate(w.window, nullptr));
    EXPECT_TRUE(app_sys->ShutdownBlockReasonCreate(w.window, L"busy"));
    EXPECT_EQ(std::optional<std::wstring>(L"busy"), host_.shutdown_block_reason(w.window));

    // Another thread may neither set nor clear it; the refusal's error is
    // that thread's own last error, as the system keeps one per thread.
    ASSERT_FALSE(app_sys->UnregisterDeviceNotification(reinterpret_cast<HDEVNOTIFY>(0x1234)));
    const DWORD own_error = app_sys->GetLastError();
    ASSERT_EQ(DWORD(ERROR_INVALID_HANDLE), own_error);
    BOOL from_other = TRUE;
    DWORD other_error = 0;
    // The other thread neither owns the window nor can clear its reason.
    std::thread other([&] {
        from_other = app_sys->ShutdownBlockReasonDestroy(w.window);
        other_error = app_sys->GetLastError();
    });
    other.join();
    EXPECT_FALSE(from_other);
    EXPECT_EQ(DWORD(ERROR_ACCESS_DENIED), other_error);
    EXPECT_EQ(DWORD(ERROR_INVALID_HANDLE), app_sys->GetLastError());   // this thread's own
    EXPECT_TRUE(host_.shutdown_block_reason(w.window).has_value());

    EXPECT_TRUE(app_sys->ShutdownBlockReasonDestroy(w.window));
    EXPECT_FALSE(host_.shutdown_block_reason(w.window).has_value());
    EXPECT_EQ(2u, host_.count("ShutdownBlockReasonCreate"));
    EXPECT_EQ(2u, host_.count("ShutdownBlockReasonDestroy"));
}

// The search directories are kept, not applied; flags the platform does not
// know are refused as it refuses them. A load is recorded and real.
TEST_F(SimHostTest, LibrarySearchAndLoadsAreModelled)
{
    // Flags 0 and 0x1 are refused; the others are accepted and become the kept value.
    const struct {
        DWORD flags;
        BOOL ok;
    } cases[] = {{0, FALSE}, {0x1, FALSE}, {0x800, TRUE}, {0x1000, TRUE}, {0x800 | 0x200, TRUE}};
    // Tracks the last accepted flags; a refused call must leave the host's value unchanged.
    DWORD kept = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(c.ok, app_sys->SetDefaultDllDirectories(c.flags));
        if (c.ok)
            kept = c.flags;
        else
            EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), app_sys->GetLastError());
        EXPECT_EQ(kept, host_.default_dll_directories());
    }
    // Refused calls are counted too.
    EXPECT_EQ(5u, host_.count("SetDefaultDllDirectories"));

    std::vector<std::wstring> seen;
    // The callback sees every path passed to LoadLibraryW, whether or not the load succeeds.
    host_.on_load_library([&](const std::wstring &path) { seen.push_back(path); });
    // The load is real: it returns the module already loaded in this process.
    HMODULE kernel = app_sys->LoadLibraryW(L"kernel32.dll");
    EXPECT_EQ(GetModuleHandleW(L"kernel32.dll"), kernel);
    FreeLibrary(kernel);
    EXPECT_EQ(nullptr, app_sys->LoadLibraryW(L"C:\\no\\such.dll"));
    EXPECT_NE(0u, app_sys->GetLastError());
    EXPECT_EQ((std::vector<std::wstring>{L"kernel32.dll", L"C:\\no\\such.dll"}), seen);
    // Each load is recorded with its outcome: the first succeeded, the missing file failed.
    const auto loads = host_.calls_of("LoadLibraryW");
    ASSERT_EQ(2u, loads.size());
    EXPECT_TRUE(loads[0].ok);
    EXPECT_FALSE(loads[1].ok);
}

// The taskbar button's progress: the window's own thread only; a value
// shown without progress turns it on in the normal state; no progress
// clears the value.
TEST_F(SimHostTest, TaskbarProgressOnlyFromTheWindowsThread)
{
    DeviceChangeWindow w;   // any window of this thread
    ASSERT_NE(nullptr, w.window);
    EXPECT_EQ(TBPF_NOPROGRESS, host_.taskbar_progress(w.window).state);

    // Setting a value while no progress is shown switches the state to normal.
    EXPECT_EQ(S_OK, app_sys->TaskbarSetProgressValue(w.window, 30, 200));
    EXPECT_EQ(TBPF_NORMAL, host_.taskbar_progress(w.window).state);
    EXPECT_EQ(30u, host_.taskbar_progress(w.window).completed);
    EXPECT_EQ(200u, host_.taskbar_progress(w.window).total);
    // Changing the state keeps the value already set.
    EXPECT_EQ(S_OK, app_sys->TaskbarSetProgressState(w.window, TBPF_ERROR));
    EXPECT_EQ(TBPF_ERROR, host_.taskbar_progress(w.window).state);
    EXPECT_EQ(30u, host_.taskbar_progress(w.window).completed);

    HRESULT from_other = S_OK;
    // Another thread's call is refused with RPC_E_WRONG_THREAD and leaves the state as it was.
    std::thread other([&] { from_other = app_sys->TaskbarSetProgressState(w.window, TBPF_NORMAL); });
    other.join();
    EXPECT_EQ(RPC_E_WRONG_THREAD, from_other);
    EXPECT_EQ(TBPF_ERROR, host_.taskbar_progress(w.window).state);

    // Returning to no progress clears the total.
    EXPECT_EQ(S_OK, app_sys->TaskbarSetProgressState(w.window, TBPF_NOPROGRESS));
    EXPECT_EQ(0u, host_.taskbar_progress(w.window).total);
    // History holds only accepted changes: the value, the error state and no progress.
    EXPECT_EQ(3u, host_.taskbar_history().size());
    EXPECT_EQ(2u, host_.count("TaskbarSetProgressState") - 1);   // one of three refused
    EXPECT_EQ(1u, host_.count("TaskbarSetProgressValue"));
}

// The window's DPI is the host's (96 until set); none for a non-window.
TEST_F(SimHostTest, WindowDpiIsTheHosts)
{
    // A window's DPI follows the host setting; a null window gets 0.
    DeviceChangeWindow w;
    EXPECT_EQ(96u, app_sys->GetDpiForWindow(w.window));
    host_.set_dpi(144);
    EXPECT_EQ(144u, app_sys->GetDpiForWindow(w.window));
    EXPECT_EQ(0u, app_sys->GetDpiForWindow(nullptr));
}

// ScopedAppSys points app_sys at another host's table for its scope and puts back the previous
// table when destroyed.
TEST_F(SimHostTest, ScopedTableIsRestored)
{
    const AppSysOps *before = app_sys;
    {
        sim::SimHost other;
        sim::ScopedAppSys scope(other);
        EXPECT_EQ(other.ops(), app_sys);
    }
    EXPECT_EQ(before, app_sys);
}

}  // namespace

namespace {

// Adds volume helpers: open a volume path with sharing, and send a control code with no buffers.
class SimHostVolumes : public SimHostTest {
protected:
    HANDLE OpenVolume(const wchar_t *path, DWORD access = GENERIC_READ | GENERIC_WRITE)
    {
        return app_sys->CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    }
    BOOL Control(HANDLE h, DWORD code)
    {
        DWORD returned = 0;
        return app_sys->DeviceIoControl(h, code, nullptr, 0, nullptr, 0, &returned, nullptr);
    }
};

// Flush, lock and dismount on a volume handle; what refuses them; and an
// open volume handle vetoes the disk's ejection until it is closed.
TEST_F(SimHostVolumes, FlushLockDismountAndTheVetoOfAnOpenVolume)
{
    // Index 0, device number 1; both volumes below join it by that number.
    add(1, "A");
    host_.add_volume({L'E', 1u});
    sim::HostVolume busy{L'F', 1u};
    busy.in_use = true;
    host_.add_volume(busy);

    // A handle with no access can neither flush nor lock.
    HANDLE query = OpenVolume(L"\\\\.\\E:", 0);
    ASSERT_NE(INVALID_HANDLE_VALUE, query);
    EXPECT_FALSE(app_sys->FlushFileBuffers(query));   // not opened for writing
    EXPECT_EQ(DWORD(ERROR_ACCESS_DENIED), app_sys->GetLastError());
    EXPECT_FALSE(Control(query, FSCTL_LOCK_VOLUME));
    app_sys->CloseHandle(query);

    // The lowercase letter reaches the same volume E.
    HANDLE e = OpenVolume(L"\\\\.\\e:");
    HANDLE f = OpenVolume(L"\\\\.\\F:");
    ASSERT_NE(INVALID_HANDLE_VALUE, e);
    ASSERT_NE(INVALID_HANDLE_VALUE, f);
    EXPECT_TRUE(app_sys->FlushFileBuffers(e));
    EXPECT_TRUE(Control(e, FSCTL_LOCK_VOLUME));
    EXPECT_TRUE(host_.volume_locked(L'E'));
    // While the first handle holds the lock, a second handle's lock attempt is refused.
    HANDLE second = OpenVolume(L"\\\\.\\E:");
    EXPECT_FALSE(Control(second, FSCTL_LOCK_VOLUME));   // held by the first handle
    app_sys->CloseHandle(second);
    EXPECT_TRUE(Control(e, FSCTL_DISMOUNT_VOLUME));
    EXPECT_TRUE(host_.volume_dismounted(L'E'));
    EXPECT_TRUE(app_sys->FlushFileBuffers(f));
    // A volume marked in_use can still be flushed but refuses a lock with ERROR_ACCESS_DENIED.
    EXPECT_FALSE(Control(f, FSCTL_LOCK_VOLUME));
    EXPECT_EQ(DWORD(ERROR_ACCESS_DENIED), app_sys->GetLastError());

    DEVINST node = 0;
    ASSERT_EQ(CR_SUCCESS, app_sys->CM_Locate_DevNodeW(&node, const_cast<wchar_t *>(
                                                                  host_.disk(0).instance_id.c_str()),
                                                      0));
    PNP_VETO_TYPE type = PNP_VetoTypeUnknown;
    wchar_t name[260] = {};
    // While volume handles on the disk are open, its eject is vetoed with PNP_VetoOutstandingOpen.
    EXPECT_EQ(CR_REMOVE_VETOED, app_sys->CM_Request_Device_EjectW(node, &type, name, 260, 0));
    EXPECT_EQ(PNP_VetoOutstandingOpen, type);
    // Closing the handle that locked and dismounted E releases both.
    app_sys->CloseHandle(e);
    EXPECT_FALSE(host_.volume_locked(L'E'));
    EXPECT_FALSE(host_.volume_dismounted(L'E'));
    app_sys->CloseHandle(f);
    // With both volume handles closed nothing vetoes the eject.
    EXPECT_EQ(CR_SUCCESS, app_sys->CM_Request_Device_EjectW(node, &type, name, 260, 0));

    // The zero-access query handle and its refusals leave no entry, so the timeline starts with
    // handle e.
    EXPECT_EQ((std::vector<std::string>{"open E:", "open F:", "flush E:", "lock E:", "open E:",
                                        "lock refused E:", "close E:", "dismount E:", "flush F:",
                                        "lock refused F:", "eject vetoed " + std::string("USBSTOR\\DISK&VEN_KELVO&PROD_VD410&REV_0001\\A&0"),
                                        "close E:", "close F:",
                                        "eject USBSTOR\\DISK&VEN_KELVO&PROD_VD410&REV_0001\\A&0"}),
              host_.timeline());
}

TEST_F(SimHostVolumes, SystemDirectoryPageFilesAndPower)
{
    wchar_t dir[MAX_PATH] = {};
    // 19 characters, not counting the terminator.
    EXPECT_EQ(19u, app_sys->GetSystemDirectoryW(dir, MAX_PATH));
    EXPECT_STREQ(L"C:\\Windows\\system32", dir);
    // Too small a buffer returns the size needed including the terminator, 20.
    EXPECT_EQ(20u, app_sys->GetSystemDirectoryW(dir, 5));   // too small: the size needed

    const wchar_t *key = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management";
    DWORD size = 0;
    EXPECT_EQ(ERROR_SUCCESS, app_sys->RegGetValueW(HKEY_LOCAL_MACHINE, key, L"ExistingPageFiles",
                                                   RRF_RT_REG_MULTI_SZ, nullptr, nullptr, &size));
    // The size is in bytes: an empty multi-string is two wide terminators.
    EXPECT_EQ(4u, size);   // an empty list: two terminators
    host_.set_page_files({L"\\??\\C:\\pagefile.sys"});
    wchar_t data[64] = {};
    size = 4;
    EXPECT_EQ(ERROR_MORE_DATA, app_sys->RegGetValueW(HKEY_LOCAL_MACHINE, key, L"ExistingPageFiles",
                                                     RRF_RT_REG_MULTI_SZ, nullptr, data, &size));
    // One path of 19 characters plus two terminators is 21 wide characters, 42 bytes; a 4-byte
    // buffer gets ERROR_MORE_DATA and the needed size.
    EXPECT_EQ(42u, size);
    DWORD type = 0;
    EXPECT_EQ(ERROR_SUCCESS, app_sys->RegGetValueW(HKEY_LOCAL_MACHINE, key, L"ExistingPageFiles",
                                                   RRF_RT_REG_MULTI_SZ, &type, data, &size));
    EXPECT_EQ(DWORD(REG_MULTI_SZ), type);
    EXPECT_EQ(std::wstring(L"\\??\\C:\\pagefile.sys\0\0", 21), std::wstring(data, 21));
    // A value name the host does not model is not found.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, app_sys->RegGetValueW(HKEY_LOCAL_MACHINE, key, L"PagingFiles",
                                                          RRF_RT_REG_MULTI_SZ, nullptr, data, &size));

    SYSTEM_POWER_STATUS s{};
    ASSERT_TRUE(app_sys->GetSystemPowerStatus(&s));
    // By default the host reports AC power and BatteryFlag 128, the platform's no-system-battery
    // flag.
    EXPECT_EQ(1, s.ACLineStatus);
    EXPECT_EQ(128, s.BatteryFlag);
    host_.set_power(sim::SimHost::power_on_battery(10));
    ASSERT_TRUE(app_sys->GetSystemPowerStatus(&s));
    EXPECT_EQ(0, s.ACLineStatus);
    EXPECT_EQ(10, s.BatteryLifePercent);
    // With no power state set, the call fails.
    host_.set_power(std::nullopt);
    EXPECT_FALSE(app_sys->GetSystemPowerStatus(&s));
}

}  // namespace
