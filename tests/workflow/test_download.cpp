// The download sequence against a simulated drive, through the library's
// in-process exports: open, authorize, numbered chunks, the settle pause on
// the program's seam, and the drive's verdict.
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "libphy/kelvo.h"
#include "sim/fw_image.h"
#include "support/capture.h"
#include "updater/update/update_run.h"
#include "workflow_fixture.h"

namespace {

using Chunk = std::pair<unsigned, unsigned>;   // index, length

std::vector<Chunk> WholeChunks(unsigned count)
{
    std::vector<Chunk> out;
    for (unsigned i = 0; i < count; ++i)
        out.push_back({i, 4096});
    return out;
}

struct DownloadCase {
    const char *what;
    size_t image_size;
    std::function<void(sim::VendorDrive &)> prepare;
    bool attached;
    UpdateOutcome outcome;
    unsigned error_code;
    std::vector<Chunk> chunks;
    const char *printed;                      // the program's own standard-output line
    std::vector<wft::LogLine> log;
};

class Download : public ::testing::Test {
protected:
    kt::TempCwd cwd;
    sim::SimSys sys;
    sim::ScopedPhySys scoped_phy{sys};
    sim::SimHost host{&sys};
    sim::ScopedAppSys scoped_app{host};
    wft::RecordedUtilApi api{host};
};

TEST_F(Download, SequenceAndVerdict)
{
    using L = spdlog::level::level_enum;
    const DownloadCase cases[] = {
        {"a shipped image of 409,600 bytes", 409600, nullptr, true, UpdateOutcome::Success, 0,
         WholeChunks(100), "fw OK\n", {{L::info, "update fw OK"}}},
        {"4,097 bytes", 4097, nullptr, true, UpdateOutcome::Success, 0, {{0, 4096}, {1, 1}},
         "fw OK\n", {{L::info, "update fw OK"}}},
        {"the third chunk is refused", 409600,
         [](sim::VendorDrive &d) { d.reject_chunk(2); }, true, UpdateOutcome::Failed, 3,
         WholeChunks(3), "errorcode = 3\n", {{L::err, "update failed errorcdoe = 3"}}},
        {"the drive rejects the image", 409600,
         [](sim::VendorDrive &d) { d.report_error_code(2); }, true, UpdateOutcome::Failed, 2,
         WholeChunks(100), "errorcode = 2\n", {{L::err, "update failed errorcdoe = 2"}}},
        {"the status cannot be read", 409600,
         [](sim::VendorDrive &d) {
             // Authorization reads the information twice; the third read fails.
             sim::VendorFault f;
             f.kind = sim::VendorFault::Kind::IoctlFailure;
             f.command = sim::VendorCommand::FirmwareInfo;
             f.after = 2;
             d.add_vendor_fault(f);
         },
         true, UpdateOutcome::NoResult, 0, WholeChunks(100), nullptr, {}},
        {"authorization refused", 409600, [](sim::VendorDrive &d) { d.refuse_authorization(); },
         true, UpdateOutcome::AuthorizeFailed, 0, {}, "Authorize Failed\n",
         {{L::err, "Authorize Failed"}}},
        {"no such drive", 409600, nullptr, false, UpdateOutcome::OpenFailed, 0, {}, nullptr,
         {{L::err, "opendevice Failed"}}},
    };
    for (const DownloadCase &c : cases) {
        SCOPED_TRACE(c.what);
        const sim::FwIdentity id{"VD410", "1TB", "V1.5.3", "5a3c91e0"};
        auto drive = std::make_shared<sim::VendorDrive>(sim::FwIdentity{"VD410", "1TB", "V1.5.1", "0badc0de"});
        if (c.attached)
            sys.attach(1, drive);
        if (c.prepare)
            c.prepare(*drive);
        const std::vector<uint8_t> image = sim::make_fw_image(id, c.image_size);
        host.clear_records();
        api.clear();

        wft::LogCapture log;
        kt::CaptureStream out(1);
        const DownloadResult result = RunFirmwareDownload(1, image.data(), image.size());
        const std::string printed = out.finish();

        EXPECT_EQ(c.outcome, result.outcome);
        EXPECT_EQ(c.error_code, result.error_code);
        EXPECT_EQ(c.log, log.lines());
        // The program's line, as a whole line (the library may add its own).
        if (c.printed)
            EXPECT_TRUE(printed == c.printed || printed.find(std::string("\n") + c.printed) !=
                                                    std::string::npos)
                << printed;
        for (const char *line : {"fw OK\n", "errorcode = ", "Authorize Failed\n"})
            if (!c.printed || std::string(c.printed).rfind(line, 0) != 0)
                EXPECT_EQ(std::string::npos, printed.find(line)) << printed;

        // The chunks: numbered from 0, 4096 bytes but the last, the image's
        // bytes in order; nothing after a refused one.
        std::vector<Chunk> sent;
        std::vector<uint8_t> carried;
        for (const wft::ApiCall &call : api.calls_of("chunk")) {
            sent.push_back({call.index, call.length});
            carried.insert(carried.end(), call.data.begin(), call.data.end());
        }
        EXPECT_EQ(c.chunks, sent);
        EXPECT_TRUE(std::equal(carried.begin(), carried.end(), image.begin()));

        // The settle pause goes through the program's seam, after the last
        // chunk and before the verdict is read.
        const std::vector<wft::ApiCall> calls = api.calls();
        const bool downloaded = c.outcome != UpdateOutcome::OpenFailed &&
                                c.outcome != UpdateOutcome::AuthorizeFailed;
        EXPECT_EQ(downloaded ? std::vector<DWORD>{100} : std::vector<DWORD>{}, host.sleeps());
        if (downloaded) {
            ASSERT_FALSE(calls.empty());
            EXPECT_EQ("info", calls.back().what);
            EXPECT_EQ(2048u, calls.back().length);
            EXPECT_EQ(1u, calls.back().host_sleeps);
            if (!sent.empty())
                EXPECT_EQ(0u, calls[calls.size() - 2].host_sleeps);
        }
        // The drive is left open for the caller to report and close.
        EXPECT_TRUE(api.calls_of("close").empty());
        EXPECT_EQ(c.outcome != UpdateOutcome::OpenFailed, kelvo_current_device() != nullptr);
        UtilApi.CloseDevice();
        if (c.attached)
            sys.detach(1);
    }
}

}  // namespace
