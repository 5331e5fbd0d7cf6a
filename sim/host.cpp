/*
 * Emulates the platform's device-setup, configuration-manager, file, storage-control, notification
 * and shell calls for a program under test. The constructor fills a table of plain WINAPI
 * functions that forward to whichever host is active, and the members behind them answer from a
 * model of disks, volumes and device nodes. Tests build that model with add_disk and add_volume,
 * change it with set_present and set_vetoes, and read back what the program did through the
 * recorded HostCall list, the timeline and the per-volume state. Device nodes live in a vector
 * addressed by a 1-based DEVINST, and handles, device-info sets and notification registrations
 * come from counters stepped by 4. One recursive mutex guards all state, so helpers such as
 * set_present can be reached from a call that already holds it. Callbacks and window messages run
 * outside that mutex, and paths or handles outside the model go to the real platform.
 */
#include "sim/host.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "sim/phy_sys_sim.h"

#include <sddl.h>

// The platform records the host writes, as laid out on a 32-bit build.
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == 28);
// The detail record's size counts only its fixed part plus one character; interface_detail demands
// exactly this value in cbSize and adds the path length on top to get the buffer size a caller
// must pass.
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) == 6);
static_assert(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) == 4);
static_assert(sizeof(SP_DEVINFO_DATA) == 28);
static_assert(sizeof(STORAGE_DEVICE_NUMBER) == 12);
static_assert(sizeof(DISK_GEOMETRY) == 24);
static_assert(sizeof(STORAGE_PROPERTY_QUERY) == 12);
static_assert(sizeof(STORAGE_DESCRIPTOR_HEADER) == 8);
static_assert(sizeof(STORAGE_DEVICE_DESCRIPTOR) == 40);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, VendorIdOffset) == 12);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, ProductIdOffset) == 16);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, ProductRevisionOffset) == 20);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, SerialNumberOffset) == 24);

namespace sim {

namespace {

// The host the WINAPI table functions forward to; each SimHost installs itself here when built and
// puts back the host it replaced when destroyed.
SimHost *g_active = nullptr;

// GUID_DEVINTERFACE_DISK and GUID_DEVCLASS_DISKDRIVE.
constexpr GUID kDiskInterface = {
    0x53f56307, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}};
constexpr GUID kDiskDriveClass = {
    0x4d36e967, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

// Case-insensitive equality used for interface paths, node ids and registry names: lengths must
// match first, then each character is compared after towupper, so "usbstor" equals "USBSTOR" but
// not "USBSTOR" with a trailing backslash.
bool same_text_nocase(const std::wstring &a, const wchar_t *b)
{
    size_t n = wcslen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        if (towupper(a[i]) != towupper(b[i]))
            return false;
    }
    return true;
}

// "\\.\X:" -> X, or 0.
wchar_t volume_letter(const wchar_t *path)
{
    // Only the exact six-character form is accepted: a lower-case "e" gives 'E', while a trailing
    // backslash, a longer name or a non-letter drive gives 0, which create_file treats as not
    // being a volume path.
    if (wcslen(path) != 6 || wcsncmp(path, L"\\\\.\\", 4) != 0 || path[5] != L':')
        return 0;
    wchar_t c = wchar_t(towupper(path[4]));
    return (c >= L'A' && c <= L'Z') ? c : 0;
}

// Node identifiers are ASCII.
std::string narrow_id(const std::wstring &id)
{
    std::string out;
    // Each character outside ASCII becomes '?', so timeline entries stay one byte per character.
    for (wchar_t c : id)
        out.push_back(c < 0x80 ? char(c) : '?');
    return out;
}

bool device_namespace(const wchar_t *path)
{
    return wcsncmp(path, L"\\\\?\\", 4) == 0 || wcsncmp(path, L"\\\\.\\", 4) == 0;
}

// The table's functions: each goes to the active host under its lock.
HDEVINFO WINAPI t_get_class_devs(const GUID *g, PCWSTR e, HWND p, DWORD f)
{
    // These are plain functions because the table holds WINAPI function pointers; they keep no
    // state of their own and find the host only through active().
    return SimHost::active()->get_class_devs(g, e, p, f);
}
BOOL WINAPI t_enum_interfaces(HDEVINFO s, PSP_DEVINFO_DATA e, const GUID *g, DWORD i,
                              PSP_DEVICE_INTERFACE_DATA d)
{
    return SimHost::active()->enum_interfaces(s, e, g, i, d);
}
BOOL WINAPI t_interface_detail(HDEVINFO s, PSP_DEVICE_INTERFACE_DATA d,
                               PSP_DEVICE_INTERFACE_DETAIL_DATA_W det, DWORD n, PDWORD r,
                               PSP_DEVINFO_DATA e)
{
    return SimHost::active()->interface_detail(s, d, det, n, r, e);
}
BOOL WINAPI t_registry_property(HDEVINFO s, PSP_DEVINFO_DATA e, DWORD p, PDWORD t, PBYTE b,
                                DWORD n, PDWORD r)
{
    return SimHost::active()->registry_property(s, e, p, t, b, n, r);
}
BOOL WINAPI t_destroy_set(HDEVINFO s)
{
    return SimHost::active()->destroy_set(s);
}
CONFIGRET WINAPI t_device_id(DEVINST n, PWSTR b, ULONG l, ULONG f)
{
    return SimHost::active()->device_id(n, b, l, f);
}
CONFIGRET WINAPI t_locate_node(PDEVINST n, DEVINSTID_W id, ULONG f)
{
    return SimHost::active()->locate_node(n, id, f);
}
CONFIGRET WINAPI t_get_parent(PDEVINST p, DEVINST n, ULONG f)
{
    return SimHost::active()->get_parent(p, n, f);
}
CONFIGRET WINAPI t_request_eject(DEVINST n, PPNP_VETO_TYPE t, LPWSTR name, ULONG l, ULONG f)
{
    return SimHost::active()->request_eject(n, t, name, l, f);
}
HANDLE WINAPI t_create_file(LPCWSTR p, DWORD a, DWORD s, LPSECURITY_ATTRIBUTES sa, DWORD d,
                            DWORD f, HANDLE t)
{
    return SimHost::active()->create_file(p, a, s, sa, d, f, t);
}
BOOL WINAPI t_device_io_control(HANDLE h, DWORD c, LPVOID i, DWORD is, LPVOID o, DWORD os,
                                LPDWORD r, LPOVERLAPPED ov)
{
    return SimHost::active()->device_io_control(h, c, i, is, o, os, r, ov);
}
BOOL WINAPI t_close_handle(HANDLE h)
{
    return SimHost::active()->close_handle(h);
}
DWORD WINAPI t_get_last_error(void)
{
    // The program's GetLastError lands here, so it sees the per-thread value stored by fail and
    // set_last_error rather than the process's real last error.
    return SimHost::active()->last_error();
}
DWORD WINAPI t_logical_drive_strings(DWORD n, LPWSTR b)
{
    return SimHost::active()->logical_drive_strings(n, b);
}
void WINAPI t_sleep(DWORD ms)
{
    // SimHost::sleep records the time and hands it to the drive model instead of calling the real
    // Sleep.
    SimHost::active()->sleep(ms);
}
LANGID WINAPI t_language(void)
{
    return SimHost::active()->language();
}
BOOL WINAPI t_open_file_name(LPOPENFILENAMEW ofn)
{
    return SimHost::active()->open_file_name(ofn);
}
HDEVNOTIFY WINAPI t_register_notification(HANDLE r, LPVOID f, DWORD fl)
{
    return SimHost::active()->register_notification(r, f, fl);
}
BOOL WINAPI t_unregister_notification(HDEVNOTIFY h)
{
    return SimHost::active()->unregister_notification(h);
}
EXECUTION_STATE WINAPI t_execution_state(EXECUTION_STATE s)
{
    return SimHost::active()->set_execution_state(s);
}
BOOL WINAPI t_block_shutdown(HWND w, LPCWSTR reason)
{
    return SimHost::active()->block_shutdown(w, reason);
}
BOOL WINAPI t_unblock_shutdown(HWND w)
{
    return SimHost::active()->unblock_shutdown(w);
}
HANDLE WINAPI t_create_mutex(LPSECURITY_ATTRIBUTES sa, BOOL owner, LPCWSTR name)
{
    return SimHost::active()->create_mutex(sa, owner, name);
}
BOOL WINAPI t_flush_file_buffers(HANDLE h)
{
    return SimHost::active()->flush_file_buffers(h);
}
UINT WINAPI t_system_directory(LPWSTR b, UINT n)
{
    return SimHost::active()->system_directory(b, n);
}
LSTATUS WINAPI t_reg_get_value(HKEY k, LPCWSTR sub, LPCWSTR v, DWORD f, LPDWORD t, PVOID d,
                               LPDWORD n)
{
    return SimHost::active()->reg_get_value(k, sub, v, f, t, d, n);
}
BOOL WINAPI t_power_status(LPSYSTEM_POWER_STATUS s)
{
    return SimHost::active()->power_status(s);
}
BOOL WINAPI t_set_default_dll_directories(DWORD flags)
{
    return SimHost::active()->set_default_dll_directories(flags);
}
HMODULE WINAPI t_load_library(LPCWSTR path)
{
    return SimHost::active()->load_library(path);
}
UINT WINAPI t_dpi_for_window(HWND w)
{
    return SimHost::active()->dpi_for_window(w);
}
BOOL WINAPI t_parameters_for_dpi(UINT action, UINT param, PVOID data, UINT ini, UINT dpi)
{
    return SimHost::active()->parameters_for_dpi(action, param, data, ini, dpi);
}
HRESULT WINAPI t_taskbar_state(HWND w, TBPFLAG state)
{
    return SimHost::active()->taskbar_state(w, state);
}
HRESULT WINAPI t_taskbar_value(HWND w, ULONGLONG completed, ULONGLONG total)
{
    return SimHost::active()->taskbar_value(w, completed, total);
}

}  // namespace

