// Disk enumeration against the simulated host: the records, their failure
// values, the platform records and arguments used, and bounded reads of what
// a device reports.
#include <gtest/gtest.h>

#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <functional>

#include "discovery/disk_enum.h"
#include "updater_fixture.h"

namespace {

using ut::HostTest;

// Used to compare the record's narrow DevicePath and InstanceId with the simulated wide strings.
std::string utf8(const std::wstring &w)
{
    return std::string(w.begin(), w.end());   // the test's paths are ASCII
}

// No additions to HostTest; tests that need a fresh host per case make their own SimHost and
// ScopedAppSys.
class DiskEnum : public HostTest {};

TEST_F(DiskEnum, RecordHoldsWhatTheDeviceReportsIncludingPadding)
{
    sim::HostDisk d = ut::kelvo_disk(1, "VD410", "0123456789ABC");
    host_.add_disk(d);

    // One record per disk interface; vendor and model keep their padding here.
    auto list = EnumDiskDevices();
    ASSERT_EQ(1u, list.size());
    const DeviceInfo &r = list[0];
    EXPECT_EQ("\\\\.\\PhysicalDrive1", r.PhysicalDrive);
    EXPECT_EQ(utf8(d.interface_path), r.DevicePath);
    EXPECT_EQ(1u, r.DeviceNumber);
    EXPECT_EQ(utf8(d.instance_id), r.InstanceId);
    EXPECT_EQ(L"Kelvo VD410 USB Device", r.FriendlyName);
    EXPECT_EQ("0123456789ABC", r.SerialNumber);
    EXPECT_EQ("Kelvo   ", r.Vendor);
    EXPECT_EQ("VD410           ", r.ModelNumber);
    // The geometry of the 1TB template: 121601 × 255 × 63 × 512 bytes.
    EXPECT_EQ(121601, r.Cylinders);
    EXPECT_EQ(255u, r.TracksPerCylinder);
    EXPECT_EQ(63u, r.SectorsPerTrack);
    EXPECT_EQ(512u, r.BytesPerSector);
    // The device information set and every opened disk handle are released before the call
    // returns.
    EXPECT_EQ(0, host_.open_sets());
    EXPECT_EQ(0, host_.open_handles());
}

TEST_F(DiskEnum, UsesThePlatformCallsAsDescribed)
{
    host_.add_disk(ut::kelvo_disk(1, "VD410", "SER1"));
    EnumDiskDevices();

    auto sets = host_.calls_of("SetupDiGetClassDevsW");
    ASSERT_EQ(1u, sets.size());
    // One set, asked for present devices by interface.
    EXPECT_EQ(DWORD(DIGCF_PRESENT | DIGCF_DEVICEINTERFACE), sets[0].code);

    auto opens = host_.calls_of("CreateFileW");
    ASSERT_EQ(1u, opens.size());
    // Opened for read only while sharing read and write, with no flags, security or template.
    EXPECT_EQ(DWORD(GENERIC_READ), opens[0].access);
    EXPECT_EQ(DWORD(FILE_SHARE_READ | FILE_SHARE_WRITE), opens[0].share);
    EXPECT_EQ(DWORD(OPEN_EXISTING), opens[0].disposition);
    EXPECT_EQ(0u, opens[0].flags);
    EXPECT_FALSE(opens[0].security);
    EXPECT_FALSE(opens[0].template_file);

    // Disk number, geometry, then the descriptor header and the descriptor.
    auto ioctls = host_.calls_of("DeviceIoControl");
    ASSERT_EQ(4u, ioctls.size());
    // The descriptor is queried twice with the same 12-byte input: first into 8 bytes for the
    // header, then into the size the header reported.
    const DWORD codes[] = {0x2D1080, 0x70000, 0x2D1400, 0x2D1400};
    const DWORD in_sizes[] = {0, 0, 12, 12};
    const DWORD out_sizes[] = {12, 24, 8, 0};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(codes[i], ioctls[i].code) << i;
        EXPECT_EQ(in_sizes[i], ioctls[i].in_size) << i;
        // The last query's output size depends on the header, so it is checked on its own below.
        if (out_sizes[i])
            EXPECT_EQ(out_sizes[i], ioctls[i].out_size) << i;
        EXPECT_TRUE(ioctls[i].ok) << i;
    }
    // The second query asks for the size the header reported.
    EXPECT_GT(ioctls[3].out_size, 40u);
    // One handle closed for the one open, and the set destroyed once.
    EXPECT_EQ(1u, host_.count("CloseHandle"));
    EXPECT_EQ(1u, host_.count("SetupDiDestroyDeviceInfoList"));
    // One walk past the last member ends the enumeration.
    auto walks = host_.calls_of("SetupDiEnumDeviceInterfaces");
    // Two walks: the first finds the disk, the second fails and ends the loop.
    ASSERT_EQ(2u, walks.size());
    EXPECT_FALSE(walks[1].ok);
}

