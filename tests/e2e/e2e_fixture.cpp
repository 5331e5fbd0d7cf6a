/*
 * Locates the built programs, machine files and firmware package from build-time macros, and runs
 * a program in its own scratch folder. The program path macro must be defined when compiling; the
 * simulator one may be absent, which gives an empty path. UseMachine prepares machine.ini before
 * Start, and Start points the program's temporary-folder, local-data and machine variables at the
 * folder. app_ is declared after folder_, so the program ends before the folder is removed.
 */
#include "e2e/e2e_fixture.h"

#ifndef KELVO_E2E_PROGRAM
#error "KELVO_E2E_PROGRAM names the built KelvoFWUpdate.exe"
#endif

namespace e2e {

namespace {
constexpr kd::Ms kStartWait{60000};   // Wine may be slow to start a program under load
}

std::wstring ProductionProgram()
{
    return kd::WindowsPath(KELVO_E2E_PROGRAM);
}

std::wstring SimProgram()
{
#ifdef KELVO_E2E_SIM_PROGRAM
    return kd::WindowsPath(KELVO_E2E_SIM_PROGRAM);
#else
    return {};
#endif
}

std::wstring MachineSource(const std::string &name)
{
    return kd::WindowsPath(std::string(KELVO_E2E_MACHINES) + "/" + name + ".ini");
}

std::wstring FirmwarePackage()
{
    return kd::WindowsPath(KELVO_TEST_FIRMWARE_PACKAGE);
}

Run::Run(const std::wstring &program) : program_(program), folder_(L"kelvo-e2e") {}

void Run::UseMachine(const std::string &name, std::optional<LANGID> language)
{
    machine_ = folder_.File(L"machine.ini");
    std::string text = kd::ReadFileBytes(MachineSource(name));
    if (language)
        text = "[host]\nlanguage = " + std::to_string(*language) + "\n\n" + text;
    kd::WriteFileBytes(machine_, text);
}

void Run::Start()
{
    // Ending any earlier program first lets a Run restart in the same folder without two programs
    // running at once.
    app_.reset();
    kd::LaunchOptions options;
    options.program = program_;
    options.directory = folder_.path();
    options.output_path = folder_.File(L"output.txt");
    options.environment = {
        {L"TEMP", folder_.path()},
        {L"TMP", folder_.path()},
        // The log file and the history of this run stay in its folder.
        {L"LOCALAPPDATA", folder_.path()},
        {L"KELVO_SIM_MACHINE", machine_.empty() ? std::nullopt : std::optional(machine_)},
    };
    app_ = std::make_unique<kd::UpdaterApp>(options, kStartWait);
}

std::string Run::Output() const
{
    return kd::ReadFileBytes(folder_.File(L"output.txt"));
}

}  // namespace e2e
