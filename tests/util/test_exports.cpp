// The command exports: printed lines, results, and what reaches the caller's
// buffer, with and without a current device.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "libphy/kelvo.h"
#include "libphy/phy_info.h"
#include "tests/util/lib_fixture.h"
#include "support/capture.h"

namespace {

using sim::VendorCommand;

struct ExportCase {
    const char *name;
    std::function<int()> call;
    const char *failure_output;
    bool through_vendor_layer;   // logs "dev pointer is null" without a device
};

std::vector<ExportCase> command_exports()
{
    static uint8_t buffer[4096];
    return {
        {"GetFirmwareInfo", [] { return KelvoGetFirmwareInfo(buffer, 2048); },
         "GetFirmwareInfo\nGetFirmwareInfo failed\n", true},
        {"GetPrivateSmartInfo", [] { return KelvoGetPrivateSmartInfo(buffer, 512); },
         "GetPrivateSmartInfo failed\n", true},
        {"GetControlInfo", [] { return KelvoGetControlInfo(buffer, 512); },
         "GetControlInfo failed\n", false},
        {"Authorize", [] { return KelvoAuthorize(); }, "Authorize failed\n", true},
        {"Update_Fw", [] { return KelvoUpdate_Fw(buffer, 0, 4096); }, "Updata_Fw failed\n", true},
    };
}

class ExportsTest : public kt::ExportsHostTest<sim::VendorDrive> {
protected:
    void open()
    {
        ASSERT_EQ(1, open_quietly(int(kt::kDriveNumber)));
        host.sys.clear_records();
    }
};

TEST_F(ExportsTest, WithoutACurrentDeviceEveryCommandFailsWithItsLine)
{
    ASSERT_EQ(nullptr, kelvo_current_device());
    for (const auto &c : command_exports()) {
        SCOPED_TRACE(c.name);
        kt::TraceCapture log;
        kt::CaptureStream out;
        EXPECT_EQ(0, c.call());
        EXPECT_EQ(c.failure_output, out.finish());
        const std::vector<std::string> fatal{"[Fatal] libphy #84: ExecCmd ## dev pointer is null\n"};
        EXPECT_EQ(c.through_vendor_layer ? fatal : std::vector<std::string>{}, log.phy_records());
    }
    EXPECT_TRUE(host.sys.ioctls().empty());
}

TEST_F(ExportsTest, AfterAFailedOpenTheCommandsFail)
{
    kt::CaptureStream out;
    EXPECT_EQ(0, KelvoOpenDevice(7));
    uint8_t buffer[2048];
    EXPECT_EQ(0, KelvoGetFirmwareInfo(buffer, sizeof buffer));
    EXPECT_EQ("disk is \\\\.\\PhysicalDrive7\nGetFirmwareInfo\nGetFirmwareInfo failed\n", out.finish());
}

TEST_F(ExportsTest, FailingCommandsPrintTheirLineAndKeepTheDevice)
{
    open();
    const VendorCommand failing[] = {VendorCommand::FirmwareInfo, VendorCommand::PrivateSmart,
                                     VendorCommand::ControlInfo, VendorCommand::FirmwareInfo,
                                     VendorCommand::FirmwareChunk};
    auto cases = command_exports();
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        host.drive->clear_vendor_faults();
        host.drive->fail_command(failing[i]);
        kt::CaptureStream out;
        EXPECT_EQ(0, cases[i].call());
        EXPECT_EQ(cases[i].failure_output, out.finish());
        EXPECT_NE(nullptr, kelvo_current_device());
    }
}