// Remembering the host that was active before lets the destructor restore it, so hosts created in
// nested scopes behave like a stack.
SimHost::SimHost(SimSys *drives) : drives_(drives), previous_active_(g_active)
{
    // Aggregate initialisation is positional, so this list must follow the member order of
    // AppSysOps exactly; swapping two entries would send the program's calls to the wrong
    // function.
    ops_ = AppSysOps{t_get_class_devs, t_enum_interfaces, t_interface_detail,
                     t_registry_property, t_destroy_set, t_device_id, t_locate_node,
                     t_get_parent, t_request_eject, t_create_file, t_device_io_control,
                     t_close_handle, t_get_last_error, t_logical_drive_strings, t_sleep,
                     t_language, t_open_file_name, t_register_notification,
                     t_unregister_notification, t_execution_state, t_block_shutdown,
                     t_unblock_shutdown, t_create_mutex, t_flush_file_buffers,
                     t_system_directory, t_reg_get_value, t_power_status,
                     t_set_default_dll_directories, t_load_library, t_dpi_for_window,
                     t_parameters_for_dpi, t_taskbar_state, t_taskbar_value};
    // The root node takes the first slot, so its DEVINST is 1, and it carries a veto so that a
    // request to eject the root itself is refused.
    nodes_.push_back(Node{L"HTREE\\ROOT\\0", 0, false,
                          Veto{PNP_VetoIllegalDeviceRequest, L"HTREE\\ROOT\\0"}});
    g_active = this;
}

SimHost::~SimHost()
{
    // Restores the outer host; the table's functions reach that host again from here on.
    g_active = previous_active_;
}

SimHost *SimHost::active()
{
    return g_active;
}

// Finds a node by case-insensitive id or appends a new one, returning the vector index plus one,
// so 0 never names a node. parent is used only when the node is created, which is why add_disk
// sets the parent again afterwards.
DEVINST SimHost::node_for(const std::wstring &id, DEVINST parent)
{
    for (size_t i = 0; i < nodes_.size(); ++i) {
        if (same_text_nocase(nodes_[i].id, id.c_str()))
            return DEVINST(i + 1);
    }
    nodes_.push_back(Node{id, parent, false, std::nullopt});
    return DEVINST(nodes_.size());
}

bool SimHost::node_alive(DEVINST node) const
{
    // A DEVINST is valid when it falls in 1..size and its node has not been removed by an eject or
    // set_present(false); with three nodes, 0 and 4 both fail.
    return node >= 1 && node <= nodes_.size() && !nodes_[node - 1].removed;
}

DEVINST SimHost::parent_node(size_t index) const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // at() throws for an unknown disk index; the node index itself is known to be in range because
    // add_disk created it.
    DEVINST n = disks_.at(index).node;
    return nodes_[n - 1].parent;
}

size_t SimHost::add_disk(HostDisk disk)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Disks with no parent id hang straight off the root; otherwise the parent node is shared by
    // every disk naming the same id, and a parent veto given here replaces that shared node's
    // veto.
    DEVINST parent = kRootNode;
    if (!disk.parent_id.empty()) {
        parent = node_for(disk.parent_id, kRootNode);
        if (disk.parent_veto)
            nodes_[parent - 1].veto = disk.parent_veto;
    }
    DEVINST node = node_for(disk.instance_id, parent);
    // Set again in case the disk's node already existed, for instance because it was created
    // earlier as another disk's parent.
    nodes_[node - 1].parent = parent;
    if (disk.disk_veto)
        nodes_[node - 1].veto = disk.disk_veto;
    // Attaching the drive makes the disk's contents reachable through the drive model under its
    // disk number; a disk without a drive only exists in the device tree.
    if (drives_ && disk.drive)
        drives_->attach(disk.disk_number, disk.drive);
    disks_.push_back(DiskEntry{std::move(disk), true, node});
    // The returned index is what set_present, set_vetoes, parent_node and
    // broadcast_interface_event take.
    return disks_.size() - 1;
}

void SimHost::add_volume(HostVolume volume)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Letters are stored upper-case so that volume_letter's upper-cased result and lookups such as
    // volume_state match whatever case the test passed.
    volume.letter = wchar_t(towupper(volume.letter));
    volumes_.push_back(volume);
}

void SimHost::set_vetoes(size_t index, std::optional<Veto> disk_veto, std::optional<Veto> parent_veto)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Both vetoes are replaced even when empty, so passing nullopt clears an earlier veto; the
    // parent's is left alone when the disk hangs off the root, keeping the root's own veto in
    // place.
    const DEVINST node = disks_.at(index).node;
    nodes_[node - 1].veto = disk_veto;
    if (const DEVINST parent = nodes_[node - 1].parent; parent != kRootNode)
        nodes_[parent - 1].veto = parent_veto;
}

void SimHost::set_present(size_t index, bool present)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    DiskEntry &e = disks_.at(index);
    e.present = present;
    // Bringing a disk back also revives its parent node, which an eject of the parent had removed,
    // and attaches the drive again.
    if (present) {
        nodes_[e.node - 1].removed = false;
        DEVINST parent = nodes_[e.node - 1].parent;
        if (parent != kRootNode)
            nodes_[parent - 1].removed = false;
        if (drives_ && e.disk.drive)
            drives_->attach(e.disk.disk_number, e.disk.drive);
    } else {
        // Only the disk's own node is marked removed here; its parent stays, unlike after an eject
        // of the parent.
        nodes_[e.node - 1].removed = true;
        // Detaches only if the drive model still holds this disk's drive under that number, so a
        // different disk attached at the same number since then is not cut off.
        if (drives_ && e.disk.drive && drives_->target(e.disk.disk_number) == e.disk.drive)
            drives_->detach(e.disk.disk_number);
    }
}

size_t SimHost::count(const std::string &function) const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Counts recorded calls by the platform function name they were filed under, such as
    // "CreateFileW".
    return size_t(std::count_if(calls_.begin(), calls_.end(),
                                [&](const HostCall &c) { return c.function == function; }));
}

std::vector<HostCall> SimHost::calls_of(const std::string &function) const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Copies are returned, so the caller can inspect them after the lock is released while the
    // program keeps calling.
    std::vector<HostCall> out;
    for (const HostCall &c : calls_) {
        if (c.function == function)
            out.push_back(c);
    }
    return out;
}

void SimHost::clear_records()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Only the logs are cleared; open handles, device-info sets, volume states, registrations and
    // per-thread last errors stay as they are.
    calls_.clear();
    ejected_.clear();
    sleeps_.clear();
    open_file_requests_.clear();
    execution_states_.clear();
    timeline_.clear();
}

// Returns FALSE so that a failing path can store its error and return in one expression, as in
// return finish(fail(...)).
BOOL SimHost::fail(DWORD error)
{
    set_last_error(error);
    return FALSE;
}

void SimHost::set_last_error(DWORD error)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Keyed by thread like the platform's last error, so two threads of the program do not see
    // each other's failures; a thread that never had a value stored reads 0.
    last_errors_[GetCurrentThreadId()] = error;
}

DWORD SimHost::last_error() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const auto it = last_errors_.find(GetCurrentThreadId());
    return it == last_errors_.end() ? 0 : it->second;
}

void SimHost::record(HostCall call)
{
    // Callers already hold mutex_; each emulated call ends here once its outcome is known.
    calls_.push_back(std::move(call));
}

const std::vector<size_t> *SimHost::set_members(HDEVINFO set) const
{
    // Null for a set handle that was never created or was already destroyed, which callers report
    // as ERROR_INVALID_HANDLE.
    auto it = sets_.find(set);
    return it == sets_.end() ? nullptr : &it->second;
}

std::optional<size_t> SimHost::disk_of_node(DEVINST node) const
{
    // Linear search in which the first disk on the node wins; a node that is only a parent gives
    // nullopt.
    for (size_t i = 0; i < disks_.size(); ++i) {
        if (disks_[i].node == node)
            return i;
    }
    return std::nullopt;
}

// --- Device setup --------------------------------------------------------

