// What a driver needs to know about a machine description file to check a
// run: per disk its number, descriptor, capacity, firmware line, scenarios,
// volumes and the `expect =` line; and what the program should therefore
// show. Only the keys a check uses are interpreted; the simulator's parser
// stays the judge of the file's validity.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "driver/driver.h"

namespace kd {

// The expected outcome of one disk in an automatic update.
enum class Expect { Unspecified, Success, Latest, Failed, AuthFailed, OpenFailed, NoFirmware, None };

struct MachineDisk {
    uint32_t number = 0;
    std::string vendor;
    std::string product;
    std::string serial;
    std::string friendly_name;
    int64_t cylinders = 0;
    std::string volumes;              // letters, e.g. "EF"
    bool present = true;
    std::string firmware;             // the whole value; empty: no simulated drive
    std::vector<std::string> scenarios;
    Expect expect = Expect::Unspecified;
    unsigned error_code = 0;          // of Expect::Failed
};

struct Machine {
    std::optional<LANGID> language;
    unsigned replug_after_eject_ms = 0;
    std::vector<MachineDisk> disks;
};

// Reads a machine file (UTF-8); throws Error on an unreadable file or a
// value this reader cannot take.
Machine ReadMachine(const std::wstring &path);
Machine ParseMachine(const std::string &text);

// The `firmware =` value of disk `number` as the file now holds it.
std::string FirmwareOf(const std::wstring &path, uint32_t number);

// The disks the list should show (present, Kelvo VD410/VD430), in order.
std::vector<const MachineDisk *> ListedDisks(const Machine &machine);
// Their rows as the program writes them.
std::vector<Row> ExpectedRows(const Machine &machine);
// The automatic update's result text for the machine's `expect =` lines;
// throws when a listed disk has none.
std::wstring ExpectedAutoResult(const Machine &machine, LANGID language);

// The model in a firmware value ("VD410 1TB V1.4.1 0badc0de" -> "VD410").
std::string FirmwareField(const std::string &firmware, size_t index);

}  // namespace kd
