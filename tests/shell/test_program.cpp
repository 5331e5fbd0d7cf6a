// The built KelvoFWUpdate.exe: its resources as the system's resource
// functions find them, and whole runs as a child process that is told to
// quit by File -> Exit or by closing its window.
#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "driver/updater_app.h"
#include "window/ui_texts.h"
#include "updater/window/device_list_view.h"

#ifndef KELVO_TEST_PROGRAM
#error "KELVO_TEST_PROGRAM names the built KelvoFWUpdate.exe"
#endif

namespace {

const std::wstring kProgram = kd::WindowsPath(KELVO_TEST_PROGRAM);

// ---- Resources ----

class ProgramBinary : public ::testing::Test {
protected:
    void SetUp() override
    {
        module_ = LoadLibraryExW(kProgram.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(nullptr, module_) << "cannot open " << KELVO_TEST_PROGRAM;
    }
    void TearDown() override
    {
        if (module_)
            FreeLibrary(module_);
    }
    // The bytes of a resource, or nothing when it is missing.
    std::optional<std::string> resource(const wchar_t *type, int id) const
    {
        HRSRC found = FindResourceW(module_, MAKEINTRESOURCEW(id), type);
        if (!found)
            return std::nullopt;
        HGLOBAL loaded = LoadResource(module_, found);
        const char *data = static_cast<const char *>(LockResource(loaded));
        if (!data)
            return std::nullopt;
        return std::string(data, SizeofResource(module_, found));
    }

    HMODULE module_ = nullptr;
};

TEST_F(ProgramBinary, IconGroup101HoldsThreeSizes)
{
    const auto group = resource(MAKEINTRESOURCEW(14), kIconId);   // RT_GROUP_ICON
    ASSERT_TRUE(group.has_value());
    ASSERT_GE(group->size(), 6u);
    const uint16_t count = uint16_t(uint8_t((*group)[4]) | (uint8_t((*group)[5]) << 8));
    EXPECT_EQ(3, count);
    EXPECT_EQ(6u + 14u * count, group->size());
    // Its first image (48 x 48) is present as an RT_ICON entry.
    const int first_id = uint8_t((*group)[6 + 12]) | (uint8_t((*group)[6 + 13]) << 8);
    EXPECT_TRUE(resource(MAKEINTRESOURCEW(3), first_id).has_value());
    EXPECT_NE(nullptr, LoadImageW(module_, MAKEINTRESOURCEW(kIconId), IMAGE_ICON, 32, 32, 0));
}

// (That 103 holds exactly the library built in this tree is checked with the
// loader's tests.)
TEST_F(ProgramBinary, FileResources102And103AreAnArchiveAndALibrary)
{
    const auto package = resource(L"FILE", 102);
    ASSERT_TRUE(package.has_value());
    EXPECT_EQ(0, package->compare(0, 4, "PK\x03\x04"));

    const auto library = resource(L"FILE", 103);
    ASSERT_TRUE(library.has_value());
    EXPECT_EQ(0, library->compare(0, 2, "MZ"));
}

TEST_F(ProgramBinary, ManifestAsksForAdministratorDpiAwarenessAndCommonControls6)
{
    const auto manifest = resource(MAKEINTRESOURCEW(24), 1);   // RT_MANIFEST 1
    ASSERT_TRUE(manifest.has_value());
    const std::string &m = *manifest;
    EXPECT_NE(std::string::npos, m.find("level=\"requireAdministrator\""));
    const size_t awareness = m.find("<dpiAwareness");
    ASSERT_NE(std::string::npos, awareness);
    const size_t value = m.find('>', awareness);
    EXPECT_EQ(value + 1, m.find("PerMonitorV2", value));   // first choice, with fallbacks after it
    EXPECT_NE(std::string::npos, m.find(">true/pm</dpiAware>"));
    const size_t controls = m.find("name=\"Microsoft.Windows.Common-Controls\"");
    ASSERT_NE(std::string::npos, controls);
    const size_t identity_end = m.find("/>", controls);
    const size_t version = m.find("version=\"6.0.0.0\"", controls);
    EXPECT_LT(version, identity_end);
}

TEST_F(ProgramBinary, VersionRecordNamesTheProductAndVersion)
{
    const auto record = resource(MAKEINTRESOURCEW(16), 1);   // RT_VERSION 1
    ASSERT_TRUE(record.has_value());
    std::vector<char> copy(record->begin(), record->end());
    copy.resize(copy.size() * 2);   // room the version functions may use
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT size = 0;
    ASSERT_TRUE(VerQueryValueW(copy.data(), L"\\", reinterpret_cast<void **>(&fixed), &size));
    EXPECT_EQ(0xFEEF04BDu, fixed->dwSignature);
    EXPECT_EQ(0x00010000u, fixed->dwFileVersionMS);
    EXPECT_EQ(0u, fixed->dwFileVersionLS);
    EXPECT_EQ(0x00010000u, fixed->dwProductVersionMS);
    EXPECT_EQ(DWORD(VFT_APP), fixed->dwFileType);

    struct Value {
        const wchar_t *name;
        const wchar_t *text;
    };
    for (Value v : {Value{L"ProductName", L"KelvoFWUpdate"}, Value{L"FileVersion", L"1.0.0.0"},
                    Value{L"ProductVersion", L"1.0.0.0"}}) {
        wchar_t *text = nullptr;
        const std::wstring key = std::wstring(L"\\StringFileInfo\\040904b0\\") + v.name;
        ASSERT_TRUE(VerQueryValueW(copy.data(), key.c_str(), reinterpret_cast<void **>(&text), &size))
            << testing::PrintToString(std::wstring(v.name));
        EXPECT_EQ(std::wstring(v.text), text);
    }
}

// ---- Whole runs ----

constexpr kd::Ms kRunWait{60000};   // Wine may be slow to start a program under load

struct QuitCase {
    const char *name;
    UINT message;
    WPARAM wparam;
};

void PrintTo(const QuitCase &c, std::ostream *os)
{
    *os << c.name;
}

class ProgramRun : public ::testing::TestWithParam<QuitCase> {};

TEST_P(ProgramRun, QuitsWithCodeZeroAndLeavesNoLibraryFile)
{
    // A fresh folder as the child's temporary directory, holding its output.
    kd::ScratchFolder temp(L"kelvo-shell");
    kd::LaunchOptions options;
    options.program = kProgram;
    options.output_path = temp.File(L"stdout.txt");
    options.environment = {{L"TMP", temp.path()}, {L"TEMP", temp.path()}};

    kd::UpdaterApp app(options, kRunWait);
    const std::vector<std::wstring> library_files = kd::FilesIn(temp.path(), L"wCL*.tmp");
    // The disks are listed off the window's thread: a quit before that pass
    // began would rightly skip it (closing during a pass is tested elsewhere).
    kd::WaitUntil("the first pass over the disks", [&] {
        return kd::ReadFileBytes(options.output_path).find("] [info] FillDataToListView") !=
               std::string::npos;
    }, kRunWait);
    PostMessageW(app.main(), GetParam().message, GetParam().wparam, 0);
    EXPECT_EQ(0u, app.process().WaitExit(kRunWait));
    // While it ran, the library sat in one temporary file; afterwards it is gone.
    EXPECT_EQ(1u, library_files.size());
    EXPECT_TRUE(kd::FilesIn(temp.path(), L"wCL*.tmp").empty());

    const std::string output = kd::ReadFileBytes(options.output_path);
    EXPECT_NE(std::string::npos, output.find("Windows version: ")) << output;
    EXPECT_NE(std::string::npos, output.find("] [info] program start...")) << output;
    EXPECT_NE(std::string::npos, output.find("] [info] InitUtilDll")) << output;
    EXPECT_EQ(std::string::npos, output.find("InitUtilDll failed")) << output;
    EXPECT_NE(std::string::npos, output.find("] [info] FillDataToListView")) << output;
    EXPECT_NE(std::string::npos, output.find("] [info] QuitApp()")) << output;
}

INSTANTIATE_TEST_SUITE_P(Quit, ProgramRun,
                         ::testing::Values(QuitCase{"FileExit", WM_COMMAND, kCmdExit},
                                           QuitCase{"CloseWindow", WM_CLOSE, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