TEST_F(DiskEnum, RecordsFollowTheSetupOrderNotTheDiskNumbers)
{
    host_.add_disk(ut::kelvo_disk(3, "VD410", "AAA"));
    host_.add_disk(ut::system_disk(0));
    host_.add_disk(ut::kelvo_disk(1, "VD430", "BBB"));

    // Records follow the order the disks were added, 3, 0, 1, with no sort by number.
    auto list = EnumDiskDevices();
    ASSERT_EQ(3u, list.size());
    EXPECT_EQ(3u, list[0].DeviceNumber);
    EXPECT_EQ(0u, list[1].DeviceNumber);
    EXPECT_EQ(1u, list[2].DeviceNumber);
}

TEST_F(DiskEnum, NoSetMeansAnEmptyList)
{
    host_.add_disk(ut::kelvo_disk(1, "VD410", "SER1"));
    // When no set can be made, nothing is walked or destroyed, and the result is empty.
    host_.fail_class_devs(true);
    EXPECT_TRUE(EnumDiskDevices().empty());
    EXPECT_EQ(0u, host_.count("SetupDiEnumDeviceInterfaces"));
    EXPECT_EQ(0u, host_.count("SetupDiDestroyDeviceInfoList"));
}

TEST_F(DiskEnum, NoDiskMeansAnEmptyList)
{
    EXPECT_TRUE(EnumDiskDevices().empty());
    // Even with no disk the set is destroyed.
    EXPECT_EQ(0, host_.open_sets());
}

// One failing source per case: which fields keep their failure values.
struct FailureCase {
    const char *name;
    std::function<void(sim::HostDisk &)> arrange;
    std::function<void(const DeviceInfo &)> check;
};

TEST_F(DiskEnum, EachFailedSourceLeavesOnlyItsOwnFields)
{
    auto identity_kept = [](const DeviceInfo &r) {
        EXPECT_EQ("Kelvo   ", r.Vendor);
        EXPECT_EQ("VD410           ", r.ModelNumber);
    };
    auto geometry_kept = [](const DeviceInfo &r) { EXPECT_EQ(121601, r.Cylinders); };
    auto number_kept = [](const DeviceInfo &r) {
        EXPECT_EQ(2u, r.DeviceNumber);
        EXPECT_EQ("\\\\.\\PhysicalDrive2", r.PhysicalDrive);
    };
    // A geometry failure zeroes all four geometry fields; a descriptor failure empties the
    // identity strings; a zero serial offset empties only the serial; a missing name or instance
    // identifier empties only that field. Each case also checks that other sources still filled
    // theirs.
    const FailureCase cases[] = {
        {"geometry query fails", [](sim::HostDisk &d) { d.fail_geometry = true; },
         [&](const DeviceInfo &r) {
             EXPECT_EQ(0, r.Cylinders);
             EXPECT_EQ(0u, r.TracksPerCylinder);
             EXPECT_EQ(0u, r.SectorsPerTrack);
             EXPECT_EQ(0u, r.BytesPerSector);
             number_kept(r);
             identity_kept(r);
         }},
        {"descriptor header query fails",
         [](sim::HostDisk &d) { d.fail_descriptor = sim::DescriptorFailure::Header; },
         [&](const DeviceInfo &r) {
             EXPECT_EQ("", r.Vendor);
             EXPECT_EQ("", r.ModelNumber);
             EXPECT_EQ("", r.SerialNumber);
             number_kept(r);
             geometry_kept(r);
         }},
        {"descriptor query fails",
         [](sim::HostDisk &d) { d.fail_descriptor = sim::DescriptorFailure::Full; },
         [&](const DeviceInfo &r) {
             EXPECT_EQ("", r.Vendor);
             EXPECT_EQ("", r.SerialNumber);
             number_kept(r);
         }},
        {"zero serial offset", [](sim::HostDisk &d) { d.serial_offset_zero = true; },
         [&](const DeviceInfo &r) {
             EXPECT_EQ("", r.SerialNumber);
             identity_kept(r);
         }},
        {"no friendly name", [](sim::HostDisk &d) { d.friendly_name.reset(); },
         [&](const DeviceInfo &r) {
             EXPECT_EQ(L"", r.FriendlyName);
             EXPECT_EQ("SER2", r.SerialNumber);
             number_kept(r);
         }},
        {"no instance identifier",
         [](sim::HostDisk &d) { d.instance_id_result = CR_NO_SUCH_DEVNODE; },
         [&](const DeviceInfo &r) {
             EXPECT_EQ("", r.InstanceId);
             EXPECT_EQ(L"Kelvo VD410 USB Device", r.FriendlyName);
             number_kept(r);
         }},
    };
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh host per case, bound only for the loop body, so no disk of the previous case
        // remains.
        sim::SimHost host;
        sim::ScopedAppSys scope(host);
        // The system disk first, so a failure on disk 2 can be seen not to reach disk 0's record.
        host.add_disk(ut::system_disk(0));
        sim::HostDisk d = ut::kelvo_disk(2, "VD410", "SER2");
        c.arrange(d);
        host.add_disk(d);
        auto list = EnumDiskDevices();
        ASSERT_EQ(2u, list.size());
        EXPECT_EQ(utf8(d.interface_path), list[1].DevicePath);
        c.check(list[1]);
        // The other disk is untouched.
        EXPECT_EQ("S6PXNM0T123456A", list[0].SerialNumber);
        EXPECT_EQ(0, host.open_handles());
        EXPECT_EQ(0, host.open_sets());
    }
}

