// The user-facing texts of the automatic and the manual firmware update.
// Pure functions of the outcome and the drive's facts, so every wording can
// be checked without a window. Chinese is chosen by language code 2052, any
// other code selects English; a few texts are Chinese under every language.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

inline constexpr uint16_t kChineseLanguage = 2052;

// What happened to one drive in an update.
enum class UpdateOutcome {
    NoFirmware,         // no member of the package fits the drive
    AlreadyLatest,      // the drive already runs the newest firmware
    ImageNotLoadable,   // the chosen image's file could not be read
    DamagedImage,       // the chosen member could not be extracted whole, or its
                        // file read back differs from it in size or CRC-32
    OpenFailed,         // the drive could not be opened
    AuthorizeFailed,    // the drive refused the authorization
    NoResult,           // the drive's status could not be read after the download
    Failed,             // the drive reported a failed update with an error code
    Success,
    SystemDiskRefused,   // the drive holds the Windows volume: never written
    PageFileRefused,     // the drive holds a volume with a page file: never written
};

// The line the automatic update adds to its result text for one drive.
// `model` is the white-space-free model (empty when the drive has no record);
// `rows` is the number of rows listed when the run began. Empty for the
// outcomes that add nothing (no result, image not loadable).
std::wstring AutoUpdateMessage(UpdateOutcome outcome, uint32_t drive, unsigned error_code,
                               const std::wstring &model, uint16_t language, std::size_t rows);

// Title of the result boxes of both updates.
inline constexpr const wchar_t *kUpdateResultTitle = L"KelvoFWUpdate";

// Shown by the manual update when the chosen file is not a usable package
// (Chinese under every language).
inline constexpr const wchar_t *kInvalidPackageText = L"无效的bin文件。";

// The automatic update's confirmation box.
std::wstring AutoConfirmText(uint16_t language);
std::wstring AutoConfirmCaption(uint16_t language);

// Refusals of an update start: one already runs (here or in another
// process), or its worker could not start.
std::wstring UpdateBusyText(uint16_t language);
std::wstring WorkerStartFailedText(uint16_t language);

// The manual update's confirmation box.
std::wstring ManualConfirmText(uint16_t language);
std::wstring ManualConfirmCaption(uint16_t language);

// The manual update's refusal when drive N, chosen before the open-file
// dialog, is another drive (or none) once the dialog has closed.
std::wstring DriveChangedText(uint32_t drive, uint16_t language);

// One result box of the manual update.
struct ManualResultBox {
    std::wstring text;
    bool question_icon = false;   // question-mark icon; otherwise a plain OK box
};

// The manual update's box for an outcome of the download; none for the
// outcome no result (and for outcomes the manual update does not report).
std::optional<ManualResultBox> ManualUpdateResultBox(UpdateOutcome outcome, unsigned error_code,
                                                     uint16_t language);
