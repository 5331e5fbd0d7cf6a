/*
 * Reads a machine description text into a Machine and works out from it what the program should
 * show. ParseMachine walks the lines section by section and hands each key under [disk] to
 * ReadDiskKey, for the disk that section created. Values first pass through Value, which drops
 * quotes or a trailing comment, and numeric ones then pass through Number. ListedDisks picks the
 * disks the list should hold, and ExpectedRows and ExpectedAutoResult turn those into the expected
 * list rows and the expected automatic-update text. FirmwareOf reads the file again on each call,
 * so it sees edits made during a run.
 */
#include "driver/machine_view.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "discovery/device_list.h"
#include "discovery/firmware_info.h"
#include "update/update_texts.h"

namespace kd {

namespace {

// Standard geometry per capacity class (255 heads, 63 sectors, 512 bytes).
constexpr int64_t kCylinders1TB = 121601;
constexpr int64_t kCylinders512GB = 62260;
// One cylinder is 255 × 63 × 512 = 8,225,280 bytes, so 121601 cylinders give 1,000,202,273,280
// bytes and 62260 give 512,105,932,800.
constexpr int64_t kBytesPerCylinder = 255LL * 63 * 512;

// Removes spaces, tabs and carriage returns at both ends, which also drops the carriage return
// that getline leaves on CRLF lines; an all-blank string becomes empty.
std::string Trim(const std::string &text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// A value without its comment; a quoted value keeps its inner spaces.
std::string Value(const std::string &raw)
{
    std::string value = Trim(raw);
    // A quoted value ends at the second quote and anything after it is dropped, so "a b" # note
    // gives a b; a missing closing quote is an Error.
    if (!value.empty() && value.front() == '"') {
        const size_t close = value.find('"', 1);
        if (close == std::string::npos)
            throw Error("unterminated quoted value: " + raw);
        return value.substr(1, close - 1);
    }
    // A comment needs a space before the hash: v1 # x gives v1, but a#b stays whole.
    const size_t hash = value.find(" #");
    if (hash != std::string::npos)
        value = Trim(value.substr(0, hash));
    return value;
}

std::string ReadText(const std::wstring &path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    if (!in)
        throw Error("cannot read the machine file " + Utf8(path));
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Accepts only text that is wholly a number fitting unsigned long. stoul throws on empty or
// non-numeric text or on overflow, and a partial parse such as 12x (2 of 3 characters used) falls
// through; all of these end in the same Error naming the key.
unsigned long Number(const std::string &text, const std::string &key)
{
    try {
        size_t used = 0;
        const unsigned long n = std::stoul(text, &used);
        if (used == text.size())
            return n;
    } catch (const std::exception &) {
    }
    throw Error("machine file: " + key + " is not a number: " + text);
}

// Only the first word selects the outcome. For failed, a second word is the error code: expect =
// failed 5 stores Failed and 5, while expect = failed alone fails in Number on the empty code.
void ReadExpect(MachineDisk &disk, const std::string &value)
{
    std::istringstream words(value);
    std::string word;
    words >> word;
    static const std::pair<const char *, Expect> kinds[] = {
        {"success", Expect::Success},         {"latest", Expect::Latest},
        {"failed", Expect::Failed},           {"auth-failed", Expect::AuthFailed},
        {"open-failed", Expect::OpenFailed},  {"no-firmware", Expect::NoFirmware},
        {"none", Expect::None},
    };
    for (const auto &[name, kind] : kinds)
        if (word == name)
            disk.expect = kind;
    // An unrecognised first word leaves a fresh disk at Unspecified, and that is rejected here.
    if (disk.expect == Expect::Unspecified)
        throw Error("machine file: unknown expectation: " + value);
    if (disk.expect == Expect::Failed) {
        std::string code;
        words >> code;
        disk.error_code = unsigned(Number(code, "expect failed"));
    }
}

// Keys not named here are ignored. A repeated key overwrites the earlier value, except scenario,
// which appends.
void ReadDiskKey(MachineDisk &disk, const std::string &key, const std::string &value)
{
    if (key == "number") {
        disk.number = uint32_t(Number(value, key));
    } else if (key == "vendor") {
        disk.vendor = value;
    } else if (key == "product") {
        disk.product = value;
    } else if (key == "serial") {
        disk.serial = value;
    } else if (key == "friendly_name") {
        disk.friendly_name = value;
    } else if (key == "capacity") {
        // capacity and cylinders both set the cylinder count, so whichever of the two comes later
        // in the section wins.
        if (value == "1TB")
            disk.cylinders = kCylinders1TB;
        else if (value == "512GB")
            disk.cylinders = kCylinders512GB;
        else
            throw Error("machine file: unknown capacity " + value);
    } else if (key == "cylinders") {
        disk.cylinders = int64_t(Number(value, key));
    } else if (key == "volumes") {
        // Spaces are dropped and the letters are upper-cased and sorted, so e f becomes EF, which
        // ExpectedRows shows as E:\F:\.
        disk.volumes.clear();
        for (char c : value)
            if (c != ' ')
                disk.volumes += char(std::toupper(static_cast<unsigned char>(c)));
        std::sort(disk.volumes.begin(), disk.volumes.end());
    } else if (key == "present") {
        // Any value other than exactly no keeps the disk present.
        disk.present = value != "no";
    } else if (key == "firmware") {
        disk.firmware = value;
    } else if (key == "scenario") {
        // Splits a comma-separated list and trims each item; an empty item between two commas is
        // kept as an empty string.
        std::istringstream items(value);
        std::string item;
        while (std::getline(items, item, ','))
            disk.scenarios.push_back(Trim(item));
    } else if (key == "expect") {
        ReadExpect(disk, value);
    }
}

std::string StripSpaces(std::string text)
{
    StripWhitespace(text);
    return text;
}

// Prefix match: a scenario counts when it begins with name, so longer entries that start with the
// name also count.
bool HasScenario(const MachineDisk &disk, const std::string &name)
{
    return std::any_of(disk.scenarios.begin(), disk.scenarios.end(),
                       [&](const std::string &s) { return s.rfind(name, 0) == 0; });
}

}  // namespace

// Blank lines and lines starting with # after trimming are skipped. Key lines before any section,
// and host keys other than language and replug_after_eject_ms, are read but ignored. Each [disk]
// header appends a new disk before the section is set, so disk keys always land on the latest
// disk.
Machine ParseMachine(const std::string &text)
{
    Machine machine;
    std::istringstream lines(text);
    std::string line;
    enum { None, Host, Disk } section = None;
    while (std::getline(lines, line)) {
        const std::string trimmed = Trim(line);
        if (trimmed.empty() || trimmed[0] == '#')
            continue;
        if (trimmed == "[host]") {
            section = Host;
            continue;
        }
        if (trimmed == "[disk]") {
            section = Disk;
            machine.disks.emplace_back();
            continue;
        }
        // The split is at the first =, so a value may itself contain =.
        const size_t equals = trimmed.find('=');
        if (equals == std::string::npos)
            throw Error("machine file: not a key = value line: " + trimmed);
        const std::string key = Trim(trimmed.substr(0, equals));
        const std::string value = Value(trimmed.substr(equals + 1));
        if (section == Host && key == "language")
            machine.language = LANGID(Number(value, key));
        else if (section == Host && key == "replug_after_eject_ms")
            machine.replug_after_eject_ms = unsigned(Number(value, key));
        else if (section == Disk)
            ReadDiskKey(machine.disks.back(), key, value);
    }
    return machine;
}

Machine ReadMachine(const std::wstring &path)
{
    return ParseMachine(ReadText(path));
}

// Re-reads the file on every call and returns the firmware of the first disk with that number;
// when no disk has it, an Error is thrown.
std::string FirmwareOf(const std::wstring &path, uint32_t number)
{
    for (const MachineDisk &disk : ReadMachine(path).disks)
        if (disk.number == number)
            return disk.firmware;
    throw Error("machine file " + Utf8(path) + " has no disk " + std::to_string(number));
}

// Counts whitespace-separated words from zero. With VD410 1TB V1.4.1 0badc0de, index 2 gives
// V1.4.1, index 3 gives 0badc0de and index 4 gives empty.
std::string FirmwareField(const std::string &firmware, size_t index)
{
    std::istringstream words(firmware);
    std::string word;
    for (size_t i = 0; words >> word; ++i)
        if (i == index)
            return word;
    return {};
}

// Vendor and product are compared after StripSpaces, so padded descriptor strings still match. The
// returned pointers point into machine.disks and are valid only while machine lives.
std::vector<const MachineDisk *> ListedDisks(const Machine &machine)
{
    std::vector<const MachineDisk *> out;
    for (const MachineDisk &disk : machine.disks) {
        const std::string product = StripSpaces(disk.product);
        if (disk.present && StripSpaces(disk.vendor) == "Kelvo" &&
            (product == "VD410" || product == "VD430"))
            out.push_back(&disk);
    }
    return out;
}

std::vector<Row> ExpectedRows(const Machine &machine)
{
    std::vector<Row> rows;
    for (const MachineDisk *disk : ListedDisks(machine)) {
        // A disk with no firmware value, or with an open-fails scenario, shows its serial in the
        // firmware column.
        std::string shown = disk->serial;
        if (!disk->firmware.empty() && !HasScenario(*disk, "open-fails")) {
            // The fourth firmware word is the commit. resize pads it with NUL bytes, or cuts it,
            // to exactly kCommitLength, so VersionForCommit reads a key of fixed size. When no
            // version is known, the third word cut to kFwRevLength is shown instead.
            std::string commit = FirmwareField(disk->firmware, 3);
            commit.resize(kCommitLength, '\0');
            const std::optional<std::string> version =
                VersionForCommit(reinterpret_cast<const unsigned char *>(commit.data()));
            shown = version ? *version : FirmwareField(disk->firmware, 2).substr(0, kFwRevLength);
        }
        std::wstring mount;
        for (char letter : disk->volumes)
            mount += std::wstring(1, wchar_t(letter)) + L":\\";
        // The cells are: friendly name, device path \\.\PhysicalDriveN, capacity as cylinders ×
        // 8,225,280 bytes through FormatCapacity, the firmware text, and the drive letters.
        rows.push_back({Wide(disk->friendly_name),
                        L"\\\\.\\PhysicalDrive" + std::to_wstring(disk->number),
                        Wide(FormatCapacity(uint64_t(disk->cylinders * kBytesPerCylinder))),
                        Wide(shown), mount});
    }
    return rows;
}

// Builds one message per listed disk and joins them in list order; each call also gets the number
// of listed disks.
std::wstring ExpectedAutoResult(const Machine &machine, LANGID language)
{
    const std::vector<const MachineDisk *> listed = ListedDisks(machine);
    std::wstring text;
    for (const MachineDisk *disk : listed) {
        UpdateOutcome outcome = UpdateOutcome::Success;
        switch (disk->expect) {
        case Expect::Success: outcome = UpdateOutcome::Success; break;
        case Expect::Latest: outcome = UpdateOutcome::AlreadyLatest; break;
        case Expect::Failed: outcome = UpdateOutcome::Failed; break;
        case Expect::AuthFailed: outcome = UpdateOutcome::AuthorizeFailed; break;
        case Expect::OpenFailed: outcome = UpdateOutcome::OpenFailed; break;
        case Expect::NoFirmware: outcome = UpdateOutcome::NoFirmware; break;
        // A listed disk must state an outcome; none, or no expect line at all, cannot be turned
        // into expected text.
        case Expect::None:
        case Expect::Unspecified:
            throw Error("machine file: listed disk " + std::to_string(disk->number) +
                        " has no usable expect = line");
        }
        text += AutoUpdateMessage(outcome, disk->number, disk->error_code,
                                  Wide(StripSpaces(disk->product)), language, listed.size());
    }
    return text;
}

}  // namespace kd
