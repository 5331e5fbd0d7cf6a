// The library loader: resource 103 of the test program (the KelvoUtil.dll
// built in this tree) extracted to a "wCL" temporary file, loaded and bound.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "discovery/device_list.h"
#include "platform/app_log.h"
#include "platform/app_log.h"
#include "sim/host.h"
#include "support/capture.h"
#include "support/tempdir.h"
#include "platform/util_api.h"
#include "updater_fixture.h"

namespace {

std::string narrow(const std::wstring &w)
{
    return std::string(w.begin(), w.end());
}

// A fresh folder made the process's temporary directory (TMP) for a test.
// TMP pointed at a fresh folder (tests/support).
using TempDirectory = kt::TempEnvFolder;

std::string read_all(const std::wstring &path)
{
    std::ifstream in(narrow(path), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string own_resource_bytes()
{
    HMODULE self = GetModuleHandleW(nullptr);
    HRSRC res = FindResourceW(self, MAKEINTRESOURCEW(103), L"FILE");
    if (!res)
        return {};
    const char *data = static_cast<const char *>(LockResource(LoadResource(self, res)));
    return std::string(data, SizeofResource(self, res));
}

class Loader : public ::testing::Test {
protected:
    Loader() { UtilApi = UtilApiTable{}; UtilDllPath.clear(); }
    ~Loader() override { UnloadUtilDll(); }

    ut::SavedUtilApi saved_;
    TempDirectory tmp_;
    ut::LogCapture log_;
};

TEST_F(Loader, ExtractsOneWclFileOfTheResourceSizeLoadsAndBindsIt)
{
    const std::string resource = own_resource_bytes();
    ASSERT_GT(resource.size(), 4096u);
    ASSERT_EQ("MZ", resource.substr(0, 2));

    kt::CaptureStream out(1);
    InitUtilDll();
    std::string printed = out.finish();

    auto files = tmp_.files();
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ(L"wCL", files[0].substr(0, 3));
    EXPECT_EQ(tmp_.path() + files[0], UtilDllPath);
    EXPECT_EQ(resource, read_all(UtilDllPath));

    ASSERT_NE(nullptr, UtilApi.module);
    EXPECT_EQ(UtilApi.module, GetModuleHandleW(UtilDllPath.c_str()));
    const struct {
        void *entry;
        const char *name;
    } bound[] = {
        {reinterpret_cast<void *>(UtilApi.open), "KelvoOpenDevice"},
        {reinterpret_cast<void *>(UtilApi.close), "KelvoCloseDevice"},
        {reinterpret_cast<void *>(UtilApi.firmware_info), "KelvoGetFirmwareInfo"},
        {reinterpret_cast<void *>(UtilApi.authorize), "KelvoAuthorize"},
        {reinterpret_cast<void *>(UtilApi.update_fw), "KelvoUpdate_Fw"},
    };
    for (const auto &b : bound) {
        EXPECT_NE(nullptr, b.entry) << b.name;
        EXPECT_EQ(reinterpret_cast<void *>(GetProcAddress(UtilApi.module, b.name)), b.entry)
            << b.name;
    }
    // The loaded copy answers: nothing is open in it.
    EXPECT_EQ(0, UtilApi.CloseDevice());

    EXPECT_EQ(gbk::FileSavedTo() + GbkFromWide(UtilDllPath) + "\n", printed);
    EXPECT_EQ(std::vector<std::string>{"InitUtilDll"}, log_.texts());
    EXPECT_EQ(spdlog::level::info, log_.records()[0].level);
}

TEST_F(Loader, TemporaryFileGoesAwayOnlyOnceTheLibraryIsUnloaded)
{
    kt::CaptureStream out(1);
    InitUtilDll();
    out.finish();
    ASSERT_NE(nullptr, UtilApi.module);
    const std::wstring path = UtilDllPath;

    // What the program would see deleting it with the library still loaded.
    EXPECT_FALSE(DeleteFileW(path.c_str()));
    EXPECT_EQ(1u, tmp_.files().size());

    EXPECT_TRUE(UnloadUtilDll());
    EXPECT_TRUE(tmp_.files().empty());
    EXPECT_EQ(nullptr, GetModuleHandleW(path.c_str()));
    EXPECT_EQ(nullptr, UtilApi.module);
    EXPECT_EQ(nullptr, UtilApi.open);
    EXPECT_EQ(0, UtilApi.OpenDevice(1));
}

TEST_F(Loader, MissingResourcePrintsTheSystemErrorAndLogsNothing)
{
    // A module with no "FILE" resources at all.
    HMODULE other = GetModuleHandleW(L"kernel32.dll");
    ASSERT_NE(nullptr, other);
    SetLastError(0);
    ASSERT_EQ(nullptr, FindResourceW(other, MAKEINTRESOURCEW(103), L"FILE"));
    DWORD expected = GetLastError();
    ASSERT_NE(0u, expected);

    kt::CaptureStream err(2);
    InitUtilDllFrom(other);
    std::string printed = err.finish();

    EXPECT_EQ(gbk::ResourceNotFound() + std::to_string(expected) + "\n", printed);
    EXPECT_TRUE(log_.records().empty());
    EXPECT_EQ(nullptr, UtilApi.module);
    EXPECT_EQ(nullptr, UtilApi.open);
    // The name was made before the resource was looked for: an empty file.
    auto files = tmp_.files();
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ("", read_all(tmp_.path() + files[0]));
}

TEST_F(Loader, NoTemporaryFileMeansCannotCreateAndLoadFailure)
{
    kt::CaptureStream err(2);   // its own file first, while TMP still works
    SetEnvironmentVariableW(L"TMP", (tmp_.path() + L"missing\\").c_str());
    InitUtilDll();
    std::string printed = err.finish();

    EXPECT_TRUE(UtilDllPath.empty());
    EXPECT_EQ(gbk::CannotCreateFile() + "\n", printed);
    ASSERT_EQ(2u, log_.records().size());
    EXPECT_TRUE(log_.has(spdlog::level::info, "InitUtilDll"));
    EXPECT_TRUE(log_.has(spdlog::level::err, "InitUtilDll failed"));
    EXPECT_EQ(nullptr, UtilApi.module);
    EXPECT_EQ(nullptr, UtilApi.firmware_info);
}

TEST_F(Loader, ResourceThatIsNoLibraryIsWrittenButFailsToLoad)
{
    // A copy of the library whose own resource 103 holds a few text bytes.
    std::wstring host = tmp_.path() + L"carrier.dll";
    {
        std::ofstream f(narrow(host), std::ios::binary);
        std::string bytes = own_resource_bytes();
        f.write(bytes.data(), std::streamsize(bytes.size()));
    }
    const char text[] = "not a library";
    HANDLE update = BeginUpdateResourceW(host.c_str(), FALSE);
    ASSERT_NE(nullptr, update);
    ASSERT_TRUE(UpdateResourceW(update, L"FILE", MAKEINTRESOURCEW(103),
                                MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
                                const_cast<char *>(text), sizeof text - 1));
    ASSERT_TRUE(EndUpdateResourceW(update, FALSE));
    HMODULE carrier = LoadLibraryExW(host.c_str(), nullptr,
                                     LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(nullptr, carrier);

    kt::CaptureStream out(1);
    InitUtilDllFrom(carrier);
    out.finish();
    FreeLibrary(carrier);
    DeleteFileW(host.c_str());

    auto files = tmp_.files();
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ("not a library", read_all(tmp_.path() + files[0]));
    EXPECT_EQ((std::vector<std::string>{"InitUtilDll", "InitUtilDll failed"}), log_.texts());
    EXPECT_EQ(spdlog::level::err, log_.records()[1].level);
    EXPECT_EQ(nullptr, UtilApi.module);
    EXPECT_TRUE(UnloadUtilDll());
    EXPECT_TRUE(tmp_.files().empty());
}

// Loads through the simulated host's table, which does the file and load
// calls for real and lets a test act while they happen.
class GuardedLoader : public Loader {
protected:
    sim::SimHost host_;
    sim::ScopedAppSys scope_{host_};

    std::vector<std::string> sequence() const
    {
        std::vector<std::string> out;
        for (const auto &c : host_.calls())
            out.push_back(c.function);
        return out;
    }
};

TEST_F(GuardedLoader, LibrarySearchIsRestrictedToSystem32)
{
    EXPECT_TRUE(RestrictLibrarySearch());
    ASSERT_EQ(1u, host_.count("SetDefaultDllDirectories"));
    EXPECT_EQ(0x800u, host_.calls()[0].flags);   // LOAD_LIBRARY_SEARCH_SYSTEM32
    EXPECT_EQ(0x800u, host_.default_dll_directories());
}

// The file is made afresh with its own descriptor, checked and held through
// a read-only handle that shares neither writing nor deleting, and the
// library loaded while it is held: another opener can neither change nor
// delete it meanwhile (a sharing violation, error 32).
TEST_F(GuardedLoader, LibraryFileCannotBeChangedOrDeletedWhileItLoads)
{
    struct Attempt {
        DWORD write_error = 0;
        DWORD delete_error = 0;
        bool readable = false;
    };
    std::vector<Attempt> attempts;
    host_.on_load_library([&](const std::wstring &path) {
        Attempt a;
        HANDLE w = CreateFileW(path.c_str(), GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        a.write_error = w == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        if (w != INVALID_HANDLE_VALUE)
            CloseHandle(w);
        a.delete_error = DeleteFileW(path.c_str()) ? 0 : GetLastError();
        HANDLE r = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        a.readable = r != INVALID_HANDLE_VALUE;
        if (a.readable)
            CloseHandle(r);
        attempts.push_back(a);
    });

    kt::CaptureStream out(1);
    InitUtilDll();
    out.finish();

    ASSERT_EQ(1u, attempts.size());
    EXPECT_EQ(32u, attempts[0].write_error);
    EXPECT_EQ(32u, attempts[0].delete_error);
    EXPECT_TRUE(attempts[0].readable);
    ASSERT_NE(nullptr, UtilApi.module);
    EXPECT_EQ(own_resource_bytes(), read_all(UtilDllPath));

    EXPECT_EQ((std::vector<std::string>{"CreateFileW", "CloseHandle", "CreateFileW",
                                        "LoadLibraryW", "CloseHandle"}),
              sequence());
    const auto opens = host_.calls_of("CreateFileW");
    // Created new (never an existing file), written without sharing, under a
    // descriptor that leaves writing to SYSTEM and Administrators: users
    // only read and execute (0x1200a9 = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE).
    EXPECT_EQ(UtilDllPath, opens[0].path);
    EXPECT_EQ(DWORD(GENERIC_WRITE), opens[0].access);
    EXPECT_EQ(0u, opens[0].share);
    EXPECT_EQ(DWORD(CREATE_NEW), opens[0].disposition);
    EXPECT_TRUE(opens[0].security);
    EXPECT_EQ(L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)", opens[0].security_sddl);
    // Held for reading, sharing reading only.
    EXPECT_EQ(UtilDllPath, opens[1].path);
    EXPECT_EQ(DWORD(GENERIC_READ), opens[1].access);
    EXPECT_EQ(DWORD(FILE_SHARE_READ), opens[1].share);
    EXPECT_EQ(DWORD(OPEN_EXISTING), opens[1].disposition);
    EXPECT_EQ(UtilDllPath, host_.calls_of("LoadLibraryW")[0].path);
    // The held handle is the one closed after the load.
    EXPECT_EQ(opens[1].handle, host_.calls().back().handle);

    // Once loaded and released the file goes away at the end as before.
    EXPECT_TRUE(UnloadUtilDll());
    EXPECT_TRUE(tmp_.files().empty());
}

struct Interference {
    const char *name;
    bool keep_open;        // another opener holds the file for writing
    const char *log_line;
};

// Another process acting between the writing and the hold: the library is
// not loaded, and the log says why.
TEST_F(GuardedLoader, FileChangedOrHeldByAnotherOpenerIsNotLoaded)
{
    const Interference cases[] = {
        {"changed", false, "InitUtilDll failed: the library file differs from the program's copy"},
        {"held for writing", true, "InitUtilDll failed: the library file cannot be held, error 32"},
    };
    for (const Interference &c : cases) {
        SCOPED_TRACE(c.name);
        UnloadUtilDll();
        host_.clear_records();
        ut::LogCapture log;
        HANDLE other = INVALID_HANDLE_VALUE;
        host_.on_create_real_file([&](const sim::HostCall &call) {
            if (call.access != GENERIC_READ)
                return;
            other = CreateFileW(call.path.c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(INVALID_HANDLE_VALUE, other);
            SetFilePointer(other, 100, nullptr, FILE_BEGIN);
            DWORD done = 0;
            WriteFile(other, "X", 1, &done, nullptr);
            if (!c.keep_open) {
                CloseHandle(other);
                other = INVALID_HANDLE_VALUE;
            }
        });

        kt::CaptureStream out(1);
        InitUtilDll();
        out.finish();
        host_.on_create_real_file(nullptr);
        if (other != INVALID_HANDLE_VALUE)
            CloseHandle(other);

        EXPECT_EQ(nullptr, UtilApi.module);
        EXPECT_EQ(nullptr, UtilApi.open);
        EXPECT_EQ(0u, host_.count("LoadLibraryW"));
        EXPECT_TRUE(log.has(spdlog::level::err, c.log_line)) << ::testing::PrintToString(log.texts());
        // Nothing stays open: whatever was opened was closed.
        const size_t opened = host_.calls_of("CreateFileW").size();
        size_t failed = 0;
        for (const auto &o : host_.calls_of("CreateFileW"))
            failed += !o.ok;
        EXPECT_EQ(opened - failed, host_.count("CloseHandle"));
    }
}

TEST(UtilApiCalls, EmptyEntriesAreFailedCallsAndNothingIsCalled)
{
    ut::SavedUtilApi saved;
    // A library with none of the five exports.
    BindUtilApi(GetModuleHandleW(L"kernel32.dll"));
    EXPECT_NE(nullptr, UtilApi.module);
    unsigned char buffer[2048] = {};
    const unsigned char chunk[16] = {};
    EXPECT_EQ(0, UtilApi.OpenDevice(1));
    EXPECT_EQ(0, UtilApi.CloseDevice());
    EXPECT_EQ(0, UtilApi.GetFirmwareInfo(buffer, sizeof buffer));
    EXPECT_EQ(0, UtilApi.Authorize());
    EXPECT_EQ(0, UtilApi.UpdateFw(chunk, 0, sizeof chunk));
    UtilApi.module = nullptr;
}

}  // namespace
