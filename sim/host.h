// A simulated Windows host behind the program's OS-call table (app_sys): a
// described set of disks with their device-setup interfaces, device nodes,
// storage descriptors and geometry, volumes with drive letters, and the
// configuration manager's device tree with ejection and vetoes. It answers in
// the platform's own records, as a 32-bit Windows does, and records every
// call. A disk may be backed by a simulated drive, attached to a SimSys as
// \\.\PhysicalDrive<disk number>, so the real library (its phy_sys pointed at
// that SimSys) talks to the same drive.
//
// Platform behaviours modelled on purpose:
// - CM_Locate_DevNodeW with a null or empty identifier locates the root of the
//   device tree (as Windows documents); the root refuses ejection with
//   PNP_VetoIllegalDeviceRequest.
// - CM_Get_Device_IDW copies an identifier that exactly fills the buffer
//   without a terminator and returns CR_SUCCESS; a longer one is cut and
//   CR_BUFFER_SMALL returned.
// - A friendly-name property may be stored without its terminator.
// - Paths that are neither a described disk interface nor a "\\.\X:" volume
//   go to the real CreateFileW; unknown handles to the real calls.
#pragma once

#include <windows.h>
#include <setupapi.h>
#include <cfgmgr32.h>
#include <commdlg.h>
#include <winioctl.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/scsi_target.h"
#include "updater/platform/app_sys.h"

namespace sim {

class SimSys;

struct Veto {
    PNP_VETO_TYPE type = PNP_VetoOutstandingOpen;
    std::wstring name;
};

// Which of the two storage-property queries fails.
enum class DescriptorFailure { None, Header, Full };

struct HostDisk {
    std::wstring interface_path;   // what SetupDiGetDeviceInterfaceDetailW returns
    std::wstring instance_id;      // the disk node's device instance identifier
    std::wstring parent_id;        // its parent (USB) node; empty: the root is the parent
    std::optional<std::wstring> friendly_name;  // none: no such property
    bool friendly_name_terminated = true;       // false: stored without the terminator

    // Descriptor strings exactly as the device reports them, padding kept.
    // An empty string is left out of the descriptor (offset 0).
    std::string vendor;
    std::string product;
    std::string revision = "0001";
    std::string serial;
    bool serial_offset_zero = false;     // the serial is left out (offset 0)
    std::optional<std::vector<uint8_t>> raw_descriptor;  // replaces the built descriptor

    uint32_t disk_number = 0;
    int64_t cylinders = 0;
    uint32_t tracks_per_cylinder = 255;
    uint32_t sectors_per_track = 63;
    uint32_t bytes_per_sector = 512;

    bool openable = true;                 // false: CreateFileW on the path fails
    DWORD open_error = ERROR_ACCESS_DENIED;
    bool fail_device_number = false;
    bool fail_geometry = false;
    DescriptorFailure fail_descriptor = DescriptorFailure::None;
    bool fail_detail_size = false;        // the size query reports another error than 122
    bool fail_detail = false;             // the detail query itself fails
    CONFIGRET instance_id_result = CR_SUCCESS;

    std::shared_ptr<ScsiTarget> drive;    // attached under disk_number while present

    std::optional<Veto> disk_veto;        // the disk node refuses ejection
    std::optional<Veto> parent_veto;      // the parent node refuses ejection
};

struct HostVolume {
    wchar_t letter = L'C';
    std::optional<uint32_t> disk_number;  // none: the device-number query fails
    DWORD device_type = FILE_DEVICE_DISK; // FILE_DEVICE_CD_ROM for an optical drive
    uint32_t partition = 1;
    bool openable = true;
    // Quieting before a download: a volume that cannot be opened for reading
    // and writing (access 0 still opens), one whose flush fails, and one
    // that programs have files open on, so that its lock is refused.
    bool write_open_fails = false;
    bool flush_fails = false;
    bool in_use = false;
};

// One call through the table.
struct HostCall {
    HostCall() = default;
    explicit HostCall(std::string name) : function(std::move(name)) {}
    std::string function;
    std::wstring path;        // file path, instance identifier or node identifier
    HANDLE handle = nullptr;  // the handle or set the call worked on (or returned)
    DWORD code = 0;           // control code, property, flags or member index
    DWORD access = 0, share = 0, disposition = 0, flags = 0;
    bool security = false, template_file = false;
    std::wstring security_sddl;   // the descriptor passed, as SDDL (owner, group, DACL)
    DWORD in_size = 0, out_size = 0;
    bool ok = false;
};

class SimHost {
public:
    // Drives of the disks are attached to `drives` (may be null: no drives).
    explicit SimHost(SimSys *drives = nullptr);
    ~SimHost();
    SimHost(const SimHost &) = delete;
    SimHost &operator=(const SimHost &) = delete;

