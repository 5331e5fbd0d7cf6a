// kelvo_demo: one automatic update of the simulated-host KelvoFWUpdate, done
// as a user would through its window, with screenshots along the way.
//
//   kelvo_demo <program.exe> <machine.ini> <shot folder>
//
// Screenshots are taken by the calling script: for a picture NAME the demo
// creates NAME.request in the shot folder and waits until NAME.png exists.
// Prints the rows it saw, the result text and what it checked; exits 0 when
// the rows and the result match the machine file's expectations and the
// program ended with code 0.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/machine_view.h"
#include "driver/updater_app.h"
#include "window/ui_texts.h"
#include "update/progress_texts.h"
#include "update/update_texts.h"

namespace {

void Print(const std::string &text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

std::wstring Shot(const std::wstring &folder, const std::string &name)
{
    const std::wstring png = folder + L"\\" + kd::Wide(name) + L".png";
    const std::wstring request = folder + L"\\" + kd::Wide(name) + L".request";
    DeleteFileW(png.c_str());
    kd::WriteFileBytes(request, name + "\n");
    kd::WaitUntil("the screenshot " + name, [&] {
        return GetFileAttributesW(png.c_str()) != INVALID_FILE_ATTRIBUTES &&
               GetFileAttributesW(request.c_str()) == INVALID_FILE_ATTRIBUTES;
    }, kd::Ms{30000});
    return png;
}

// The text indented, line by line.
std::string Quoted(const std::wstring &text)
{
    std::string out;
    const std::string all = kd::Utf8(text);
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos)
            end = all.size();
        out += "    " + all.substr(start, end - start) + "\n";
        start = end + 1;
    }
    return out;
}

// The smallest writing percentage the progress picture waits for, so that it
// shows a download under way rather than one about to start.
constexpr unsigned kPictureMinPercent = 10;

// True when the status bar shows one drive's writing progress of at least
// kPictureMinPercent.
bool IsWritingText(const std::wstring &status, const kd::Machine &machine, LANGID language)
{
    const std::vector<const kd::MachineDisk *> listed = kd::ListedDisks(machine);
    for (size_t i = 0; i < listed.size(); ++i)
        for (unsigned percent = kPictureMinPercent; percent <= 100; ++percent) {
            FlashProgress p;
            p.drive = listed[i]->number;
            p.position = i + 1;
            p.count = listed.size();
            p.phase = FlashPhase::Writing;
            p.percent = percent;
            if (ProgressText(p, language) == status)
                return true;
        }
    return false;
}

int Demo(const std::wstring &program, const std::wstring &machine_path, const std::wstring &shots)
{
    const kd::Machine machine = kd::ReadMachine(machine_path);
    const LANGID language = machine.language.value_or(GetUserDefaultUILanguage());
    const bool zh = language == kChineseUiLanguage;
    int failures = 0;
    auto check = [&](bool ok, const std::string &what) {
        Print(std::string(ok ? "  ok    " : "  FAIL  ") + what + "\n");
        if (!ok)
            ++failures;
    };
    Print(std::string("demo: user interface language ") + std::to_string(language) +
          (zh ? " (Chinese)\n" : " (English)\n"));

    kd::LaunchOptions options;
    options.program = program;
    options.environment = {{L"KELVO_SIM_MACHINE", machine_path}};
    kd::UpdaterApp app(options);

    const std::vector<kd::Row> expected_rows = kd::ExpectedRows(machine);
    app.WaitRowCount(int(expected_rows.size()));   // listed when the first refresh ends
    const std::vector<kd::Row> rows = app.Rows();
    Print("demo: the device list shows\n" + kd::Describe(rows));
    check(kd::RowsMatch(expected_rows, rows), "rows as the machine file describes them");
    if (!kd::RowsMatch(expected_rows, rows))
        Print("demo: expected rows\n" + kd::Describe(expected_rows));
    check(app.ButtonEnabled() == !rows.empty(), "FWUpdate enabled exactly when drives are listed");
    Print("demo: screenshot " + kd::Utf8(Shot(shots, "1-list")) + "\n");

    // FWUpdate, as the button reports a click to its window.
    PostMessageW(app.main(), WM_COMMAND, MAKEWPARAM(kCmdUpdate, BN_CLICKED), LPARAM(app.button()));
    const kd::MessageBoxView confirm = app.WaitBox("the confirmation box");
    Print("demo: confirmation \"" + kd::Utf8(confirm.title) + "\"\n" + Quoted(confirm.text));
    kd::PressButton(confirm.window, IDOK);

    // The status bar while drives are written, then the result box.
    bool progress_seen = false;
    kd::WaitUntil("the update's result box", [&] {
        if (!progress_seen) {
            const std::wstring status = app.Status();
            if (IsWritingText(status, machine, language)) {
                progress_seen = true;
                Print("demo: status bar during the update\n" + Quoted(status));
                Print("demo: screenshot " + kd::Utf8(Shot(shots, "2-progress")) + "\n");
            }
        }
        return !kd::Dialogs(app.id(), app.main()).empty();
    }, kd::Ms{120000});
    check(progress_seen, "progress shown in the status bar while drives were written");

    const kd::MessageBoxView result = app.WaitBox("the update's result box");
    Print("demo: screenshot " + kd::Utf8(Shot(shots, "3-result")) + "\n");
    Print("demo: result \"" + kd::Utf8(result.title) + "\"\n" + Quoted(result.text));
    const std::wstring expected_result = kd::ExpectedAutoResult(machine, language);
    check(result.text == expected_result, "result text as the machine file's expect lines say");
    if (result.text != expected_result)
        Print("demo: expected result\n" + Quoted(expected_result));
    kd::PressButton(result.window, IDOK);

    const std::wstring idle = kStatusText.pick(zh);
    Print("demo: status bar after the run\n" + Quoted(app.Status()));

    // Updated drives are ejected; where the machine brings them back, the
    // list shows them with their new firmware.
    size_t updated = 0;
    for (const kd::MachineDisk *disk : kd::ListedDisks(machine))
        updated += disk->expect == kd::Expect::Success;
    if (updated > 0 && machine.replug_after_eject_ms > 0) {
        try {
            kd::WaitUntil("the ejected drives to come back", [&] {
                return kd::ListRowCount(app.list()) == int(rows.size()) && app.Status() != idle;
            }, kd::Ms{machine.replug_after_eject_ms + 15000});
            Print("demo: after the drives came back the list shows\n" + kd::Describe(app.Rows()) +
                  "demo: status bar\n" + Quoted(app.Status()));
            Print("demo: screenshot " + kd::Utf8(Shot(shots, "4-back")) + "\n");
        } catch (const kd::Error &e) {
            Print(std::string("demo: ") + e.what() + "\n");
        }
    }

    const DWORD code = app.Exit();
    check(code == 0, "File -> Exit ended the program with code 0 (got " + std::to_string(code) + ")");
    return failures;
}

}  // namespace

int main()
{
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argc != 4) {
        Print("usage: kelvo_demo <program.exe> <machine.ini> <shot folder>\n");
        return 2;
    }
    try {
        const int failures = Demo(argv[1], argv[2], argv[3]);
        Print(failures == 0 ? "demo: everything as expected\n"
                            : "demo: " + std::to_string(failures) + " check(s) failed\n");
        return failures == 0 ? 0 : 1;
    } catch (const std::exception &e) {
        Print(std::string("demo: FAILED: ") + e.what() + "\n");
        return 1;
    }
}