HDEVINFO SimHost::get_class_devs(const GUID *guid, PCWSTR enumerator, HWND, DWORD flags)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    HostCall call{"SetupDiGetClassDevsW"};
    call.code = flags;
    call.path = enumerator ? enumerator : L"";
    HDEVINFO result = INVALID_HANDLE_VALUE;
    // fail_class_devs_ makes every enumeration fail as if memory ran out; otherwise only
    // interface-mode enumeration with a class GUID and no enumerator is accepted.
    if (fail_class_devs_) {
        fail(ERROR_NOT_ENOUGH_MEMORY);
    } else if (!guid || !(flags & DIGCF_DEVICEINTERFACE) || enumerator) {
        fail(ERROR_INVALID_PARAMETER);
    } else {
        std::vector<size_t> members;
        // Any other class GUID still gets a valid but empty set, so enumerating it ends at once
        // with ERROR_NO_MORE_ITEMS.
        if (IsEqualGUID(*guid, kDiskInterface)) {
            for (size_t i = 0; i < disks_.size(); ++i) {
                // With DIGCF_PRESENT absent disks are left out; membership is fixed now, so later
                // set_present calls do not change a set that already exists.
                if (disks_[i].present || !(flags & DIGCF_PRESENT))
                    members.push_back(i);
            }
        }
        // Set handles are counter values stepped by 4 that are never dereferenced; they only key
        // sets_.
        result = reinterpret_cast<HDEVINFO>(next_set_);
        next_set_ += 4;
        sets_[result] = std::move(members);
    }
    call.handle = result;
    call.ok = result != INVALID_HANDLE_VALUE;
    record(call);
    return result;
}

BOOL SimHost::enum_interfaces(HDEVINFO set, PSP_DEVINFO_DATA element, const GUID *guid,
                              DWORD index, PSP_DEVICE_INTERFACE_DATA data)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    HostCall call{"SetupDiEnumDeviceInterfaces"};
    call.handle = set;
    call.code = index;
    auto finish = [&](BOOL ok) {
        call.ok = ok;
        record(call);
        return ok;
    };
    const std::vector<size_t> *members = set_members(set);
    if (!members)
        return finish(fail(ERROR_INVALID_HANDLE));
    if (element || !guid || !IsEqualGUID(*guid, kDiskInterface))
        return finish(fail(ERROR_INVALID_PARAMETER));
    if (!data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
        return finish(fail(ERROR_INVALID_USER_BUFFER));
    // Running past the end gives ERROR_NO_MORE_ITEMS, the signal that ends the caller's
    // enumeration loop: with two members, indexes 0 and 1 succeed and 2 stops.
    if (index >= members->size())
        return finish(fail(ERROR_NO_MORE_ITEMS));
    data->InterfaceClassGuid = kDiskInterface;
    data->Flags = SPINT_ACTIVE;
    // Reserved carries the disk index plus one, so a zeroed record can be told apart from disk 0;
    // interface_detail reads it back.
    data->Reserved = ULONG_PTR((*members)[index] + 1);
    return finish(TRUE);
}

BOOL SimHost::interface_detail(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                               PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD size,
                               PDWORD required, PSP_DEVINFO_DATA element)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    HostCall call{"SetupDiGetDeviceInterfaceDetailW"};
    call.handle = set;
    call.out_size = size;
    auto finish = [&](BOOL ok) {
        call.ok = ok;
        record(call);
        return ok;
    };
    const std::vector<size_t> *members = set_members(set);
    if (!members)
        return finish(fail(ERROR_INVALID_HANDLE));
    // The record must come from this set: its stored index has to be one of the set's members, so
    // a record taken from another set is refused.
    if (!data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) || data->Reserved == 0 ||
        std::find(members->begin(), members->end(), size_t(data->Reserved - 1)) ==
            members->end())
        return finish(fail(ERROR_INVALID_PARAMETER));
    size_t index = size_t(data->Reserved - 1);
    const HostDisk &d = disks_[index].disk;
    call.path = d.interface_path;

    // Fixed part plus the path and its terminator: for a 40-character path the size is 4 + 41 * 2
    // = 86 bytes.
    DWORD needed = DWORD(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) +
                         (d.interface_path.size() + 1) * sizeof(wchar_t));
    // First half of the usual two-call pattern: with no buffer and size 0 the caller learns the
    // required size and gets ERROR_INSUFFICIENT_BUFFER, or ERROR_INVALID_DATA when
    // fail_detail_size is set.
    if (!detail) {
        if (size != 0)
            return finish(fail(ERROR_INVALID_USER_BUFFER));
        if (required)
            *required = needed;
        return finish(fail(d.fail_detail_size ? ERROR_INVALID_DATA : ERROR_INSUFFICIENT_BUFFER));
    }
    // cbSize must hold the fixed-part size checked at the top of the file, not the size of the
    // whole buffer.
    if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))
        return finish(fail(ERROR_INVALID_USER_BUFFER));
    if (element && element->cbSize != sizeof(SP_DEVINFO_DATA))
        return finish(fail(ERROR_INVALID_USER_BUFFER));
    // required is reported before failing so the caller can retry with a bigger buffer.
    if (size < needed) {
        if (required)
            *required = needed;
        return finish(fail(ERROR_INSUFFICIENT_BUFFER));
    }
    // fail_detail makes the second call fail only after every size check has passed.
    if (d.fail_detail)
        return finish(fail(ERROR_NO_SUCH_DEVINST));
    std::memcpy(detail->DevicePath, d.interface_path.c_str(),
                (d.interface_path.size() + 1) * sizeof(wchar_t));
    if (required)
        *required = needed;
    // The element record ties the interface to its device node; its DevInst is what
    // registry_property and the configuration-manager calls accept.
    if (element) {
        element->ClassGuid = kDiskDriveClass;
        element->DevInst = disks_[index].node;
        element->Reserved = ULONG_PTR(index + 1);
    }
    return finish(TRUE);
}

BOOL SimHost::registry_property(HDEVINFO set, PSP_DEVINFO_DATA element, DWORD property,
                                PDWORD type, PBYTE buffer, DWORD size, PDWORD required)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    HostCall call{"SetupDiGetDeviceRegistryPropertyW"};
    call.handle = set;
    call.code = property;
    call.out_size = size;
    auto finish = [&](BOOL ok) {
        call.ok = ok;
        record(call);
        return ok;
    };
    const std::vector<size_t> *members = set_members(set);
    if (!members)
        return finish(fail(ERROR_INVALID_HANDLE));
    if (!element || element->cbSize != sizeof(SP_DEVINFO_DATA))
        return finish(fail(ERROR_INVALID_USER_BUFFER));
    // The disk is found through DevInst rather than Reserved and must belong to this set.
    std::optional<size_t> index = disk_of_node(element->DevInst);
    if (!index || std::find(members->begin(), members->end(), *index) == members->end())
        return finish(fail(ERROR_NO_SUCH_DEVINST));
    const HostDisk &d = disks_[*index].disk;
    call.path = d.instance_id;
    // Only SPDRP_FRIENDLYNAME is modelled, and a disk without a friendly name answers like a
    // missing property.
    if (property != SPDRP_FRIENDLYNAME || !d.friendly_name)
        return finish(fail(ERROR_INVALID_DATA));

    const std::wstring &name = *d.friendly_name;
    // The terminator is counted only when friendly_name_terminated is set: an 8-character name
    // gives 18 bytes when terminated and 16 when not.
    DWORD bytes = DWORD((name.size() + (d.friendly_name_terminated ? 1 : 0)) * sizeof(wchar_t));
    // Type and required size are written before the buffer checks, so a size query with no buffer
    // and size 0 gets them along with ERROR_INSUFFICIENT_BUFFER.
    if (type)
        *type = REG_SZ;
    if (required)
        *required = bytes;
    if (!buffer && size)
        return finish(fail(ERROR_INVALID_USER_BUFFER));
    if (size < bytes)
        return finish(fail(ERROR_INSUFFICIENT_BUFFER));
    std::memcpy(buffer, name.c_str(), bytes);
    return finish(TRUE);
}

BOOL SimHost::destroy_set(HDEVINFO set)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    HostCall call{"SetupDiDestroyDeviceInfoList"};
    call.handle = set;
    // Destroying the same set twice, or an unknown handle, fails with ERROR_INVALID_HANDLE.
    call.ok = sets_.erase(set) != 0;
    record(call);
    return call.ok ? TRUE : fail(ERROR_INVALID_HANDLE);
}

// --- Configuration manager -------------------------------------------------

CONFIGRET SimHost::device_id(DEVINST node, PWSTR buffer, ULONG length, ULONG flags)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    HostCall call{"CM_Get_Device_IDW"};
    call.code = flags;
    call.out_size = length;
    call.handle = reinterpret_cast<HANDLE>(uintptr_t(node));
    auto finish = [&](CONFIGRET cr) {
        call.ok = cr == CR_SUCCESS;
        record(call);
        return cr;
    };
    // Checks run in a fixed order (buffer, flags, node), so a call with several faults reports the
    // first of them.
    if (!buffer)
        return finish(CR_INVALID_POINTER);
    if (flags != 0)
        return finish(CR_INVALID_FLAG);
    if (!node_alive(node))
        return finish(CR_INVALID_DEVNODE);
    const std::wstring &id = nodes_[node - 1].id;
    call.path = id;
    // instance_id_result lets a disk's node report a chosen error even though its id is known.
    if (std::optional<size_t> disk = disk_of_node(node)) {
        CONFIGRET forced = disks_[*disk].disk.instance_id_result;
        if (forced != CR_SUCCESS)
            return finish(forced);
    }
    // length counts characters. A 20-character id with length 19 gets 19 unterminated characters
    // and CR_BUFFER_SMALL; length 20 copies the id without a terminator and succeeds; length 21
    // also gets the terminator.
    if (id.size() > length) {
        std::wmemcpy(buffer, id.c_str(), length);
        return finish(CR_BUFFER_SMALL);
    }
    std::wmemcpy(buffer, id.c_str(), id.size());
    if (id.size() < length)
        buffer[id.size()] = L'\0';
    return finish(CR_SUCCESS);
}

