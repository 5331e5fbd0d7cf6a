// A run of the simulated-host KelvoFWUpdate on a copy of a test machine, and
// the user's steps of an automatic update.
#pragma once

#include "e2e/e2e_fixture.h"

namespace e2e {

class SimRun : public Run {
public:
    SimRun(const std::string &machine, std::optional<LANGID> language = std::nullopt)
        : Run(SimProgram())
    {
        UseMachine(machine, language);
        Start();
        // The window comes first; its rows follow when the first refresh ends.
        app().WaitRowCount(int(kd::ExpectedRows(this->machine()).size()));
    }
};

// Presses FWUpdate, checks and accepts the confirmation box, and returns the
// result box (still open).
kd::MessageBoxView RunAutoUpdate(kd::UpdaterApp &app, LANGID language);

// Closes a result box with its OK button.
void CloseBox(const kd::MessageBoxView &box);

// Whether the main window is enabled once a run's result box has closed. The
// worker that showed the box gives the window back right after the box
// returns, so this waits for that (up to the driver's default wait) rather
// than reading the state in the same instant.
bool EnabledAfterTheRun(kd::UpdaterApp &app);

// The language the program will use: the machine's, else the user's.
LANGID RunLanguage(const kd::Machine &machine);

}  // namespace e2e