// A disk whose number is unknown is never taken for drive 0: it is left out
// of the list, with a log line naming its path.
TEST_F(DiskEnum, DiskWithoutReadableNumberIsLeftOutAndLogged)
{
    const FailureCase cases[] = {
        {"path cannot be opened", [](sim::HostDisk &d) { d.openable = false; }, nullptr},
        {"disk number query fails", [](sim::HostDisk &d) { d.fail_device_number = true; },
         nullptr},
    };
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimHost host;
        sim::ScopedAppSys scope(host);
        host.add_disk(ut::system_disk(0));
        sim::HostDisk d = ut::kelvo_disk(2, "VD410", "SER2");
        c.arrange(d);
        host.add_disk(d);
        // Disk 3 after the failing disk shows that enumeration continues past the skip.
        host.add_disk(ut::kelvo_disk(3, "VD430", "SER3"));
        ut::LogCapture log;
        auto list = EnumDiskDevices();
        ASSERT_EQ(2u, list.size());
        EXPECT_EQ("S6PXNM0T123456A", list[0].SerialNumber);
        EXPECT_EQ("SER3", list[1].SerialNumber);
        EXPECT_EQ(3u, list[1].DeviceNumber);
        // Exactly one record, at err level, naming the skipped interface path.
        EXPECT_EQ((std::vector<std::string>{"GetDeviceNumber " + utf8(d.interface_path) +
                                            " failed, disk skipped"}),
                  log.texts());
        EXPECT_EQ(spdlog::level::err, log.records()[0].level);
        EXPECT_EQ(0, host.open_handles());
        EXPECT_EQ(0, host.open_sets());
    }
}

TEST_F(DiskEnum, InterfaceWithoutReadableDetailIsLeftOut)
{
    // Failing either the detail size query or the detail read drops only that interface; the next
    // disk is still listed and the set released.
    const std::function<void(sim::HostDisk &)> cases[] = {
        [](sim::HostDisk &d) { d.fail_detail_size = true; },
        [](sim::HostDisk &d) { d.fail_detail = true; },
    };
    for (const auto &arrange : cases) {
        sim::SimHost host;
        sim::ScopedAppSys scope(host);
        sim::HostDisk bad = ut::kelvo_disk(1, "VD410", "BAD");
        arrange(bad);
        host.add_disk(bad);
        host.add_disk(ut::kelvo_disk(2, "VD430", "GOOD"));
        auto list = EnumDiskDevices();
        ASSERT_EQ(1u, list.size());
        EXPECT_EQ("GOOD", list[0].SerialNumber);
        EXPECT_EQ(0, host.open_sets());
    }
}

