/*
 * Enumerates the present disk interfaces through the device-setup functions and fills one
 * DeviceInfo per disk. For each interface, EnumDiskDevices reads the interface path,
 * QueryDiskDevice opens it and runs three storage queries (device number, geometry, descriptor),
 * and the friendly name and instance id are read from the device-setup element. A disk without a
 * device number is dropped. All platform calls go through app_sys.
 */
#include "discovery/disk_enum.h"

#include <winioctl.h>

#include <cstring>
#include <cwchar>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "platform/text_conv.h"
#include "platform/app_sys.h"

// The platform records this code relies on, as laid out on a 32-bit build.
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == 28);
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) == 6);
static_assert(sizeof(SP_DEVINFO_DATA) == 28);
static_assert(sizeof(STORAGE_DEVICE_NUMBER) == 12);
static_assert(sizeof(DISK_GEOMETRY) == 24);
static_assert(sizeof(STORAGE_PROPERTY_QUERY) == 12);
static_assert(sizeof(STORAGE_DESCRIPTOR_HEADER) == 8);
// These three asserts tie the offsets used by the platform-free descriptor reader to the real
// descriptor layout.
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, VendorIdOffset) == kDescriptorVendorIdOffsetAt);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, ProductIdOffset) ==
              kDescriptorProductIdOffsetAt);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, SerialNumberOffset) ==
              kDescriptorSerialNumberOffsetAt);

namespace {

constexpr DWORD kFriendlyNameBytes = 520;   // 259 characters and a terminator
constexpr ULONG kInstanceIdChars = 201;     // 200 characters and a terminator
// Upper bound on an interface detail record; larger reported sizes skip the interface.
constexpr DWORD kMaxDetailSize = 64 * 1024;

// On failure DeviceNumber stays 0 and PhysicalDrive stays empty, which EnumDiskDevices takes as
// the sign to drop the disk.
void query_device_number(HANDLE h, DeviceInfo &d)
{
    STORAGE_DEVICE_NUMBER number{};
    DWORD returned = 0;
    if (!app_sys->DeviceIoControl(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number,
                                  sizeof number, &returned, nullptr))
        return;
    d.DeviceNumber = number.DeviceNumber;
    // Disk number 2 gives \\.\PhysicalDrive2.
    d.PhysicalDrive = fmt::format("\\\\.\\PhysicalDrive{}", number.DeviceNumber);
}

// A failed query leaves all geometry fields at 0, so DiskCapacity reports 0.
void query_geometry(HANDLE h, DeviceInfo &d)
{
    DISK_GEOMETRY geometry{};
    DWORD returned = 0;
    if (!app_sys->DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry,
                                  sizeof geometry, &returned, nullptr))
        return;
    d.Cylinders = geometry.Cylinders.QuadPart;
    d.TracksPerCylinder = geometry.TracksPerCylinder;
    d.SectorsPerTrack = geometry.SectorsPerTrack;
    d.BytesPerSector = geometry.BytesPerSector;
}

// The descriptor is read in two calls: one for just the header, to learn its full size, then one
// for the whole descriptor.
void query_identity(HANDLE h, DeviceInfo &d)
{
    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = StorageDeviceProperty;
    query.QueryType = PropertyStandardQuery;

    STORAGE_DESCRIPTOR_HEADER header{};
    DWORD returned = 0;
    if (!app_sys->DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &header,
                                  sizeof header, &returned, nullptr))
        return;
    // The size comes from the device; an absurd one is a failed query rather
    // than a huge allocation.
    if (header.Size > kMaxDescriptorSize)
        return;

    // A reported size of 0 gives an empty buffer and a null output pointer; ReadDescriptorIdentity
    // then finds no offset words and returns three empty strings.
    std::vector<uint8_t> buffer(header.Size, 0);
    if (!app_sys->DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query,
                                  buffer.empty() ? nullptr : buffer.data(), DWORD(buffer.size()),
                                  &returned, nullptr))
        return;

    // Every offset is checked against the buffer size, so device-chosen offsets cannot read past
    // it.
    DescriptorIdentity id = ReadDescriptorIdentity(buffer.data(), buffer.size());
    d.SerialNumber = std::move(id.serial);
    d.Vendor = std::move(id.vendor);
    d.ModelNumber = std::move(id.product);
}

}  // namespace