TEST_F(ExportsTest, GetFirmwareInfoFillsExactlyTheLengthAsked)
{
    open();
    const struct { unsigned length; uint16_t read_sectors; } cases[] = {{2048, 5}, {100, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        host.sys.clear_records();
        std::vector<uint8_t> buffer(2100, 0xEE);
        kt::CaptureStream out;
        EXPECT_EQ(1, KelvoGetFirmwareInfo(buffer.data(), c.length));
        EXPECT_EQ("GetFirmwareInfo\n", out.finish());

        auto t = kt::transfers(host.sys);
        ASSERT_EQ(2u, t.size());
        EXPECT_EQ(c.read_sectors, t[1].count);
        EXPECT_EQ(0u, t[1].lba);
        auto expected = host.drive->firmware_info(c.length);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
        for (size_t i = c.length; i < buffer.size(); ++i)
            ASSERT_EQ(0xEE, buffer[i]) << i;
    }
}

TEST_F(ExportsTest, RevisionFieldKeepsTrailingZeroBytes)
{
    auto drive = std::make_shared<sim::VendorDrive>(sim::FwIdentity{"VD430", "512GB", "1.0.7", "d9fc7ce3"});
    host.sys.attach(kt::kDriveNumber, drive);
    open();
    std::vector<uint8_t> info(2048, 0xEE);
    kt::CaptureStream out;
    ASSERT_EQ(1, KelvoGetFirmwareInfo(info.data(), 2048));
    EXPECT_EQ(std::string("1.0.7\0\0", 7), std::string(info.begin() + 10, info.begin() + 17));
    EXPECT_EQ("d9fc7ce3", std::string(info.begin() + 472, info.begin() + 480));
}

TEST_F(ExportsTest, GetPrivateSmartInfoPassesTheDataThrough)
{
    open();
    std::vector<uint8_t> buffer(1100, 0xEE);
    ASSERT_EQ(1, KelvoGetPrivateSmartInfo(buffer.data(), 1000));
    auto t = kt::transfers(host.sys);
    ASSERT_EQ(2u, t.size());
    EXPECT_EQ(3, t[1].count);
    EXPECT_EQ(0, std::memcmp("KSMT", buffer.data(), 4));
    EXPECT_EQ(0, buffer[999]);
    EXPECT_EQ(0xEE, buffer[1000]);
}

TEST_F(ExportsTest, GetControlInfoSendsTheRawCommandAndCopiesAtMost512Bytes)
{
    open();
    const auto info = host.drive->control_info();
    const struct { int length; size_t copied; } cases[] = {{1000, 512}, {512, 512}, {100, 100},
                                                           {16, 16}, {0, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        host.sys.clear_records();
        std::vector<uint8_t> buffer(1100, 0xEE);
        kt::CaptureStream out;
        EXPECT_EQ(1, KelvoGetControlInfo(buffer.data(), c.length));
        EXPECT_EQ("", out.finish());

        ASSERT_EQ(1u, host.sys.ioctls().size());
        const auto &rec = host.sys.ioctls()[0];
        const std::vector<uint8_t> cdb{0xA1, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0, 0, 0, 0, 0, 0};
        EXPECT_EQ(cdb, rec.cdb);
        EXPECT_TRUE(rec.data_in);
        EXPECT_EQ(512u, rec.length);
        EXPECT_TRUE(std::equal(info.begin(), info.begin() + ptrdiff_t(c.copied), buffer.begin()));
        for (size_t i = c.copied; i < buffer.size(); ++i)
            ASSERT_EQ(0xEE, buffer[i]) << i;
    }
}

// Nothing to copy: no buffer is needed, and none is touched (the library
// stops at once on a null pointer handed to the copy, even for 0 bytes).
TEST_F(ExportsTest, GetControlInfoOfLengthZeroCopiesNothingIntoANullBuffer)
{
    open();
    kt::CaptureStream out;
    EXPECT_EQ(1, KelvoGetControlInfo(nullptr, 0));
    EXPECT_EQ(1, phy_get_control_info(kelvo_current_device(), nullptr, 0));
    EXPECT_EQ("", out.finish());
    ASSERT_EQ(2u, host.sys.ioctls().size());
    EXPECT_EQ(512u, host.sys.ioctls()[0].length);
}

TEST_F(ExportsTest, GetControlInfoRefusesANegativeLength)
{
    open();
    std::vector<uint8_t> buffer(600, 0xEE);
    kt::CaptureStream out;
    EXPECT_EQ(0, KelvoGetControlInfo(buffer.data(), -1));
    EXPECT_EQ(0, KelvoGetControlInfo(buffer.data(), INT32_MIN));
    EXPECT_EQ("GetControlInfo failed\nGetControlInfo failed\n", out.finish());
    EXPECT_EQ(std::vector<uint8_t>(600, 0xEE), buffer);
    EXPECT_TRUE(host.sys.ioctls().empty());
}

TEST_F(ExportsTest, GetControlInfoFailureLeavesTheBufferUntouched)
{
    open();
    host.drive->check_condition_on(VendorCommand::ControlInfo, 5, 0x24, 0x01);
    std::vector<uint8_t> buffer(512, 0xEE);
    EXPECT_EQ(0, phy_get_control_info(kelvo_current_device(), buffer.data(), 512));
    EXPECT_EQ(std::vector<uint8_t>(512, 0xEE), buffer);
}

TEST_F(ExportsTest, UpdateFwDoesNothing)
{
    kt::CaptureStream out;
    EXPECT_EQ(0, KelvoUpdateFw());
    open();
    EXPECT_EQ(0, KelvoUpdateFw());
    EXPECT_EQ("", out.finish());
    EXPECT_TRUE(host.sys.ioctls().empty());
}

}  // namespace
