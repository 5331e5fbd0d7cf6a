// Machine description files of the simulated host: a [host] section and one
// [disk] section per disk, `key = value` entries, `#` comments. This header
// holds the pure parts: the parser (text in, machine or error with its line
// out), the in-place rewrite of a disk's `firmware = ...` line, the control
// command parser, and the builder that turns a machine into a SimHost and a
// SimSys with simulated drives.
//
// Comments: a line whose first non-blank character is `#`, or the rest of a
// line from a `#` that follows a blank (outside a quoted value), so a value
// such as an interface path may contain `#` itself.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/fw_image.h"
#include "sim/host.h"
#include "sim/phy_sys_sim.h"
#include "sim/vendor_drive.h"

namespace sim {

// What a driver expects a run to show for a disk (the simulator ignores it).
struct Expectation {
    enum class Kind { Success, Latest, Failed, AuthFailed, OpenFailed, NoFirmware, None };
    Kind kind = Kind::Success;
    uint32_t code = 0;   // Failed: the drive's error code
};

struct Scenario {
    bool refuse_authorization = false;
    std::optional<uint8_t> error_code;          // the download ends failed with this code
    std::optional<uint32_t> fail_at_chunk;      // this chunk is refused
    std::optional<uint32_t> vanish_at_chunk;    // the drive disappears at this chunk
    bool open_fails = false;                    // \\.\PhysicalDriveN cannot be opened
    bool veto_disk = false;                     // the disk node refuses ejection
    bool veto_parent = false;                   // the parent node refuses ejection
    // Once the drive has taken this many chunks of a download, its next
    // command waits until the control channel releases it (once per run).
    std::optional<uint32_t> hold_after_chunk;
};

struct MachineDisk {
    int line = 0;                  // where its [disk] section starts
    uint32_t number = 0;
    std::string vendor, product, revision = "0001", serial;
    std::optional<std::string> capacity;   // "1TB" or "512GB" when given that way
    int64_t cylinders = 0;                 // resolved from the capacity class when given so
    std::wstring friendly_name;            // default "<vendor> <product> USB Device"
    std::wstring instance_id, parent_id, interface_path;   // defaults filled in
    std::vector<wchar_t> volumes;          // upper-case drive letters
    // Volumes of the disk that refuse their lock (files open), that cannot be
    // opened for writing, and whose flush fails.
    std::vector<wchar_t> volumes_in_use, volumes_unopenable, volumes_flush_fails;
    bool present = true;
    std::optional<FwIdentity> firmware;    // none: no drive answers pass-through
    Scenario scenario;
    uint32_t latency_ms = 0;
    std::optional<Expectation> expect;
};

struct Machine {
    std::optional<LANGID> language;        // none: the real user interface language
    uint32_t replug_after_eject_ms = 0;    // 0: an ejected disk stays away
    std::string object_scope;              // empty: the computer's named objects are its own
    std::optional<std::wstring> system_directory;   // none: C:\Windows\system32
    std::vector<wchar_t> page_files;       // drive letters of the page files in use
    std::optional<std::optional<SYSTEM_POWER_STATUS>> power;   // none: the host's default;
                                                               // an empty one: the call fails
    std::string events;                    // file the simulator appends its timeline to
    std::string trace;                     // file of the timeline, disk enumerations and sent
                                           // notifications, each with its thread's id
    uint32_t eject_latency_ms = 0;         // real time every ejection request takes
    std::vector<MachineDisk> disks;        // in enumeration order
};

struct MachineError {
    int line = 0;        // 1-based; 0 when no single line is to blame
    std::string reason;
};

struct MachineParse {
    std::optional<Machine> machine;   // set on success
    MachineError error;               // otherwise
};

// Standard geometries of the two capacity classes (255 heads, 63 sectors of
// 512 bytes per track).
constexpr int64_t kCylinders1TB = 121601;
constexpr int64_t kCylinders512GB = 62260;

MachineParse parse_machine(std::string_view text);

// "VD410 1TB V1.4.1 0badc0de".
std::string format_firmware(const FwIdentity &id);

// The text with the `firmware = ...` value of the disk numbered `number`
// replaced; every other byte (comments, spacing, line ends, a trailing
// comment on that line) kept. None when no such disk or line exists.
std::optional<std::string> rewrite_firmware_line(std::string_view text, uint32_t number,
                                                 const FwIdentity &id);

// Commands of the control channel: "plug <n>", "unplug <n>", "release <n>"
// (a held drive goes on), "busy <n>" (the latency spent so far) and
// "notify <n>" (the disk's arrival or removal announced again, as it is now).
struct ControlCommand {
    enum class Kind { Plug, Unplug, Release, Busy, Notify };
    Kind kind = Kind::Plug;
    uint32_t number = 0;
};
std::optional<ControlCommand> parse_control_command(std::string_view text);

// A machine made real: the drives' side (SimSys) and the program's side
// (SimHost). Both become the active instances of their kind on creation.
class BuiltMachine {
public:
    struct Disk {
        uint32_t number = 0;
        size_t index = 0;                       // the host's disk index
        std::shared_ptr<VendorDrive> drive;     // none without firmware
        std::optional<FwIdentity> persisted;    // identity last written to the file
        uint32_t latency_ms = 0;
        std::optional<uint32_t> hold_after_chunk;
    };

    explicit BuiltMachine(const Machine &machine);
    ~BuiltMachine();
    BuiltMachine(const BuiltMachine &) = delete;
    BuiltMachine &operator=(const BuiltMachine &) = delete;

    SimSys &sys() { return *sys_; }
    SimHost &host() { return *host_; }
    const std::vector<Disk> &disks() const { return disks_; }
    const Disk *disk(uint32_t number) const;
    const Disk *disk_at(size_t index) const;

    enum class PlugResult { UnknownDisk, Unchanged, Changed };
    // Surprise removal: the disk, its volumes and its drive go away.
    PlugResult unplug(uint32_t number);
    // The disk comes back and its drive is power-cycled.
    PlugResult plug(uint32_t number);

    // Disks whose drive will run another identity after its next power cycle
    // than the one last persisted; each is then taken as persisted.
    std::vector<std::pair<uint32_t, FwIdentity>> take_firmware_changes();

private:
    std::unique_ptr<SimSys> sys_;
    std::unique_ptr<SimHost> host_;   // after sys_: destroyed first
    std::vector<Disk> disks_;
};

}  // namespace sim
