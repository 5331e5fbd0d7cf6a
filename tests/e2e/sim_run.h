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

// The language the program will use: the machine's, else the user's.
LANGID RunLanguage(const kd::Machine &machine);

}  // namespace e2e