CONFIGRET SimHost::locate_node(PDEVINST node, DEVINSTID_W id, ULONG flags)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    HostCall call{"CM_Locate_DevNodeW"};
    call.code = flags;
    call.path = id ? id : L"";
    auto finish = [&](CONFIGRET cr) {
        call.ok = cr == CR_SUCCESS;
        record(call);
        return cr;
    };
    if (!node)
        return finish(CR_INVALID_POINTER);
    *node = 0;
    // *node was zeroed first, so every failure after the pointer check leaves 0 behind; flags
    // outside CM_LOCATE_DEVNODE_BITS are rejected.
    if (flags & ~ULONG(CM_LOCATE_DEVNODE_BITS))
        return finish(CR_INVALID_FLAG);
    // A null or empty id names the root.
    if (!id || !*id) {
        *node = kRootNode;
        return finish(CR_SUCCESS);
    }
    for (size_t i = 0; i < nodes_.size(); ++i) {
        if (same_text_nocase(nodes_[i].id, id)) {
            // Removed nodes are found only with CM_LOCATE_DEVNODE_PHANTOM; without it, an ejected
            // disk's id gives CR_NO_SUCH_DEVNODE.
            if (nodes_[i].removed && !(flags & CM_LOCATE_DEVNODE_PHANTOM))
                return finish(CR_NO_SUCH_DEVNODE);
            *node = DEVINST(i + 1);
            return finish(CR_SUCCESS);
        }
    }
    return finish(CR_NO_SUCH_DEVNODE);
}

CONFIGRET SimHost::get_parent(PDEVINST parent, DEVINST node, ULONG flags)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    HostCall call{"CM_Get_Parent"};
    call.code = flags;
    call.handle = reinterpret_cast<HANDLE>(uintptr_t(node));
    auto finish = [&](CONFIGRET cr) {
        call.ok = cr == CR_SUCCESS;
        record(call);
        return cr;
    };
    if (!parent)
        return finish(CR_INVALID_POINTER);
    *parent = 0;
    if (flags != 0)
        return finish(CR_INVALID_FLAG);
    if (!node_alive(node))
        return finish(CR_INVALID_DEVNODE);
    call.path = nodes_[node - 1].id;
    // The root is alive but has no parent, and *parent stays 0.
    if (node == kRootNode)
        return finish(CR_NO_SUCH_DEVNODE);
    *parent = nodes_[node - 1].parent;
    return finish(CR_SUCCESS);
}

// Depth-first: marks the node, then recurses into every child not yet removed; that check keeps a
// child from being visited twice. Callers hold mutex_.
void SimHost::remove_subtree(DEVINST node)
{
    nodes_[node - 1].removed = true;
    for (size_t i = 0; i < nodes_.size(); ++i) {
        if (nodes_[i].parent == node && !nodes_[i].removed)
            remove_subtree(DEVINST(i + 1));
    }
}

CONFIGRET SimHost::request_eject(DEVINST node, PPNP_VETO_TYPE veto_type, LPWSTR veto_name,
                                 ULONG length, ULONG flags)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    HostCall call{"CM_Request_Device_EjectW"};
    call.code = flags;
    call.out_size = length;
    call.handle = reinterpret_cast<HANDLE>(uintptr_t(node));
    auto finish = [&](CONFIGRET cr) {
        call.ok = cr == CR_SUCCESS;
        record(call);
        return cr;
    };
    // Outputs are reset first, so a failing call never leaves stale veto data from an earlier call
    // in the caller's buffers.
    if (veto_type)
        *veto_type = PNP_VetoTypeUnknown;
    if (veto_name && length)
        veto_name[0] = L'\0';
    if (!node_alive(node))
        return finish(CR_INVALID_DEVNODE);
    Node &n = nodes_[node - 1];
    call.path = n.id;
    // An open volume handle on a disk under the node outranks the veto configured on the node.
    std::optional<Veto> veto = open_volume_veto(node);
    if (!veto)
        veto = n.veto;
    if (veto) {
        if (veto_type)
            *veto_type = veto->type;
        if (veto_name && length) {
            // The name is cut to leave room for the terminator: with length 4 and a 6-character
            // name, 3 characters and a terminator are written.
            size_t copy = std::min<size_t>(veto->name.size(), length - 1);
            std::wmemcpy(veto_name, veto->name.c_str(), copy);
            veto_name[copy] = L'\0';
        }
        timeline_.push_back("eject vetoed " + narrow_id(n.id));
        return finish(CR_REMOVE_VETOED);
    }
    timeline_.push_back("eject " + narrow_id(n.id));

    // Removing the whole subtree means ejecting a parent takes every disk beneath it.
    remove_subtree(node);
    ejected_.push_back(n.id);
    // Each disk still present whose node is now removed goes absent, which detaches its drive;
    // on_eject_ then runs with the disk index while the lock is held, and set_present takes the
    // same recursive lock again.
    for (size_t i = 0; i < disks_.size(); ++i) {
        if (disks_[i].present && nodes_[disks_[i].node - 1].removed) {
            set_present(i, false);
            if (on_eject_)
                on_eject_(i);
        }
    }
    return finish(CR_SUCCESS);
}

// --- Storage queries ---------------------------------------------------------

std::vector<uint8_t> SimHost::descriptor_of(const HostDisk &d) const
{
    // A raw descriptor supplied by the test is returned unchanged, whatever it contains.
    if (d.raw_descriptor)
        return *d.raw_descriptor;
    // The fixed header is zero-filled first; strings follow it, each ending in a NUL.
    std::vector<uint8_t> out(sizeof(STORAGE_DEVICE_DESCRIPTOR), 0);
    // An empty string gets offset 0, meaning absent; otherwise the offset is where the string
    // starts. With vendor "ABC" and product "XY", vendor sits at 40 and product at 44.
    auto append = [&](const std::string &s) -> DWORD {
        if (s.empty())
            return 0;
        DWORD at = DWORD(out.size());
        out.insert(out.end(), s.begin(), s.end());
        out.push_back(0);
        return at;
    };
    STORAGE_DEVICE_DESCRIPTOR head{};
    head.Version = sizeof(STORAGE_DEVICE_DESCRIPTOR);
    head.DeviceType = 0;   // direct-access block device
    head.RemovableMedia = FALSE;
    head.BusType = BusTypeUsb;
    head.VendorIdOffset = append(d.vendor);
    head.ProductIdOffset = append(d.product);
    head.ProductRevisionOffset = append(d.revision);
    // serial_offset_zero leaves the serial out entirely, with offset 0 even when a serial is set.
    head.SerialNumberOffset = d.serial_offset_zero ? 0 : append(d.serial);
    // Size counts the header plus every appended string, which is what a caller reading only the
    // header uses to size its second request.
    head.Size = DWORD(out.size());
    std::memcpy(out.data(), &head, sizeof head);
    return out;
}

bool SimHost::volume_visible(const HostVolume &v) const
{
    // A volume with no disk number belongs to no simulated disk and is always visible.
    if (!v.disk_number)
        return true;
    bool any_disk = false;
    for (const DiskEntry &e : disks_) {
        if (e.disk.disk_number == *v.disk_number) {
            any_disk = true;
            if (e.present)
                return true;
        }
    }
    // A volume of a disk the host does not describe stays (an optical drive).
    return !any_disk;
}

