// Fixtures of the update workflow's tests: simulated drives behind the
// simulated host, the library's exports called in-process through UtilApi
// (recorded on the way), a real main window with a real list view, and a
// thread that answers the message boxes the program shows.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "sim/host.h"
#include "sim/phy_sys_sim.h"
#include "sim/vendor_drive.h"
#include "support/box_driver.h"
#include "support/log_capture.h"
#include "support/tempdir.h"
#include "updater/update/update_run.h"
#include "updater/platform/util_api.h"

namespace wft {

inline constexpr LANGID kChinese = 2052;
inline constexpr LANGID kEnglish = 1033;

// ---- the library's exports as UtilApi sees them -------------------------

struct ApiCall {
    std::string what;            // open, close, info, authorize, chunk
    int drive = -1;              // open
    unsigned index = 0, length = 0;   // chunk
    int result = 0;
    bool window_enabled = false;      // the main window at the time of the call
    bool notifications_on = false;    // g_hDevNotify at the time of the call
    size_t host_sleeps = 0;           // sleeps seen on the program's seam so far
    std::vector<uint8_t> data;        // chunk bytes
    std::wstring status;              // the newest status text given at the time of the call
    DWORD thread = 0;                 // the calling thread
};

// Fills UtilApi with wrappers over the in-process exports that record each
// call; puts the previous table back afterwards.
class RecordedUtilApi {
public:
    explicit RecordedUtilApi(const sim::SimHost &host);
    ~RecordedUtilApi();
    std::vector<ApiCall> calls() const;
    std::vector<ApiCall> calls_of(const std::string &what) const;
    std::vector<int> opened_drives() const;
    void clear();

    // Runs after each recorded call, on the calling thread.
    std::function<void(const ApiCall &)> on_call;

    // Called by the wrappers.
    static RecordedUtilApi *active;
    void add(ApiCall call);
    const sim::SimHost &host() const { return host_; }

private:
    const sim::SimHost &host_;
    UtilApiTable saved_;
    mutable std::mutex mutex_;
    std::vector<ApiCall> calls_;
};

// ---- the application log ------------------------------------------------

// Records what goes to spdlog's default logger (tests/support).
using kt::LogCapture;
using kt::LogLine;

// ---- message boxes ------------------------------------------------------

// Message boxes answered from a watching thread (tests/support).
using kt::BoxDriver;
using kt::SeenBox;

// Dispatches this thread's messages until pred holds or the time is up
// (a guard against a hang, not a timing assumption).
bool PumpUntil(const std::function<bool()> &pred, DWORD limit_ms = 60000);

// ---- temporary directory of the program ---------------------------------

// TMP and TEMP pointed at a fresh folder (tests/support).
using TempFolder = kt::TempEnvFolder;

// A module whose resource "FILE" 102 holds the given bytes: a copy of this
// test program with its resources replaced, loaded as a data file.
class PackageModule {
public:
    PackageModule(const std::string &folder, const std::string &bytes);
    ~PackageModule();
    HMODULE get() const { return module_; }

private:
    std::wstring path_;
    HMODULE module_ = nullptr;
};

// The generated firmware package as bytes.
std::string ShippedPackage();
const char *ShippedPackagePath();

// ---- the simulated machine with its window ------------------------------

struct DriveSpec {
    uint32_t disk = 1;
    std::string model = "VD410";
    std::string capacity = "1TB";     // "1TB" or "512GB": geometry and firmware identity
    std::string revision = "V1.4.1";
    std::string commit = "0badc0de";
};

std::wstring InstanceIdOf(uint32_t disk);
std::wstring ParentIdOf(uint32_t disk);

class Workflow : public ::testing::Test {
protected:
    Workflow();
    ~Workflow() override;

    // Adds a disk backed by a vendor drive; disks list in the order added.
    std::shared_ptr<sim::VendorDrive> AddDrive(const DriveSpec &wanted);
    // Runs the device list refresh as the window does.
    void Fill();
    std::wstring Cell(int row, int column) const;
    // Sends a command to the main window and waits until no update runs.
    void Command(WPARAM id);
    void WaitIdle();
    void Select(int row);
    // Runs the automatic update on a worker thread, as the command does, with
    // the package taken from `package_module`; this thread serves the window.
    AutoRunReport RunOnWorker(LANGID language, HMODULE package_module);
    // Writes the shipped package into the working folder as the file the
    // open-file dialog will pick.
    void OfferShippedPackage();
    // Host records of one function.
    size_t HostCount(const char *function) const { return host.count(function); }
    // The status bar's text now, and every text set on it since the window
    // was made, in order.
    std::wstring Status() const;
    static std::vector<std::wstring> StatusTexts();

    kt::TempCwd cwd;
    TempFolder temp{cwd.path()};
    sim::SimSys sys;
    sim::ScopedPhySys scoped_phy{sys};
    sim::SimHost host{&sys};
    sim::ScopedAppSys scoped_app{host};
    RecordedUtilApi api{host};
    HWND main = nullptr;
    HWND list = nullptr;
    HWND status = nullptr;
    std::vector<std::shared_ptr<sim::VendorDrive>> drives;
};

}  // namespace wft