    // Disks in device-setup enumeration order; returns the disk's index.
    size_t add_disk(HostDisk disk);
    void add_volume(HostVolume volume);
    HostDisk &disk(size_t index) { return disks_.at(index).disk; }
    size_t disk_count() const { return disks_.size(); }

    // Surprise removal or re-attachment of a disk (its node comes back too).
    void set_present(size_t index, bool present);
    bool present(size_t index) const { return disks_.at(index).present; }
    // Vetoes of a disk's node and its parent from now on (none: ejectable).
    void set_vetoes(size_t index, std::optional<Veto> disk_veto, std::optional<Veto> parent_veto);

    void fail_class_devs(bool fail) { fail_class_devs_ = fail; }
    void set_language(LANGID language) { language_ = language; }
    // The open-file dialog's answer: a path (OK) or none (Cancel).
    void set_open_file_answer(std::optional<std::wstring> path) { open_file_answer_ = path; }
    // Called while the open-file dialog is open (before it answers), on the
    // dialog's thread: what the user or the system does meanwhile, such as
    // swapping a drive.
    void on_open_file(std::function<void()> listener) { on_open_file_ = std::move(listener); }
    // Called with the disk index when an ejection removes a disk.
    void on_eject(std::function<void(size_t)> listener) { on_eject_ = std::move(listener); }

    // Records.
    const std::vector<HostCall> &calls() const { return calls_; }
    size_t count(const std::string &function) const;
    std::vector<HostCall> calls_of(const std::string &function) const;
    std::vector<std::wstring> ejected() const { return ejected_; }   // node ids, in order
    const std::vector<DWORD> &sleeps() const { return sleeps_; }
    int open_handles() const { return int(handles_.size()); }
    int open_sets() const { return int(sets_.size()); }
    void clear_records();

    struct OpenFileRequest {
        HWND owner = nullptr;
        std::wstring filter;   // the double-zero-terminated list, zeros kept
        DWORD flags = 0;
        DWORD max_file = 0;
    };
    const std::vector<OpenFileRequest> &open_file_requests() const { return open_file_requests_; }

    // Windows registered for disk-interface notifications, in registration
    // order (a window registered twice appears twice).
    struct Registration {
        HDEVNOTIFY handle = nullptr;
        HWND window = nullptr;
        GUID class_guid{};
    };
    std::vector<Registration> registrations() const;
    // Sends WM_DEVICECHANGE with a device-interface record (the disk's
    // interface path) to every registered window, as the platform does when a
    // disk comes (arrival) or goes (remove complete). Call it without holding
    // anything the receiving window's thread may need. Returns how many
    // windows it was sent to. `late`: a notice that was already under way
    // when registrations were withdrawn, so windows registered once but not
    // now get it too.
    size_t broadcast_interface_event(size_t index, bool arrival, bool late = false) const;

    // Execution-state requests in order, and the state now in force (the
    // last request with ES_CONTINUOUS, or 0).
    const std::vector<EXECUTION_STATE> &execution_states() const { return execution_states_; }
    EXECUTION_STATE execution_state() const { return execution_state_; }

    // The shutdown-block reason a window holds now (none: not blocking).
    // Calls are recorded as "ShutdownBlockReasonCreate" (window in handle,
    // reason in path) and "ShutdownBlockReasonDestroy".
    std::optional<std::wstring> shutdown_block_reason(HWND window) const;

    // The system the host runs: the system directory (its drive letter makes
    // the Windows volume), the page files in use (the registry's
    // "ExistingPageFiles", entries such as \??\F:\pagefile.sys) and the power
    // status (none: GetSystemPowerStatus fails). By default C:\Windows\system32,
    // no page file, and a desktop on the power adapter without a battery.
    void set_system_directory(std::wstring directory) { system_directory_ = std::move(directory); }
    void set_page_files(std::vector<std::wstring> files) { page_files_ = std::move(files); }
    void set_power(std::optional<SYSTEM_POWER_STATUS> power) { power_ = power; }
    // On the power adapter; `percent` of charge (255: no battery).
    static SYSTEM_POWER_STATUS power_on_adapter(BYTE percent = 255);
    // On battery with `percent` left (255: unknown charge).
    static SYSTEM_POWER_STATUS power_on_battery(BYTE percent);
    // The power source itself is unknown.
    static SYSTEM_POWER_STATUS power_unknown();