HANDLE SimHost::create_file(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                            DWORD disposition, DWORD flags, HANDLE templ)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    HostCall call{"CreateFileW"};
    call.path = path ? path : L"";
    call.access = access;
    call.share = share;
    call.disposition = disposition;
    call.flags = flags;
    call.security = sa != nullptr;
    call.template_file = templ != nullptr;
    // The descriptor is kept as SDDL text so tests can compare the owner, group and DACL the
    // program asked for; if conversion fails the text stays empty.
    if (sa && sa->lpSecurityDescriptor) {
        LPWSTR text = nullptr;
        if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
                sa->lpSecurityDescriptor, SDDL_REVISION_1,
                OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                    DACL_SECURITY_INFORMATION,
                &text, nullptr)) {
            call.security_sddl = text;
            LocalFree(text);
        }
    }
    auto finish = [&](HANDLE h) {
        call.handle = h;
        call.ok = h != INVALID_HANDLE_VALUE;
        record(call);
        return h;
    };
    // Handle values come from a counter stepped by 4 and map to the opened disk or volume;
    // device_io_control, close_handle and flush_file_buffers look them up in handles_.
    auto open = [&](OpenTarget target) {
        HANDLE h = reinterpret_cast<HANDLE>(next_handle_);
        next_handle_ += 4;
        handles_[h] = target;
        return finish(h);
    };
    if (!path) {
        fail(ERROR_INVALID_PARAMETER);
        return finish(INVALID_HANDLE_VALUE);
    }

    // Disk interface paths are tried first, case-insensitively; an absent disk looks missing, and
    // one marked unopenable fails with its own open_error.
    for (size_t i = 0; i < disks_.size(); ++i) {
        const DiskEntry &e = disks_[i];
        if (!same_text_nocase(e.disk.interface_path, path))
            continue;
        if (!e.present) {
            fail(ERROR_FILE_NOT_FOUND);
            return finish(INVALID_HANDLE_VALUE);
        }
        if (!e.disk.openable) {
            fail(e.disk.open_error);
            return finish(INVALID_HANDLE_VALUE);
        }
        return open(OpenTarget{false, i});
    }
    // Volume paths come next: the first visible volume with that letter is opened, and hidden ones
    // are skipped, so a letter whose only volume sits on an absent disk gives
    // ERROR_FILE_NOT_FOUND.
    if (wchar_t letter = volume_letter(path)) {
        for (size_t i = 0; i < volumes_.size(); ++i) {
            const HostVolume &v = volumes_[i];
            if (v.letter != letter || !volume_visible(v))
                continue;
            // Read or write access both count here; an open with neither, as used for queries, is
            // not refused by write_open_fails and is not logged in the timeline.
            const bool writing = (access & (GENERIC_WRITE | GENERIC_READ)) != 0;
            if (!v.openable || (writing && v.write_open_fails)) {
                fail(ERROR_ACCESS_DENIED);
                if (writing)
                    timeline_.push_back("open failed " + volume_name(i));
                return finish(INVALID_HANDLE_VALUE);
            }
            if (writing)
                timeline_.push_back("open " + volume_name(i));
            return open(OpenTarget{true, i, access});
        }
        fail(ERROR_FILE_NOT_FOUND);
        return finish(INVALID_HANDLE_VALUE);
    }
    // Any other device-namespace path fails rather than reaching a real device.
    if (device_namespace(path)) {
        fail(ERROR_FILE_NOT_FOUND);
        return finish(INVALID_HANDLE_VALUE);
    }
    // Only ordinary file paths reach the real CreateFileW; on_create_real_file_ sees the recorded
    // call first, while the lock is still held.
    if (on_create_real_file_)
        on_create_real_file_(call);
    HANDLE h = CreateFileW(path, access, share, sa, disposition, flags, templ);
    // The real error is copied into the per-thread value because the program reads errors through
    // the table, not through the real GetLastError.
    if (h == INVALID_HANDLE_VALUE)
        set_last_error(GetLastError());
    return finish(h);
}

BOOL SimHost::device_io_control(HANDLE h, DWORD code, LPVOID in, DWORD in_size, LPVOID out,
                                DWORD out_size, LPDWORD returned, LPOVERLAPPED ov)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    HostCall call{"DeviceIoControl"};
    call.handle = h;
    call.code = code;
    call.in_size = in_size;
    call.out_size = out_size;
    auto finish = [&](BOOL ok, DWORD bytes) {
        if (ok && returned)
            *returned = bytes;
        call.ok = ok;
        record(call);
        return ok;
    };
    auto it = handles_.find(h);
    if (it == handles_.end()) {
        // Handles the host did not issue go to the real DeviceIoControl, except null and
        // INVALID_HANDLE_VALUE, which fail here.
        if (h == INVALID_HANDLE_VALUE || h == nullptr)
            return finish(fail(ERROR_INVALID_HANDLE), 0);
        DWORD bytes = 0;
        BOOL ok = DeviceIoControl(h, code, in, in_size, out, out_size, &bytes, ov);
        if (!ok)
            set_last_error(GetLastError());
        return finish(ok, bytes);
    }
    // Zeroed up front so every failing path below reports 0 bytes; finish writes the count only on
    // success.
    if (returned)
        *returned = 0;

    if (it->second.volume) {
        const HostVolume &v = volumes_[it->second.index];
        call.path = std::wstring(L"\\\\.\\") + v.letter + L":";
        // A handle opened while the volume was visible fails with ERROR_DEVICE_NOT_CONNECTED once
        // its disk goes absent.
        if (!volume_visible(v))
            return finish(fail(ERROR_DEVICE_NOT_CONNECTED), 0);
        if (code == FSCTL_LOCK_VOLUME || code == FSCTL_UNLOCK_VOLUME ||
            code == FSCTL_DISMOUNT_VOLUME)
            return finish(volume_control(h, it->second, code, call), 0);
        // Apart from the three FSCTLs, only the device-number query is answered, and only for
        // volumes on a simulated disk number.
        if (code != IOCTL_STORAGE_GET_DEVICE_NUMBER || !v.disk_number)
            return finish(fail(ERROR_INVALID_FUNCTION), 0);
        if (!out || out_size < sizeof(STORAGE_DEVICE_NUMBER))
            return finish(fail(ERROR_INSUFFICIENT_BUFFER), 0);
        // The field order is DeviceType, DeviceNumber, PartitionNumber; the volume supplies all
        // three, whereas a disk handle below reports FILE_DEVICE_DISK and partition 0.
        STORAGE_DEVICE_NUMBER number{v.device_type, *v.disk_number, v.partition};
        std::memcpy(out, &number, sizeof number);
        return finish(TRUE, sizeof number);
    }

    const DiskEntry &e = disks_[it->second.index];
    const HostDisk &d = e.disk;
    call.path = d.interface_path;
    if (!e.present)
        return finish(fail(ERROR_DEVICE_NOT_CONNECTED), 0);

    switch (code) {
    case IOCTL_STORAGE_GET_DEVICE_NUMBER: {
        if (d.fail_device_number)
            return finish(fail(ERROR_INVALID_FUNCTION), 0);
        if (!out || out_size < sizeof(STORAGE_DEVICE_NUMBER))
            return finish(fail(ERROR_INSUFFICIENT_BUFFER), 0);
        STORAGE_DEVICE_NUMBER number{FILE_DEVICE_DISK, d.disk_number, 0};
        std::memcpy(out, &number, sizeof number);
        return finish(TRUE, sizeof number);
    }
    case IOCTL_DISK_GET_DRIVE_GEOMETRY: {
        if (d.fail_geometry)
            return finish(fail(ERROR_NOT_READY), 0);
        if (!out || out_size < sizeof(DISK_GEOMETRY))
            return finish(fail(ERROR_INSUFFICIENT_BUFFER), 0);
        DISK_GEOMETRY g{};
        g.Cylinders.QuadPart = d.cylinders;
        // Geometry comes straight from the disk's fields, and the media type is always FixedMedia.
        g.MediaType = FixedMedia;
        g.TracksPerCylinder = d.tracks_per_cylinder;
        g.SectorsPerTrack = d.sectors_per_track;
        g.BytesPerSector = d.bytes_per_sector;
        std::memcpy(out, &g, sizeof g);
        return finish(TRUE, sizeof g);
    }
    case IOCTL_STORAGE_QUERY_PROPERTY: {
        if (!in || in_size < sizeof(STORAGE_PROPERTY_QUERY))
            return finish(fail(ERROR_INVALID_PARAMETER), 0);
        STORAGE_PROPERTY_QUERY query;
        // Copied out rather than cast, so the alignment of the input buffer does not matter.
        std::memcpy(&query, in, sizeof query);
        if (query.PropertyId != StorageDeviceProperty || query.QueryType != PropertyStandardQuery)
            return finish(fail(ERROR_NOT_SUPPORTED), 0);
        if (!out || out_size < sizeof(STORAGE_DESCRIPTOR_HEADER))
            return finish(fail(ERROR_INSUFFICIENT_BUFFER), 0);
        // An output of exactly the header size is the first of the two usual requests;
        // fail_descriptor can break either that header request or the full one. An out_size of 8
        // is header-only, and 1024 is full.
        bool header_only = out_size == sizeof(STORAGE_DESCRIPTOR_HEADER);
        if ((header_only && d.fail_descriptor == DescriptorFailure::Header) ||
            (!header_only && d.fail_descriptor == DescriptorFailure::Full))
            return finish(fail(ERROR_IO_DEVICE), 0);
        std::vector<uint8_t> desc = descriptor_of(d);
        // The descriptor is truncated to out_size and the copied count returned, so an 8-byte
        // request gets Version and Size and learns the full length from them.
        DWORD n = DWORD(std::min<size_t>(out_size, desc.size()));
        std::memcpy(out, desc.data(), n);
        return finish(TRUE, n);
    }
    default:
        return finish(fail(ERROR_INVALID_FUNCTION), 0);
    }
}