TEST(DiskCapacity, ProductOfTheGeometryInUnsigned64Bits)
{
    // 62260 × 255 × 63 × 512 = 512105932800; the 4096-byte case gives 8001618186240, too large for
    // 32 bits, so the product is taken in 64 bits.
    struct {
        int64_t cylinders;
        uint32_t tracks, sectors, bytes;
        uint64_t capacity;
    } cases[] = {
        {121601, 255, 63, 512, 1000202273280ull},
        {62260, 255, 63, 512, 512105932800ull},
        {0, 255, 63, 512, 0},
        {121601, 255, 63, 4096, 8001618186240ull},
    };
    for (const auto &c : cases) {
        DeviceInfo d;
        d.Cylinders = c.cylinders;
        d.TracksPerCylinder = c.tracks;
        d.SectorsPerTrack = c.sectors;
        d.BytesPerSector = c.bytes;
        EXPECT_EQ(c.capacity, DiskCapacity(d));
    }
}

// --- What a device reports is read within bounds -----------------------------

std::vector<uint8_t> descriptor(uint32_t size_field, size_t length,
                                std::initializer_list<std::pair<size_t, uint32_t>> offsets)
{
    // The size field goes into bytes 4 to 7 when there are at least 8 bytes; each offset is
    // written only if its 4 bytes fit, so a short buffer lacks those fields.
    std::vector<uint8_t> d(length, 0);
    if (length >= 8)
        std::memcpy(&d[4], &size_field, 4);
    for (auto [at, value] : offsets)
        if (at + 4 <= length)
            std::memcpy(&d[at], &value, 4);
    return d;
}

TEST(DescriptorString, BoundedByTheDescriptorAndItsOffsets)
{
    // A string is read from its offset to a zero byte or the buffer end, whichever comes first.
    // Offset 0 means not reported; any offset at or past the size, 0xFFFFFFFF included, gives an
    // empty string.
    std::vector<uint8_t> d(48, 0);
    std::memcpy(&d[40], "Kelvo", 5);      // terminated by the zero at 45
    std::memcpy(&d[46], "AB", 2);         // runs to the end, no terminator
    struct {
        uint32_t offset;
        const char *text;
    } cases[] = {
        {0, ""},        // not reported
        {40, "Kelvo"},
        {42, "lvo"},
        {45, ""},
        {46, "AB"},     // ends at the buffer's end
        {47, "B"},
        {48, ""},       // just outside
        {0xFFFFFFFF, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.text, DescriptorString(d.data(), d.size(), c.offset)) << c.offset;
    // A null buffer with zero size gives an empty string.
    EXPECT_EQ("", DescriptorString(nullptr, 0, 40));
}

TEST_F(DiskEnum, MalformedDescriptorsGiveEmptyOrBoundedStrings)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        const char *vendor, *product, *serial;
    };
    // A well-formed start: vendor at 40, product at 46, serial at 52.
    auto good = [] {
        // Bytes 12, 16 and 24 hold the vendor, product and serial offsets.
        auto d = descriptor(60, 60, {{12, 40}, {16, 46}, {24, 52}});
        std::memcpy(&d[40], "Kelvo", 5);
        std::memcpy(&d[46], "VD410", 5);
        std::memcpy(&d[52], "SN12345", 7);
        return d;
    };
    std::vector<Case> cases;
    cases.push_back({"well formed", good(), "Kelvo", "VD410", "SN12345"});
    {
        auto d = good();
        // 5000 lies far outside the 60-byte descriptor.
        uint32_t outside = 5000;
        std::memcpy(&d[12], &outside, 4);
        cases.push_back({"vendor offset outside", d, "", "VD410", "SN12345"});
    }
    {
        auto d = good();
        // Byte 59 was the zero after SN12345 (52 to 58); with an X there the serial runs to the
        // buffer end.
        d[59] = 'X';   // serial now runs to the end of the buffer
        cases.push_back({"serial without terminator", d, "Kelvo", "VD410", "SN12345X"});
    }
    {
        auto d = good();
        // 60 equals the descriptor's size, so the product starts just outside.
        uint32_t at_end = 60;
        std::memcpy(&d[16], &at_end, 4);
        cases.push_back({"product offset at the end", d, "Kelvo", "", "SN12345"});
    }
    // The header reports only itself: the offsets are not even there.
    cases.push_back({"header only", descriptor(8, 8, {}), "", "", ""});
    // A 20-byte descriptor: the vendor offset points outside it, the product
    // at its zero tail, and the serial offset field is not there at all.
    cases.push_back({"short descriptor", descriptor(20, 20, {{12, 100}, {16, 18}}), "", "", ""});
    // A zero size: the repeated query has no buffer and fails.
    cases.push_back({"zero size", descriptor(0, 8, {}), "", "", ""});
    // An absurd size is refused rather than allocated.
    cases.push_back({"huge size", descriptor(0x7FFFFFF0u, 60, {{12, 40}}), "", "", ""});

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimHost host;
        sim::ScopedAppSys scope(host);
        sim::HostDisk d = ut::kelvo_disk(1, "VD410", "unused");
        d.raw_descriptor = c.bytes;
        host.add_disk(d);
        auto list = EnumDiskDevices();
        ASSERT_EQ(1u, list.size());
        EXPECT_EQ(c.vendor, list[0].Vendor);
        EXPECT_EQ(c.product, list[0].ModelNumber);
        EXPECT_EQ(c.serial, list[0].SerialNumber);
        // The disk number comes from its own query, so the record stays whatever the descriptor
        // holds.
        EXPECT_EQ(1u, list[0].DeviceNumber);
    }
}