    // What happened to volumes and disks, in order, across the calls:
    // "open E:", "flush E:", "flush failed E:", "lock E:", "lock refused E:",
    // "dismount E:", "close E:" (a volume handle opened for writing), and
    // "eject <node id>" / "eject vetoed <node id>". note() adds a line of the
    // caller's (a drive's commands, for instance). Cleared with the records.
    std::vector<std::string> timeline() const;
    void note(const std::string &line);
    // Whether a volume is locked or dismounted now (closing the handle that
    // locked it unlocks it and mounts it again).
    bool volume_locked(wchar_t letter) const;
    bool volume_dismounted(wchar_t letter) const;
    // Library loading. The search directories last set for the process
    // (0: never set) are kept here and not applied to the test process;
    // LoadLibraryW is recorded ("LoadLibraryW", path) and then done for real.
    // The listener runs inside each load, before the real one, on the
    // loading thread.
    DWORD default_dll_directories() const;
    void on_load_library(std::function<void(const std::wstring &path)> listener)
    {
        on_load_library_ = std::move(listener);
    }
    // Called for each CreateFileW of a path the host does not model (a real
    // file), before the real call: what another process does meanwhile.
    void on_create_real_file(std::function<void(const HostCall &call)> listener)
    {
        on_create_real_file_ = std::move(listener);
    }
    // The DPI of the host's windows (96 until set): GetDpiForWindow answers
    // it for any existing window and 0 otherwise. SystemParametersInfoForDpi
    // gives the platform's own metrics for the DPI asked, recorded with the
    // action in code and the DPI in flags.
    void set_dpi(UINT dpi);

    // What a window's taskbar button shows, after each successful
    // TaskbarSetProgressState / TaskbarSetProgressValue call (recorded as
    // such: window in handle; state in code, or completed and total in
    // in_size and out_size). Only the window's own thread may set them.
    struct TaskbarShown {
        HWND window = nullptr;
        TBPFLAG state = TBPF_NOPROGRESS;
        ULONGLONG completed = 0, total = 0;
    };
    TaskbarShown taskbar_progress(HWND window) const;
    std::vector<TaskbarShown> taskbar_history() const;

    const AppSysOps *ops() const { return &ops_; }
    static SimHost *active();

    // Node handle of a disk's node and of its parent (for tests).
    DEVINST disk_node(size_t index) const { return disks_.at(index).node; }
    DEVINST parent_node(size_t index) const;
    static constexpr DEVINST kRootNode = 1;

    // The calls of the table, in the platform's terms.
    HDEVINFO get_class_devs(const GUID *guid, PCWSTR enumerator, HWND parent, DWORD flags);
    BOOL enum_interfaces(HDEVINFO set, PSP_DEVINFO_DATA element, const GUID *guid, DWORD index,
                         PSP_DEVICE_INTERFACE_DATA data);
    BOOL interface_detail(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                          PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD size, PDWORD required,
                          PSP_DEVINFO_DATA element);
    BOOL registry_property(HDEVINFO set, PSP_DEVINFO_DATA element, DWORD property, PDWORD type,
                           PBYTE buffer, DWORD size, PDWORD required);
    BOOL destroy_set(HDEVINFO set);
    CONFIGRET device_id(DEVINST node, PWSTR buffer, ULONG length, ULONG flags);
    CONFIGRET locate_node(PDEVINST node, DEVINSTID_W id, ULONG flags);
    CONFIGRET get_parent(PDEVINST parent, DEVINST node, ULONG flags);
    CONFIGRET request_eject(DEVINST node, PPNP_VETO_TYPE veto_type, LPWSTR veto_name,
                            ULONG length, ULONG flags);
    HANDLE create_file(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                       DWORD disposition, DWORD flags, HANDLE templ);
    BOOL device_io_control(HANDLE h, DWORD code, LPVOID in, DWORD in_size, LPVOID out,
                           DWORD out_size, LPDWORD returned, LPOVERLAPPED ov);
    BOOL close_handle(HANDLE h);
    // The calling thread's last error, kept per thread as the system does.
    DWORD last_error() const;
    DWORD logical_drive_strings(DWORD length, LPWSTR buffer);
    void sleep(DWORD ms);
    LANGID language() const { return language_; }
    BOOL open_file_name(LPOPENFILENAMEW ofn);
    HDEVNOTIFY register_notification(HANDLE recipient, LPVOID filter, DWORD flags);
    BOOL unregister_notification(HDEVNOTIFY handle);
    EXECUTION_STATE set_execution_state(EXECUTION_STATE state);
    BOOL block_shutdown(HWND window, LPCWSTR reason);
    BOOL unblock_shutdown(HWND window);
    HANDLE create_mutex(LPSECURITY_ATTRIBUTES sa, BOOL owner, LPCWSTR name);
    // The namespace of this computer's named objects; hosts with the same
    // scope (in one process or several) see the same objects. Default: this
    // host alone.
    void set_object_scope(const std::wstring &scope);
    BOOL flush_file_buffers(HANDLE h);
    UINT system_directory(LPWSTR buffer, UINT size);
    LSTATUS reg_get_value(HKEY key, LPCWSTR subkey, LPCWSTR value, DWORD flags, LPDWORD type,
                          PVOID data, LPDWORD size);
    BOOL power_status(LPSYSTEM_POWER_STATUS status);
    BOOL set_default_dll_directories(DWORD flags);
    HMODULE load_library(LPCWSTR path);
    UINT dpi_for_window(HWND window) const;
    BOOL parameters_for_dpi(UINT action, UINT param, PVOID data, UINT ini, UINT dpi);
    HRESULT taskbar_state(HWND window, TBPFLAG state);
    HRESULT taskbar_value(HWND window, ULONGLONG completed, ULONGLONG total);

private:
    struct Node {
        std::wstring id;
        DEVINST parent = 0;
        bool removed = false;
        std::optional<Veto> veto;
    };
    struct DiskEntry {
        HostDisk disk;
        bool present = true;
        DEVINST node = 0;
    };
    struct OpenTarget {
        bool volume = false;
        size_t index = 0;   // disk index or volume index
        DWORD access = 0;
    };
    struct VolumeState {
        HANDLE locked_by = nullptr;
        bool dismounted = false;
    };
    std::string volume_name(size_t index) const;
    const VolumeState *volume_state(wchar_t letter) const;
    BOOL volume_control(HANDLE h, const OpenTarget &target, DWORD code, HostCall &call);
    std::optional<Veto> open_volume_veto(DEVINST node) const;