BOOL SimHost::close_handle(HANDLE h)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    HostCall call{"CloseHandle"};
    call.handle = h;
    // Closing the handle that holds a volume's lock unlocks it and also clears the dismounted
    // mark; closing any other handle leaves the state as it is.
    if (auto it = handles_.find(h); it != handles_.end() && it->second.volume) {
        const size_t index = it->second.index;
        VolumeState &state = volume_states_[index];
        if (state.locked_by == h)
            state = VolumeState{};   // unlocked, and mounted again on its next use
        // Only opens with read or write access were logged, so only those log a close.
        if (it->second.access & (GENERIC_READ | GENERIC_WRITE))
            timeline_.push_back("close " + volume_name(index));
    }
    // Host handles are forgotten, null and INVALID_HANDLE_VALUE fail, and anything else is closed
    // for real.
    if (handles_.erase(h)) {
        call.ok = true;
    } else if (h == INVALID_HANDLE_VALUE || h == nullptr) {
        fail(ERROR_INVALID_HANDLE);
    } else {
        call.ok = CloseHandle(h) != FALSE;
        if (!call.ok)
            set_last_error(GetLastError());
    }
    record(call);
    return call.ok ? TRUE : FALSE;
}

DWORD SimHost::logical_drive_strings(DWORD length, LPWSTR buffer)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    HostCall call{"GetLogicalDriveStringsW"};
    call.out_size = length;
    std::vector<wchar_t> letters;
    // Only visible volumes count, sorted, with duplicate letters merged.
    for (const HostVolume &v : volumes_) {
        if (volume_visible(v))
            letters.push_back(v.letter);
    }
    std::sort(letters.begin(), letters.end());
    letters.erase(std::unique(letters.begin(), letters.end()), letters.end());
    std::wstring text;
    for (wchar_t c : letters) {
        text += c;
        text += L":\\";
        text.push_back(L'\0');
    }
    // For C and E the text is "C:\", NUL, "E:\", NUL, which is 8 characters. The buffer needs 9
    // for the final terminator; success returns 8, and failure returns 9 with nothing copied.
    DWORD needed = DWORD(text.size());   // without the final terminator
    if (!buffer || length < needed + 1) {
        call.ok = false;
        record(call);
        return needed + 1;
    }
    std::wmemcpy(buffer, text.data(), text.size());
    buffer[text.size()] = L'\0';
    call.ok = true;
    record(call);
    return needed;
}

void SimHost::sleep(DWORD ms)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    HostCall call{"Sleep"};
    call.code = ms;
    call.ok = true;
    record(call);
    sleeps_.push_back(ms);
    // The drive model receives the same time.
    if (drives_)
        drives_->sleep(ms);
}

BOOL SimHost::open_file_name(LPOPENFILENAMEW ofn)
{
    // The callback is copied under the lock and run without it, so other threads can use the host
    // while it runs, for example to change disks while the dialog would be open.
    std::function<void()> meanwhile;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        meanwhile = on_open_file_;
    }
    if (meanwhile)
        meanwhile();
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    HostCall call{"GetOpenFileNameW"};
    auto finish = [&](BOOL ok) {
        call.ok = ok;
        record(call);
        return ok;
    };
    // A bad record fails without setting a last error.
    if (!ofn || ofn->lStructSize != sizeof(OPENFILENAMEW))
        return finish(FALSE);
    OpenFileRequest req;
    req.owner = ofn->hwndOwner;
    req.flags = ofn->Flags;
    req.max_file = ofn->nMaxFile;
    // The filter is a list of NUL-terminated strings ended by an empty one; each is kept with its
    // terminator and a final NUL is added, so the stored text matches the program's pairs exactly.
    if (ofn->lpstrFilter) {
        const wchar_t *p = ofn->lpstrFilter;
        while (*p) {
            size_t n = wcslen(p);
            req.filter.append(p, n + 1);
            p += n + 1;
        }
        req.filter.push_back(L'\0');
    }
    // The request is kept even when no answer is set, so a cancelled dialog still shows what the
    // program asked for.
    open_file_requests_.push_back(req);
    // Without an answer the dialog behaves as cancelled.
    if (!open_file_answer_)
        return finish(FALSE);
    const std::wstring &answer = *open_file_answer_;
    call.path = answer;
    // nMaxFile must fit the answer and its terminator; otherwise nothing is written.
    if (!ofn->lpstrFile || ofn->nMaxFile < answer.size() + 1)
        return finish(FALSE);
    std::wmemcpy(ofn->lpstrFile, answer.c_str(), answer.size() + 1);
    size_t slash = answer.find_last_of(L"\\/");
    // For C:\img\disk.bin, nFileOffset is 7 and nFileExtension is 12; a dot only in a directory
    // name, as in C:\a.b\file, gives an extension of 0.
    ofn->nFileOffset = WORD(slash == std::wstring::npos ? 0 : slash + 1);
    size_t dot = answer.find_last_of(L'.');
    ofn->nFileExtension =
        WORD(dot == std::wstring::npos || dot < ofn->nFileOffset ? 0 : dot + 1);
    return finish(TRUE);
}

HDEVNOTIFY SimHost::register_notification(HANDLE recipient, LPVOID filter, DWORD flags)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    HostCall call{"RegisterDeviceNotificationW"};
    call.handle = recipient;
    call.flags = flags;
    const auto *header = static_cast<const DEV_BROADCAST_HDR *>(filter);
    // Only what the program asks for is modelled: a window handle and a
    // device-interface filter of at least the record's fixed part.
    if (!recipient || !header || (flags & DEVICE_NOTIFY_SERVICE_HANDLE) ||
        header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
        header->dbch_size < offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name)) {
        record(call);
        set_last_error(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Registration handles are counter values stepped by 4; the class GUID is taken from the
    // filter, but broadcasts go to every registration whatever GUID it holds.
    Registration r;
    r.handle = reinterpret_cast<HDEVNOTIFY>(next_notify_);
    next_notify_ += 4;
    r.window = static_cast<HWND>(recipient);
    r.class_guid = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W *>(filter)->dbcc_classguid;
    registrations_.push_back(r);
    call.ok = true;
    record(call);
    return r.handle;
}

BOOL SimHost::unregister_notification(HDEVNOTIFY handle)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    HostCall call{"UnregisterDeviceNotification"};
    call.handle = handle;
    for (auto it = registrations_.begin(); it != registrations_.end(); ++it) {
        if (it->handle == handle) {
            // The window is remembered once as withdrawn, so a broadcast marked late still reaches
            // it after it unregistered.
            if (std::find(withdrawn_.begin(), withdrawn_.end(), it->window) == withdrawn_.end())
                withdrawn_.push_back(it->window);
            registrations_.erase(it);
            call.ok = true;
            record(call);
            return TRUE;
        }
    }
    record(call);
    return fail(ERROR_INVALID_HANDLE);
}

std::vector<SimHost::Registration> SimHost::registrations() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return registrations_;
}

size_t SimHost::broadcast_interface_event(size_t index, bool arrival, bool late) const
{
    std::wstring path;
    std::vector<HWND> windows;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        // Path and windows are gathered under the lock and the messages sent without it.
        // SendMessageW waits for each window's thread, and a window procedure calling back into
        // the host from another thread would otherwise wait on this lock forever.
        path = disks_.at(index).disk.interface_path;
        for (const Registration &r : registrations_)
            windows.push_back(r.window);
        if (late) {
            for (HWND w : withdrawn_) {
                if (std::find(windows.begin(), windows.end(), w) == windows.end())
                    windows.push_back(w);
            }
        }
    }
    // The record is its fixed part followed by the path and terminator in one buffer; the buffer
    // lives until the loop ends, which is enough because SendMessageW returns only after the
    // message is handled.
    const size_t size = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) +
                        (path.size() + 1) * sizeof(wchar_t);
    std::vector<uint8_t> buffer(size);
    auto *record = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W *>(buffer.data());
    record->dbcc_size = DWORD(size);
    record->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    record->dbcc_classguid = kDiskInterface;
    std::wmemcpy(record->dbcc_name, path.c_str(), path.size() + 1);
    for (HWND window : windows) {
        SendMessageW(window, WM_DEVICECHANGE, arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE,
                     reinterpret_cast<LPARAM>(record));
    }
    // Returns how many windows were messaged; the late list adds a withdrawn window only if it is
    // not already registered.
    return windows.size();
}

EXECUTION_STATE SimHost::set_execution_state(EXECUTION_STATE state)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    HostCall call{"SetThreadExecutionState"};
    call.code = state;
    call.ok = true;
    record(call);
    execution_states_.push_back(state);
    // The previous state; never 0, which would mean failure.
    const EXECUTION_STATE previous = execution_state_ ? execution_state_ : ES_CONTINUOUS;
    // Only calls with ES_CONTINUOUS change the lasting state: ES_CONTINUOUS with
    // ES_SYSTEM_REQUIRED stores that pair, ES_CONTINUOUS alone clears it to 0, and a call without
    // ES_CONTINUOUS is only logged.
    if (state & ES_CONTINUOUS)
        execution_state_ = state == ES_CONTINUOUS ? 0 : state;
    return previous;
}

// Only a window of the calling thread may hold a reason, as on the platform.
BOOL SimHost::block_shutdown(HWND window, LPCWSTR reason)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    HostCall call{"ShutdownBlockReasonCreate"};
    call.handle = window;
    call.path = reason ? reason : L"";
    // A null window or a null reason is refused with the same ERROR_ACCESS_DENIED.
    if (!window || !reason || GetWindowThreadProcessId(window, nullptr) != GetCurrentThreadId()) {
        record(call);
        return fail(ERROR_ACCESS_DENIED);
    }
    // A second call for the same window replaces its reason.
    shutdown_reasons_[window] = reason;
    call.ok = true;
    record(call);
    return TRUE;
}

