// Shared pieces of the end-to-end tests: where the built programs and the
// machine files are, and a run of a program in a scratch folder that serves
// as its temporary folder (so leftover files can be counted).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "driver/driver.h"
#include "driver/machine_view.h"
#include "driver/updater_app.h"

namespace e2e {

std::wstring ProductionProgram();
// The simulated-host flavour; empty when this tree does not build it.
std::wstring SimProgram();
std::wstring MachineSource(const std::string &name);
std::wstring FirmwarePackage();

// Language of the run by name, for parameterised cases.
struct Language {
    const char *name;
    LANGID id;
};
inline constexpr Language kEnglish{"English", 1033};
inline constexpr Language kChinese{"Chinese", 2052};
inline void PrintTo(const Language &l, std::ostream *os) { *os << l.name; }

// One program run in its own scratch folder.
class Run {
public:
    explicit Run(const std::wstring &program);
    // Copies machines/<name>.ini into the folder, with `[host] language = N`
    // put in front when a language is given (the files have no host section
    // then).
    void UseMachine(const std::string &name, std::optional<LANGID> language = std::nullopt);
    void Start();

    kd::UpdaterApp &app() { return *app_; }
    const std::wstring &machine_path() const { return machine_; }
    kd::Machine machine() const { return kd::ReadMachine(machine_); }
    const kd::ScratchFolder &folder() const { return folder_; }
    // What the program wrote to standard output and error so far.
    std::string Output() const;
    std::vector<std::wstring> LeftoverLibraries() const { return kd::FilesIn(folder_.path(), L"wCL*.tmp"); }
    void Stop() { app_.reset(); }

private:
    std::wstring program_;
    kd::ScratchFolder folder_;
    std::wstring machine_;
    std::unique_ptr<kd::UpdaterApp> app_;
};

}  // namespace e2e