    DEVINST node_for(const std::wstring &id, DEVINST parent);
    bool node_alive(DEVINST node) const;
    void remove_subtree(DEVINST node);
    std::vector<uint8_t> descriptor_of(const HostDisk &d) const;
    bool volume_visible(const HostVolume &v) const;
    const std::vector<size_t> *set_members(HDEVINFO set) const;
    std::optional<size_t> disk_of_node(DEVINST node) const;
    BOOL fail(DWORD error);
    void set_last_error(DWORD error);
    void record(HostCall call);

    mutable std::recursive_mutex mutex_;
    SimSys *drives_;
    std::vector<DiskEntry> disks_;
    std::vector<HostVolume> volumes_;
    std::vector<Node> nodes_;   // DEVINST n is nodes_[n - 1]
    std::map<HDEVINFO, std::vector<size_t>> sets_;
    std::map<HANDLE, OpenTarget> handles_;
    uintptr_t next_set_ = 0x7100;
    uintptr_t next_handle_ = 0x6100;
    bool fail_class_devs_ = false;
    LANGID language_ = 0x0409;
    std::optional<std::wstring> open_file_answer_;
    std::function<void(size_t)> on_eject_;
    std::function<void()> on_open_file_;
    std::function<void(const std::wstring &)> on_load_library_;
    std::function<void(const HostCall &)> on_create_real_file_;
    DWORD dll_directories_ = 0;
    std::vector<HostCall> calls_;
    std::vector<std::wstring> ejected_;
    std::vector<DWORD> sleeps_;
    std::vector<OpenFileRequest> open_file_requests_;
    std::vector<Registration> registrations_;
    std::vector<HWND> withdrawn_;   // windows whose registration was withdrawn
    uintptr_t next_notify_ = 0x8100;
    std::vector<EXECUTION_STATE> execution_states_;
    EXECUTION_STATE execution_state_ = 0;
    std::map<HWND, std::wstring> shutdown_reasons_;
    std::map<DWORD, DWORD> last_errors_;   // by thread identifier
    std::wstring object_scope_;
    std::map<size_t, VolumeState> volume_states_;   // by volume index
    std::wstring system_directory_ = L"C:\\Windows\\system32";
    std::vector<std::wstring> page_files_;
    std::optional<SYSTEM_POWER_STATUS> power_ = power_on_adapter();
    std::vector<std::string> timeline_;
    UINT dpi_ = 96;
    std::map<HWND, TaskbarShown> taskbar_;
    std::vector<TaskbarShown> taskbar_history_;
    AppSysOps ops_;
    SimHost *previous_active_;
};

// Installs a host's table as the program's OS-call table for a scope and
// restores the previous one afterwards.
class ScopedAppSys {
public:
    explicit ScopedAppSys(const SimHost &host) : saved_(app_sys) { app_sys = host.ops(); }
    ~ScopedAppSys() { app_sys = saved_; }
    ScopedAppSys(const ScopedAppSys &) = delete;
    ScopedAppSys &operator=(const ScopedAppSys &) = delete;

private:
    const AppSysOps *saved_;
};

}  // namespace sim
