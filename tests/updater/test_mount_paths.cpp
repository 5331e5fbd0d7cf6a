// Drive letters per disk, from the logical drive strings and each volume's
// disk number.
#include <gtest/gtest.h>

#include <windows.h>
#include <winioctl.h>

#include "discovery/disk_enum.h"
#include "discovery/mount_paths.h"
#include "updater_fixture.h"
#include "updater/window/device_list_view.h"

namespace {

class MountPaths : public ut::HostTest {
protected:
    void SetUp() override
    {
        DeviceList.clear();
        MountPathMap.clear();
    }
    void TearDown() override
    {
        DeviceList.clear();
        MountPathMap.clear();
    }

    void volume(wchar_t letter, std::optional<uint32_t> disk, DWORD type = FILE_DEVICE_DISK,
                bool openable = true)
    {
        sim::HostVolume v;
        v.letter = letter;
        v.disk_number = disk;
        v.device_type = type;
        v.openable = openable;
        host_.add_volume(v);
    }
    void build()
    {
        DeviceList = EnumDiskDevices();
        host_.clear_records();
        BuildMountPathMap();
    }
};

TEST_F(MountPaths, RootsJoinTheirDisksInDriveLetterOrder)
{
    host_.add_disk(ut::system_disk(0));
    host_.add_disk(ut::kelvo_disk(1, "VD410", "AAA"));
    host_.add_disk(ut::kelvo_disk(2, "VD430", "BBB"));   // no volume with a letter
    volume(L'F', 1);
    volume(L'C', 0);
    volume(L'E', 1);
    volume(L'G', 7);                                     // a disk no record carries
    volume(L'N', std::nullopt);                          // network drive: no disk number
    volume(L'H', 1, FILE_DEVICE_DISK, false);            // cannot be opened

    ut::LogCapture log;
    build();

    EXPECT_EQ((std::map<uint32_t, std::wstring>{{0, L"C:\\"}, {1, L"E:\\F:\\"}}), MountPathMap);
    EXPECT_EQ(6u, MountPathMap[1].size());
    EXPECT_EQ((std::vector<std::string>{"FillDataToListView C:\\", "FillDataToListView E:\\",
                                        "FillDataToListView F:\\", "FillDataToListView G:\\",
                                        "FillDataToListView H:\\", "FillDataToListView N:\\"}),
              log.texts());
    for (const auto &r : log.records())
        EXPECT_EQ(spdlog::level::info, r.level);

    // Each root's volume opened with no access, shared, and closed again.
    auto opens = host_.calls_of("CreateFileW");
    ASSERT_EQ(6u, opens.size());
    const wchar_t *paths[] = {L"\\\\.\\C:", L"\\\\.\\E:", L"\\\\.\\F:",
                              L"\\\\.\\G:", L"\\\\.\\H:", L"\\\\.\\N:"};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(paths[i], opens[i].path);
        EXPECT_EQ(0u, opens[i].access);
        EXPECT_EQ(DWORD(FILE_SHARE_READ | FILE_SHARE_WRITE), opens[i].share);
        EXPECT_EQ(DWORD(OPEN_EXISTING), opens[i].disposition);
    }
    for (const auto &c : host_.calls_of("DeviceIoControl")) {
        EXPECT_EQ(DWORD(IOCTL_STORAGE_GET_DEVICE_NUMBER), c.code);
        EXPECT_EQ(0u, c.in_size);
        EXPECT_EQ(12u, c.out_size);
    }
    EXPECT_EQ(5u, host_.count("CloseHandle"));   // all but the unopened H:
    EXPECT_EQ(0, host_.open_handles());
}

// Optical drives and mounted images number their devices on their own: a CD
// that reports number 0 or 1 is no volume of disk 0 or 1.
TEST_F(MountPaths, OnlyDiskVolumesJoinADisk)
{
    host_.add_disk(ut::system_disk(0));
    host_.add_disk(ut::kelvo_disk(1, "VD410", "AAA"));
    volume(L'C', 0);
    volume(L'D', 0, FILE_DEVICE_CD_ROM);
    volume(L'E', 1, FILE_DEVICE_DVD);
    volume(L'F', 1);
    volume(L'G', 1, FILE_DEVICE_VIRTUAL_DISK);
    volume(L'H', 0, FILE_DEVICE_CD_ROM_FILE_SYSTEM);
    build();
    EXPECT_EQ((std::map<uint32_t, std::wstring>{{0, L"C:\\"}, {1, L"F:\\"}}), MountPathMap);
}

// A disk that cannot be opened has no number and no entry; disk 0 keeps
// its own roots once.
TEST_F(MountPaths, UnopenedDiskTakesNoRoots)
{
    host_.add_disk(ut::system_disk(0));
    sim::HostDisk locked = ut::kelvo_disk(4, "VD410", "LOCK");
    locked.openable = false;
    host_.add_disk(locked);
    volume(L'C', 0);
    volume(L'D', 0);
    volume(L'E', 4);
    build();
    ASSERT_EQ(1u, DeviceList.size());
    EXPECT_EQ("S6PXNM0T123456A", DeviceList[0].SerialNumber);
    EXPECT_EQ((std::map<uint32_t, std::wstring>{{0, L"C:\\D:\\"}}), MountPathMap);
}

TEST_F(MountPaths, NoRootsMeansNoEntriesAndNoVolumeOpened)
{
    host_.add_disk(ut::kelvo_disk(1, "VD410", "AAA"));
    build();
    EXPECT_TRUE(MountPathMap.empty());
    EXPECT_EQ(0u, host_.count("CreateFileW"));
    EXPECT_EQ(1u, host_.count("GetLogicalDriveStringsW"));
}

TEST_F(MountPaths, LookupAddsAnEmptyEntry)
{
    EXPECT_EQ(L"", MountPathFor(9));
    EXPECT_EQ(1u, MountPathMap.count(9));
}

}  // namespace