BOOL SimHost::unblock_shutdown(HWND window)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    HostCall call{"ShutdownBlockReasonDestroy"};
    call.handle = window;
    if (!window || GetWindowThreadProcessId(window, nullptr) != GetCurrentThreadId()) {
        record(call);
        return fail(ERROR_ACCESS_DENIED);
    }
    // Destroying the reason of a window that has none still succeeds.
    shutdown_reasons_.erase(window);
    call.ok = true;
    record(call);
    return TRUE;
}

// Only the flags the platform accepts; the process's real search path is
// left alone.
BOOL SimHost::set_default_dll_directories(DWORD flags)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    HostCall call{"SetDefaultDllDirectories"};
    call.flags = flags;
    constexpr DWORD kValid = LOAD_LIBRARY_SEARCH_APPLICATION_DIR |
                             LOAD_LIBRARY_SEARCH_USER_DIRS | LOAD_LIBRARY_SEARCH_SYSTEM32 |
                             LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
    // Zero, or any bit outside the four search flags, fails; LOAD_LIBRARY_SEARCH_SYSTEM32 alone is
    // accepted and stored for default_dll_directories.
    if (flags == 0 || (flags & ~kValid)) {
        record(call);
        return fail(ERROR_INVALID_PARAMETER);
    }
    dll_directories_ = flags;
    call.ok = true;
    record(call);
    return TRUE;
}

DWORD SimHost::default_dll_directories() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return dll_directories_;
}

HMODULE SimHost::load_library(LPCWSTR path)
{
    std::function<void(const std::wstring &)> meanwhile;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        meanwhile = on_load_library_;
    }
    // The callback gets the name before the real load and runs outside the lock.
    const std::wstring name = path ? path : L"";
    if (meanwhile)
        meanwhile(name);
    HMODULE module = LoadLibraryW(path);
    // Captured right after the load, before locking and recording can change the thread's real
    // error.
    const DWORD error = GetLastError();
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    HostCall call{"LoadLibraryW"};
    call.path = name;
    call.handle = module;
    call.ok = module != nullptr;
    record(call);
    if (!module)
        set_last_error(error);
    return module;
}

std::optional<std::wstring> SimHost::shutdown_block_reason(HWND window) const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = shutdown_reasons_.find(window);
    if (it == shutdown_reasons_.end())
        return std::nullopt;
    return it->second;
}


void SimHost::set_object_scope(const std::wstring &scope)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    object_scope_ = scope;
}

HANDLE SimHost::create_mutex(LPSECURITY_ATTRIBUTES sa, BOOL owner, LPCWSTR name)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    HostCall call{"CreateMutexW"};
    // Named objects live in a namespace of this simulated computer only, so
    // that test programs running side by side under one Wine server never
    // see each other's; hosts that share a scope share the objects.
    std::wstring scoped;
    if (name) {
        // Unless set_object_scope chose a scope, one is made on the first named call from the
        // process id and this host's address, and then kept.
        if (object_scope_.empty())
            object_scope_ = L"pid" + std::to_wstring(GetCurrentProcessId()) + L"." +
                            std::to_wstring(reinterpret_cast<uintptr_t>(this));
        std::wstring base = name;
        // Any prefix up to the first backslash, such as Global\, is dropped before the name is
        // placed in the local namespace under the host's scope, so Global\X and X name the same
        // mutex.
        const size_t slash = base.find(L'\\');
        if (slash != std::wstring::npos)
            base = base.substr(slash + 1);
        scoped = L"Local\\KelvoSim." + object_scope_ + L"." + base;
        call.path = scoped;
    }
    // An unnamed mutex passes null and is not scoped.
    const HANDLE h = CreateMutexW(sa, owner, name ? scoped.c_str() : nullptr);
    const DWORD error = GetLastError();
    // The error is stored even on success, so the program can see ERROR_ALREADY_EXISTS for a mutex
    // another host in the scope made; call.code keeps the same value for tests.
    set_last_error(error);
    call.handle = h;
    call.ok = h != nullptr;
    call.code = error;
    record(call);
    return h;
}

// --- Volumes made quiet, the system's own volumes and the power source ------

SYSTEM_POWER_STATUS SimHost::power_on_adapter(BYTE percent)
{
    SYSTEM_POWER_STATUS s{};
    s.ACLineStatus = 1;
    // BatteryFlag 128 means no system battery and 8 means charging; life times of -1 mean unknown.
    s.BatteryFlag = percent == 255 ? 128 : 8;   // no system battery, or charging
    s.BatteryLifePercent = percent;
    s.BatteryLifeTime = DWORD(-1);
    s.BatteryFullLifeTime = DWORD(-1);
    return s;
}

SYSTEM_POWER_STATUS SimHost::power_on_battery(BYTE percent)
{
    SYSTEM_POWER_STATUS s{};
    s.ACLineStatus = 0;
    // The flag follows the percentage: 50 gives 1 (high), 20 gives 2 (low), 3 gives 4 (critical),
    // and 255 gives 255 (unknown).
    s.BatteryFlag = percent == 255 ? 255 : percent < 5 ? 4 : percent < 33 ? 2 : 1;
    s.BatteryLifePercent = percent;
    s.BatteryLifeTime = DWORD(-1);
    s.BatteryFullLifeTime = DWORD(-1);
    return s;
}

SYSTEM_POWER_STATUS SimHost::power_unknown()
{
    SYSTEM_POWER_STATUS s{};
    // Every field reads as unknown.
    s.ACLineStatus = 255;
    s.BatteryFlag = 255;
    s.BatteryLifePercent = 255;
    s.BatteryLifeTime = DWORD(-1);
    s.BatteryFullLifeTime = DWORD(-1);
    return s;
}

std::vector<std::string> SimHost::timeline() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return timeline_;
}

void SimHost::note(const std::string &line)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    timeline_.push_back(line);
}

std::string SimHost::volume_name(size_t index) const
{
    // The letter plus a colon, as in "E:", the form used in timeline entries.
    return std::string(1, char(volumes_.at(index).letter)) + ":";
}

const SimHost::VolumeState *SimHost::volume_state(wchar_t letter) const
{
    // The first volume with the letter decides. The result is nullptr when that volume was never
    // locked, dismounted or closed, because state entries are made only then. Callers hold mutex_.
    for (size_t i = 0; i < volumes_.size(); ++i) {
        if (volumes_[i].letter == wchar_t(towupper(letter))) {
            auto it = volume_states_.find(i);
            return it == volume_states_.end() ? nullptr : &it->second;
        }
    }
    return nullptr;
}

bool SimHost::volume_locked(wchar_t letter) const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const VolumeState *state = volume_state(letter);
    // Locked means some handle holds the lock; the dismounted mark stays until the locking handle
    // is closed.
    return state && state->locked_by;
}

bool SimHost::volume_dismounted(wchar_t letter) const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const VolumeState *state = volume_state(letter);
    return state && state->dismounted;
}

// FSCTL_LOCK_VOLUME, FSCTL_UNLOCK_VOLUME and FSCTL_DISMOUNT_VOLUME on a
// volume handle. A lock needs a handle opened for reading or writing and is
// refused while programs have files open (in_use) or another handle holds
// it; a dismount needs such a handle too (it succeeds unlocked as well, as on
// the platform, where it then invalidates the open files).
BOOL SimHost::volume_control(HANDLE h, const OpenTarget &target, DWORD code, HostCall &)
{
    const HostVolume &v = volumes_[target.index];
    // operator[] creates the state on first use.
    VolumeState &state = volume_states_[target.index];
    const std::string name = volume_name(target.index);
    // The access check comes before the code is looked at, so even an unlock fails with
    // ERROR_ACCESS_DENIED on such a handle.
    if (!(target.access & (GENERIC_READ | GENERIC_WRITE)))
        return fail(ERROR_ACCESS_DENIED);
    switch (code) {
    case FSCTL_LOCK_VOLUME:
        // A second lock by the handle that already holds it succeeds again.
        if (v.in_use || (state.locked_by && state.locked_by != h)) {
            timeline_.push_back("lock refused " + name);
            return fail(ERROR_ACCESS_DENIED);
        }
        state.locked_by = h;
        timeline_.push_back("lock " + name);
        return TRUE;
    case FSCTL_UNLOCK_VOLUME:
        // Only the holding handle may unlock; any other handle, or a volume that is not locked,
        // gives ERROR_NOT_LOCKED.
        if (state.locked_by != h)
            return fail(ERROR_NOT_LOCKED);
        state.locked_by = nullptr;
        timeline_.push_back("unlock " + name);
        return TRUE;
    default:   // FSCTL_DISMOUNT_VOLUME
        if (state.locked_by && state.locked_by != h)
            return fail(ERROR_ACCESS_DENIED);
        state.dismounted = true;
        timeline_.push_back("dismount " + name);
        return TRUE;
    }
}

