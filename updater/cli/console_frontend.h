// The command line as the front end of an update run: one line per phase of
// each drive and the result texts, on standard output.
#pragma once

#include <cstdio>
#include <string>

#include "update/update_frontend.h"

class ConsoleFrontEnd final : public UpdateFrontEnd {
public:
    void RunStarted() override {}
    void RunEnded() override {}
    void FlashStarted(LANGID) override {}
    void FlashEnded() override {}
    void DriveEnded(UpdateOutcome) override {}
    std::unique_ptr<DownloadObserver> DriveProgress(uint32_t drive, size_t position,
                                                    size_t count, LANGID language) override;
    void ShowResult(const std::wstring &text, bool question_icon) override;
};

// Where PrintOut writes (null: nowhere); standard output until set.
void SetCommandOutput(FILE *stream);
// Writes UTF-8 text to the command's output / standard error as it stands.
void PrintOut(const std::string &text);
void PrintErr(const std::string &text);