DeviceInfo QueryDiskDevice(const std::wstring &device_path)
{
    DeviceInfo d;
    d.DevicePath = Utf8FromWide(device_path);

    // Read access with shared read and write leaves other handles to the disk unaffected.
    HANDLE h = app_sys->CreateFileW(device_path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                    nullptr);
    if (h == INVALID_HANDLE_VALUE || h == nullptr)
        return d;

    // The three queries are independent; each fills only its own fields, so one failing does not
    // stop the others.
    query_device_number(h, d);
    query_geometry(h, d);
    query_identity(h, d);
    app_sys->CloseHandle(h);
    return d;
}

std::wstring GetDeviceFriendlyName(HDEVINFO set, PSP_DEVINFO_DATA element)
{
    // 520 bytes hold 260 wide characters; the property call is given the size in bytes.
    wchar_t name[kFriendlyNameBytes / sizeof(wchar_t)] = {};
    if (!app_sys->SetupDiGetDeviceRegistryPropertyW(set, element, SPDRP_FRIENDLYNAME, nullptr,
                                                    reinterpret_cast<PBYTE>(name), sizeof name,
                                                    nullptr))
        return {};
    // A stored value need not carry its terminator; never read past the buffer.
    return BoundedWideString(name, sizeof name / sizeof name[0]);
}

std::string GetDeviceInstanceId(DEVINST node)
{
    wchar_t id[kInstanceIdChars] = {};
    // This call takes its length in characters, not bytes.
    if (app_sys->CM_Get_Device_IDW(node, id, kInstanceIdChars, 0) != CR_SUCCESS)
        return {};
    return Utf8FromWide(BoundedWideString(id, kInstanceIdChars));
}

std::vector<DeviceInfo> EnumDiskDevices()
{
    std::vector<DeviceInfo> list;
    // Only devices present now are listed, as disk interfaces.
    HDEVINFO set = app_sys->SetupDiGetClassDevsW(&kDiskInterfaceClass, nullptr, nullptr,
                                                 DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return list;

    // The loop ends at the first index whose enumeration fails, normally after the last interface.
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA iface{};
        iface.cbSize = sizeof iface;
        if (!app_sys->SetupDiEnumDeviceInterfaces(set, nullptr, &kDiskInterfaceClass, index,
                                                  &iface))
            break;

        DWORD required = 0;
        // This call only asks for the size: it is expected to fail with ERROR_INSUFFICIENT_BUFFER
        // and set required.
        app_sys->SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, 0, &required, nullptr);
        if (app_sys->GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            continue;
        // The lower bound ensures the cbSize field written below fits in the buffer.
        if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) || required > kMaxDetailSize)
            continue;

        // DWORD elements keep the detail record aligned.
        std::vector<DWORD> storage((required + sizeof(DWORD) - 1) / sizeof(DWORD), 0);
        auto *detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(storage.data());
        // cbSize must be the record's fixed size, not the size of the buffer.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        SP_DEVINFO_DATA element{};
        element.cbSize = sizeof element;
        if (!app_sys->SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, required, nullptr,
                                                       &element))
            continue;

        // The number of characters that fit after the DevicePath offset; on a 32-bit build,
        // required 100 and offset 4 give 48. wcsnlen keeps the path inside that count.
        size_t path_chars =
            (required - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath)) / sizeof(wchar_t);
        std::wstring path(detail->DevicePath, wcsnlen(detail->DevicePath, path_chars));

        DeviceInfo d = QueryDiskDevice(path);
        // Without its number the disk cannot be addressed: taking it for
        // drive 0 would send vendor commands to whatever disk that is.
        if (d.PhysicalDrive.empty()) {
            spdlog::error("GetDeviceNumber {} failed, disk skipped", d.DevicePath);
            continue;
        }
        // Name and instance id are read only for disks that are kept.
        d.FriendlyName = GetDeviceFriendlyName(set, &element);
        d.InstanceId = GetDeviceInstanceId(element.DevInst);
        list.push_back(std::move(d));
    }

    // The set is released once, after the loop, whatever happened to each interface.
    app_sys->SetupDiDestroyDeviceInfoList(set);
    return list;
}
