// What the command line prints and writes, read back with a JSON parser.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/cli_reports.h"
#include "update/update_history.h"

using nlohmann::json;

namespace {

// Fixed field values; only the drive number, update image and `current` flag vary. The path is
// built from the number, so 2 gives `\\.\PhysicalDrive2`, and every listing has two mount roots.
DriveListing Listed(uint32_t drive, std::optional<std::string> update, bool current = false)
{
    DriveListing d;
    d.drive = drive;
    d.path = "\\\\.\\PhysicalDrive" + std::to_string(drive);
    d.name = "Kelvo VD410 USB Device";
    d.model = "VD410";
    d.capacity = "1TB";
    d.size = "931.51 GB";
    d.firmware = "V1.4.1";
    d.serial = "KV410A0001";
    d.mount = {"E:\\", "F:\\"};
    d.update = std::move(update);
    d.current = current;
    return d;
}

TEST(ListJson, OneObjectWithEveryDriveAndItsImage)
{
    const std::string text =
        ListJson({Listed(2, "VD410_1TB_V1.4.2.bin"), Listed(3, std::nullopt, true)});
    // Output ends with a newline.
    ASSERT_EQ('\n', text.back());
    const json doc = json::parse(text);
    // A size of 1 means `drives` is the only key.
    ASSERT_EQ(1u, doc.size());
    const json &drives = doc.at("drives");
    ASSERT_EQ(2u, drives.size());
    const json &first = drives[0];
    EXPECT_EQ(2, first.at("drive"));
    EXPECT_EQ("\\\\.\\PhysicalDrive2", first.at("path"));
    EXPECT_EQ("Kelvo VD410 USB Device", first.at("name"));
    EXPECT_EQ("VD410", first.at("model"));
    EXPECT_EQ("1TB", first.at("capacity"));
    EXPECT_EQ("931.51 GB", first.at("size"));
    EXPECT_EQ("V1.4.1", first.at("firmware"));
    EXPECT_EQ("KV410A0001", first.at("serial"));
    EXPECT_EQ(json::array({"E:\\", "F:\\"}), first.at("mount"));
    EXPECT_EQ("VD410_1TB_V1.4.2.bin", first.at("update"));
    // `at` throws on a missing key, so a drive without an image must still carry `update`, as
    // null.
    EXPECT_TRUE(drives[1].at("update").is_null());
}

TEST(ListJson, NoDriveIsAnEmptyList)
{
    // Parsed documents are compared, so formatting and spacing do not matter.
    EXPECT_EQ(json::parse(R"({"drives": []})"), json::parse(ListJson({})));
}

TEST(ListJson, DeviceBytesThatAreNotUtf8NeverStopTheListing)
{
    DriveListing d = Listed(1, std::nullopt);
    // Two invalid bytes after a valid prefix.
    d.serial = "KV\xff\xfe";
    const json doc = json::parse(ListJson({d}));
    // The parse succeeding shows the output stayed valid UTF-8. Each invalid byte comes back as
    // its own three-byte sequence, and the valid prefix is kept.
    EXPECT_EQ("KV\xEF\xBF\xBD\xEF\xBF\xBD", doc["drives"][0]["serial"]);
}

TEST(ListText, SaysWhatEachDriveWouldGet)
{
    // An empty list prints a single message line instead of no output.
    EXPECT_EQ("No Kelvo drive found.\n", ListText({}));
    // The three cases map to three endings: an image gives `update with` and its name, `current`
    // gives `current`, and neither gives `no image in the package`. The path loses its `\\.\`
    // prefix and fields are two spaces apart.
    const std::string text = ListText({Listed(2, "VD410_1TB_V1.4.2.bin"),
                                       Listed(3, std::nullopt, true), Listed(4, std::nullopt)});
    EXPECT_EQ("PhysicalDrive2  Kelvo VD410 USB Device  931.51 GB  firmware V1.4.1  serial "
              "KV410A0001  E:\\  F:\\  -> update with VD410_1TB_V1.4.2.bin\n"
              "PhysicalDrive3  Kelvo VD410 USB Device  931.51 GB  firmware V1.4.1  serial "
              "KV410A0001  E:\\  F:\\  -> current\n"
              "PhysicalDrive4  Kelvo VD410 USB Device  931.51 GB  firmware V1.4.1  serial "
              "KV410A0001  E:\\  F:\\  -> no image in the package\n",
              text);
}

TEST(SplitMountPaths, OneRootPerVolume)
{
    // An empty string gives no roots, and each root ends at its backslash, so `E:\F:\G:\` splits
    // into three.
    EXPECT_EQ(std::vector<std::string>{}, SplitMountPaths(""));
    EXPECT_EQ(std::vector<std::string>({"E:\\"}), SplitMountPaths("E:\\"));
    EXPECT_EQ(std::vector<std::string>({"E:\\", "F:\\", "G:\\"}), SplitMountPaths("E:\\F:\\G:\\"));
}

DriveRunRecord Record(UpdateOutcome outcome)
{
    DriveRunRecord r;
    r.drive = 2;
    r.serial = "KV410A0001";
    r.model = "VD410";
    r.capacity = "1TB";
    r.firmware_before = "V1.4.1";
    r.image = "VD410_1TB_V1.4.2.bin";
    r.outcome = outcome;
    // Only a failed record carries a nonzero error code, 7.
    r.error_code = outcome == UpdateOutcome::Failed ? 7 : 0;
    r.duration_ms = 1234;
    return r;
}

TEST(RunReport, EveryDriveWithItsOutcomeAndTheExitCode)
{
    DriveRunRecord current = Record(UpdateOutcome::AlreadyLatest);
    current.image.reset();
    const json doc = json::parse(
        RunReportJson({Record(UpdateOutcome::Success), Record(UpdateOutcome::Failed), current}, 1));
    EXPECT_EQ(1, doc.at("exit_code"));
    const json &drives = doc.at("drives");
    ASSERT_EQ(3u, drives.size());
    // Whole-object equality, so the entry may have no keys beyond these, and `firmware_after` is
    // null when unset.
    EXPECT_EQ(json::parse(R"({"drive": 2, "serial": "KV410A0001", "model": "VD410",
        "capacity": "1TB", "firmware_before": "V1.4.1", "image": "VD410_1TB_V1.4.2.bin",
        "outcome": "updated", "error_code": 0, "duration_ms": 1234, "firmware_after": null})"),
              drives[0]);
    EXPECT_EQ("failed", drives[1].at("outcome"));
    EXPECT_EQ(7, drives[1].at("error_code"));
    EXPECT_EQ("current", drives[2].at("outcome"));
    EXPECT_TRUE(drives[2].at("image").is_null());
}