TEST_F(DiskEnum, FriendlyNameIsBoundedByItsBuffer)
{
    // The buffer is 520 bytes, 260 wide characters: 259 plus a terminator fits exactly, 260 plus a
    // terminator fails and leaves the name empty, and 260 without one is kept whole.
    struct {
        size_t length;
        bool terminated;
        size_t expected;
    } cases[] = {
        {22, true, 22},
        {259, true, 259},     // exactly fills the 520 bytes with its terminator
        {260, true, 0},       // needs 522 bytes: longer than the buffer
        {260, false, 260},    // fills the buffer with no terminator
        {10, false, 10},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        sim::SimHost host;
        sim::ScopedAppSys scope(host);
        sim::HostDisk d = ut::kelvo_disk(1, "VD410", "S");
        std::wstring name;
        // Letters A to Z repeated, so a cut name differs visibly from the full one.
        for (size_t i = 0; i < c.length; ++i)
            name += wchar_t(L'A' + i % 26);
        d.friendly_name = name;
        d.friendly_name_terminated = c.terminated;
        host.add_disk(d);
        auto list = EnumDiskDevices();
        ASSERT_EQ(1u, list.size());
        EXPECT_EQ(name.substr(0, c.expected), list[0].FriendlyName);
        auto props = host.calls_of("SetupDiGetDeviceRegistryPropertyW");
        ASSERT_EQ(1u, props.size());
        EXPECT_EQ(DWORD(SPDRP_FRIENDLYNAME), props[0].code);
        // Every query offers the same fixed 520-byte buffer.
        EXPECT_EQ(520u, props[0].out_size);
    }
}

TEST_F(DiskEnum, InstanceIdentifierIsBoundedByItsBuffer)
{
    // The buffer holds 201 characters: 201 fit without a terminator, while 250 get CR_BUFFER_SMALL
    // and an empty identifier.
    struct {
        size_t length;
        size_t expected;
    } cases[] = {
        {200, 200},
        {201, 201},   // fills all 201 characters; the platform adds no terminator
        {250, 0},     // does not fit: CR_BUFFER_SMALL
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        sim::SimHost host;
        sim::ScopedAppSys scope(host);
        sim::HostDisk d = ut::kelvo_disk(1, "VD410", "S");
        d.instance_id = L"USBSTOR\\DISK&VEN_KELVO\\";
        // The prefix is padded with the digit 7 up to the case's length.
        while (d.instance_id.size() < c.length)
            d.instance_id += L'7';
        host.add_disk(d);
        auto list = EnumDiskDevices();
        ASSERT_EQ(1u, list.size());
        EXPECT_EQ(utf8(d.instance_id.substr(0, c.expected)), list[0].InstanceId);
        auto ids = host.calls_of("CM_Get_Device_IDW");
        ASSERT_EQ(1u, ids.size());
        EXPECT_EQ(201u, ids[0].out_size);
    }
}

}  // namespace
