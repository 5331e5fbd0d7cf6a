/*
 * Sends update progress and results to the console. ConsoleFrontEnd hands out one ConsoleProgress
 * per drive, which turns flash phases into localized lines through ProgressText. It prints once
 * per phase rather than once per chunk. PrintOut writes to a stream that can be redirected or
 * silenced, while PrintErr always writes to stderr.
 */
#include "cli/console_frontend.h"

#include <cstdio>

#include "platform/text_conv.h"
#include "update/progress_texts.h"

namespace {

class ConsoleProgress final : public DownloadObserver {
public:
    ConsoleProgress(uint32_t drive, size_t position, size_t count, LANGID language)
        : language_(language)
    {
        progress_.drive = drive;
        progress_.position = position;
        progress_.count = count;
    }
    void Authorizing() override { Print(FlashPhase::Authorizing, 0); }
    // A line is printed only when sent is 0, at the start of writing, so each drive gets one
    // Writing line rather than one per chunk. The percent stays 0.
    void Writing(uint64_t sent, uint64_t) override
    {
        if (sent == 0)
            Print(FlashPhase::Writing, 0);
    }
    void Verifying() override { Print(FlashPhase::Verifying, 0); }

private:
    void Print(FlashPhase phase, unsigned percent)
    {
        progress_.phase = phase;
        progress_.percent = percent;
        PrintOut(Utf8FromWide(ProgressText(progress_, language_)) + "\n");
    }
    FlashProgress progress_;
    LANGID language_;
};

}  // namespace

namespace {
FILE *g_command_out = stdout;
}  // namespace

// A null stream silences PrintOut; PrintErr is not affected.
void SetCommandOutput(FILE *stream)
{
    g_command_out = stream;
}

void PrintOut(const std::string &text)
{
    if (!g_command_out)
        return;
    std::fwrite(text.data(), 1, text.size(), g_command_out);
    // Each write is flushed at once so progress lines appear while the update is still running.
    std::fflush(g_command_out);
}

void PrintErr(const std::string &text)
{
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

std::unique_ptr<DownloadObserver> ConsoleFrontEnd::DriveProgress(uint32_t drive, size_t position,
                                                                 size_t count, LANGID language)
{
    return std::make_unique<ConsoleProgress>(drive, position, count, language);
}

void ConsoleFrontEnd::ShowResult(const std::wstring &text, bool)
{
    // A newline is added unless the text already ends with one. Empty text prints nothing, and the
    // second argument is ignored.
    std::string out = Utf8FromWide(text);
    if (!out.empty() && out.back() != '\n')
        out += '\n';
    PrintOut(out);
}