TEST(OutcomeName, EachOutcomeHasItsOwnName)
{
    const std::pair<UpdateOutcome, const char *> names[] = {
        {UpdateOutcome::NoFirmware, "no-image"},
        {UpdateOutcome::AlreadyLatest, "current"},
        {UpdateOutcome::ImageNotLoadable, "image-damaged"},
        {UpdateOutcome::OpenFailed, "open-failed"},
        {UpdateOutcome::AuthorizeFailed, "authorize-failed"},
        {UpdateOutcome::NoResult, "no-result"},
        {UpdateOutcome::Failed, "failed"},
        {UpdateOutcome::Success, "updated"},
    };
    for (const auto &[outcome, name] : names)
        EXPECT_EQ(name, OutcomeName(outcome));
}

TEST(History, LinesAreJsonAndPrintOnePerEntry)
{
    const std::string line = HistoryLine(Record(UpdateOutcome::Success), "2026-12-13T03:00:00Z");
    // No newline inside an entry, so each written entry takes exactly one line of the history
    // file.
    EXPECT_EQ(std::string::npos, line.find('\n'));
    const json entry = json::parse(line);
    EXPECT_EQ("2026-12-13T03:00:00Z", entry.at("time"));
    EXPECT_EQ("KV410A0001", entry.at("serial"));
    EXPECT_EQ("VD410", entry.at("model"));
    EXPECT_EQ("V1.4.1", entry.at("firmware_before"));
    EXPECT_EQ("VD410_1TB_V1.4.2.bin", entry.at("image"));
    EXPECT_TRUE(entry.at("firmware_after").is_null());
    EXPECT_EQ("updated", entry.at("outcome"));

    const std::string second =
        HistoryLine(Record(UpdateOutcome::Failed), "2026-12-13T04:00:00Z");
    // A torn last line (power lost mid-write) and foreign lines are skipped.
    const std::string file = line + "\n" + "not json\n" + second + "\n" + "{\"time\": \"2026-12";
    // The skipped lines produce no output. Each entry prints its time, serial, model and capacity,
    // the firmware before, the arrow and image, then the outcome name.
    EXPECT_EQ("2026-12-13T03:00:00Z  KV410A0001  VD410 1TB  V1.4.1 -> VD410_1TB_V1.4.2.bin  "
              "updated\n"
              "2026-12-13T04:00:00Z  KV410A0001  VD410 1TB  V1.4.1 -> VD410_1TB_V1.4.2.bin  "
              "failed\n",
              HistoryText(file));
}

}  // namespace