// An open handle to a volume of a disk under the node vetoes its ejection,
// as the platform does.
std::optional<Veto> SimHost::open_volume_veto(DEVINST node) const
{
    // Scans every open volume handle. A volume counts when a present disk with its disk number is
    // the node itself or a direct child of it, so ejecting a parent node is vetoed while E: on a
    // disk beneath it is open.
    for (const auto &[h, target] : handles_) {
        if (!target.volume)
            continue;
        const HostVolume &v = volumes_[target.index];
        if (!v.disk_number)
            continue;
        for (const DiskEntry &e : disks_) {
            if (e.disk.disk_number != *v.disk_number || !e.present)
                continue;
            if (e.node == node || nodes_[e.node - 1].parent == node)
                return Veto{PNP_VetoOutstandingOpen,
                            std::wstring(L"\\\\.\\") + v.letter + L":"};
        }
    }
    return std::nullopt;
}

BOOL SimHost::flush_file_buffers(HANDLE h)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    HostCall call{"FlushFileBuffers"};
    call.handle = h;
    auto it = handles_.find(h);
    // Handles the host did not issue are flushed for real, except null and INVALID_HANDLE_VALUE.
    if (it == handles_.end()) {
        if (h == INVALID_HANDLE_VALUE || h == nullptr) {
            fail(ERROR_INVALID_HANDLE);
        } else {
            call.ok = FlushFileBuffers(h) != FALSE;
            if (!call.ok)
                set_last_error(GetLastError());
        }
        record(call);
        return call.ok ? TRUE : FALSE;
    }
    // Disk handles cannot be flushed here.
    if (!it->second.volume) {
        record(call);
        return fail(ERROR_INVALID_FUNCTION);
    }
    const HostVolume &v = volumes_[it->second.index];
    const std::string name = volume_name(it->second.index);
    call.path = std::wstring(L"\\\\.\\") + v.letter + L":";
    // Flushing needs write access; a read-only handle is refused without a timeline entry.
    if (!(it->second.access & GENERIC_WRITE)) {
        fail(ERROR_ACCESS_DENIED);
    } else if (v.flush_fails || !volume_visible(v)) {
        fail(v.flush_fails ? ERROR_IO_DEVICE : ERROR_DEVICE_NOT_CONNECTED);
        timeline_.push_back("flush failed " + name);
    } else {
        call.ok = true;
        timeline_.push_back("flush " + name);
    }
    record(call);
    return call.ok ? TRUE : FALSE;
}

UINT SimHost::system_directory(LPWSTR buffer, UINT size)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    HostCall call{"GetSystemDirectoryW"};
    call.out_size = size;
    call.path = system_directory_;
    // For C:\Windows\System32, 19 characters, the buffer needs 20: success returns 19, and a short
    // buffer gets 20 with nothing copied.
    const UINT needed = UINT(system_directory_.size());
    // Too small: the size needed with the terminator, nothing copied.
    if (!buffer || size < needed + 1) {
        record(call);
        return needed + 1;
    }
    std::wmemcpy(buffer, system_directory_.c_str(), needed + 1);
    call.ok = true;
    record(call);
    return needed;
}

// Only the list of page files in use is modelled, as REG_MULTI_SZ under
// HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Memory Management.
LSTATUS SimHost::reg_get_value(HKEY key, LPCWSTR subkey, LPCWSTR value, DWORD flags,
                               LPDWORD type, PVOID data, LPDWORD size)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    HostCall call{"RegGetValueW"};
    call.path = std::wstring(subkey ? subkey : L"") + L"\\" + (value ? value : L"");
    call.code = flags;
    auto finish = [&](LSTATUS status) {
        call.ok = status == ERROR_SUCCESS;
        record(call);
        return status;
    };
    // Any other key, subkey or value is reported as missing; names compare case-insensitively.
    if (key != HKEY_LOCAL_MACHINE || !subkey || !value ||
        !same_text_nocase(subkey,
                          L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management") ||
        !same_text_nocase(value, L"ExistingPageFiles"))
        return finish(ERROR_FILE_NOT_FOUND);
    // The caller's type filter must allow REG_MULTI_SZ.
    if (!(flags & RRF_RT_REG_MULTI_SZ))
        return finish(ERROR_UNSUPPORTED_TYPE);
    // Each page file with its NUL, then a closing NUL: one file C:\pagefile.sys gives 17
    // characters, or 34 bytes.
    std::wstring text;
    for (const std::wstring &f : page_files_) {
        text += f;
        text.push_back(L'\0');
    }
    text.push_back(L'\0');
    if (text.size() == 1)
        text.push_back(L'\0');   // an empty list still holds its two terminators
    const DWORD bytes = DWORD(text.size() * sizeof(wchar_t));
    if (type)
        *type = REG_MULTI_SZ;
    // With no size pointer only a type query is allowed; passing data without size fails with
    // ERROR_INVALID_PARAMETER.
    if (!size)
        return finish(data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS);
    // With no data the size is reported and the call succeeds, the usual way to size the buffer.
    if (!data) {
        *size = bytes;
        return finish(ERROR_SUCCESS);
    }
    if (*size < bytes) {
        *size = bytes;
        return finish(ERROR_MORE_DATA);
    }
    std::memcpy(data, text.data(), bytes);
    *size = bytes;
    return finish(ERROR_SUCCESS);
}

BOOL SimHost::power_status(LPSYSTEM_POWER_STATUS status)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    HostCall call{"GetSystemPowerStatus"};
    // power_ must have been set, for example from power_on_battery; otherwise the call fails with
    // ERROR_GEN_FAILURE.
    if (!status || !power_) {
        record(call);
        return fail(ERROR_GEN_FAILURE);
    }
    *status = *power_;
    call.ok = true;
    record(call);
    return TRUE;
}

void SimHost::set_dpi(UINT dpi)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    dpi_ = dpi;
}

UINT SimHost::dpi_for_window(HWND window) const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // 0 for a null or destroyed window; otherwise the one DPI set by set_dpi, whatever the window.
    return window && IsWindow(window) ? dpi_ : 0;
}

// The metrics for a DPI are the platform's own; the call is recorded with
// the action in code and the DPI in flags.
BOOL SimHost::parameters_for_dpi(UINT action, UINT param, PVOID data, UINT ini, UINT dpi)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    HostCall call{"SystemParametersInfoForDpi"};
    call.code = action;
    call.flags = dpi;
    call.ok = SystemParametersInfoForDpi(action, param, data, ini, dpi) != FALSE;
    record(call);
    return call.ok;
}

// The taskbar list belongs to the window's thread, as on the platform; a
// call from another thread fails and changes nothing.
HRESULT SimHost::taskbar_state(HWND window, TBPFLAG state)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    HostCall call{"TaskbarSetProgressState"};
    call.handle = window;
    call.code = DWORD(state);
    // The check also refuses a destroyed window, and the refused call is still logged.
    if (!window || !IsWindow(window) ||
        GetWindowThreadProcessId(window, nullptr) != GetCurrentThreadId()) {
        record(call);
        return RPC_E_WRONG_THREAD;
    }
    TaskbarShown shown = taskbar_progress(window);
    shown.state = state;
    // Switching to no progress or to indeterminate resets the values to 0 of 0; other states keep
    // the last values.
    if (state == TBPF_NOPROGRESS || state == TBPF_INDETERMINATE)
        shown.completed = shown.total = 0;
    taskbar_[window] = shown;
    // Every accepted change is appended to the history, even one that repeats the current state.
    taskbar_history_.push_back(shown);
    call.ok = true;
    record(call);
    return S_OK;
}

// A value shown while there is no progress turns the button's progress on
// in the normal state, as the platform does.
HRESULT SimHost::taskbar_value(HWND window, ULONGLONG completed, ULONGLONG total)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    HostCall call{"TaskbarSetProgressValue"};
    call.handle = window;
    // The 64-bit values are logged truncated to 32 bits, while the shown progress keeps the full
    // values.
    call.in_size = DWORD(completed);
    call.out_size = DWORD(total);
    if (!window || !IsWindow(window) ||
        GetWindowThreadProcessId(window, nullptr) != GetCurrentThreadId()) {
        record(call);
        return RPC_E_WRONG_THREAD;
    }
    TaskbarShown shown = taskbar_progress(window);
    // Indeterminate also counts as no progress here and becomes TBPF_NORMAL; paused or error
    // states are kept.
    if (shown.state == TBPF_NOPROGRESS || shown.state == TBPF_INDETERMINATE)
        shown.state = TBPF_NORMAL;
    // completed is clamped to total, so 150 of 100 shows as 100 of 100.
    shown.completed = completed > total ? total : completed;
    shown.total = total;
    taskbar_[window] = shown;
    taskbar_history_.push_back(shown);
    call.ok = true;
    record(call);
    return S_OK;
}

SimHost::TaskbarShown SimHost::taskbar_progress(HWND window) const
{
    // A window that was never set gets a fresh entry naming it, with the other fields at their
    // defaults.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = taskbar_.find(window);
    if (it == taskbar_.end())
        return TaskbarShown{window};
    return it->second;
}

std::vector<SimHost::TaskbarShown> SimHost::taskbar_history() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return taskbar_history_;
}

}  // namespace sim
