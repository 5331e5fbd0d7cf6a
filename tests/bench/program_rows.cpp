// Rows 2-4: the simulated-host program (bin-sim) run on machines the
// benchmark writes, driven from this process through its windows. A pass
// over the disks is seen to end in the program's log on its standard output:
// one "FillDataToListView <disk>" line per disk and one "RealFwRev" line per
// Kelvo drive read.
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <stdexcept>

#include "bench.h"
#include "discovery/disk_enum.h"
#include "discovery/firmware_info.h"
#include "driver/driver.h"
#include "driver/updater_app.h"
#include "libphy/phy_sys.h"
#include "libphy/vcmd.h"
#include "scsi/scsi.h"
#include "platform/app_sys.h"
#include "window/ui_texts.h"
#include "update/update_texts.h"

namespace bench {

namespace {

constexpr kd::Ms kStartWait{60000};
constexpr kd::Ms kRunWait{180000};
constexpr uint32_t kSettleMs = 100;   // the program's pause after each drive's download
// Firmware the package replaces, and firmware it has nothing newer for.
const char *const kOldVd410 = "VD410 1TB V1.4.1 0badc0de";
const char *const kOldVd410Small = "VD410 512GB V1.5.1 1a2b3c4d";
const char *const kCurrentVd430 = "VD430 512GB V1.0.7 5e6f7a8b";

// Counts the lines of `text` that contain `needle` and, when `also` is given, `also` as well. A
// last line without a trailing newline still counts, and empty text gives 0. For example, "a
// X\nb\nX c" with needle "X" gives 2.
int CountLines(const std::string &text, const char *needle, const char *also = nullptr)
{
    int n = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string_view line(text.data() + start, end - start);
        if (line.find(needle) != std::string_view::npos &&
            (!also || line.find(also) != std::string_view::npos))
            ++n;
        // Moving past the newline; when `end` was set to the text's size, this steps beyond it and
        // ends the loop.
        start = end + 1;
    }
    return n;
}

// The bytes a file gained since the last look.
class Tail {
public:
    // The share flags let the running program keep writing, and even replace, the file while it is
    // read here. A file that does not exist yet is an error rather than something to wait for.
    explicit Tail(const std::wstring &path)
    {
        file_ = CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
        if (file_ == INVALID_HANDLE_VALUE)
            throw std::runtime_error("cannot read the program's output " + kd::Utf8(path));
    }
    ~Tail() { CloseHandle(file_); }
    Tail(const Tail &) = delete;
    Tail &operator=(const Tail &) = delete;
    // Drops everything written so far, so that the next Read returns only output that comes after
    // this call.
    void Skip() { Read(); }
    // Reads until ReadFile gives zero bytes, that is, to the file's current end. The handle's
    // position stays there, so each call returns only what was appended since the previous one,
    // and an empty string if nothing was.
    std::string Read()
    {
        std::string out;
        char buffer[16384];
        DWORD n = 0;
        while (ReadFile(file_, buffer, sizeof buffer, &n, nullptr) && n > 0)
            out.append(buffer, n);
        return out;
    }

private:
    HANDLE file_;
};

// One pass's log, gathered until it has every disk's line and every Kelvo
// drive's firmware line.
struct PassLog {
    // How many disk lines and firmware lines make the pass complete.
    int disks;
    int kelvos;
    std::string text;
    // Appends the new output and recounts over the whole gathered text, so lines split across two
    // reads are still found. The check is ">=", so extra lines do not stop a pass from ending, and
    // a disk line counts only if it also names "PhysicalDrive".
    bool Add(const std::string &more)
    {
        text += more;
        return CountLines(text, "FillDataToListView ", "PhysicalDrive") >= disks &&
               CountLines(text, "RealFwRev = ") >= kelvos;
    }
};

// The program on a machine of its own, in a scratch folder that is also its
// temporary folder.
class ProgramRun {
public:
    // The machine file is written when the object is made. Start must be called before app() or
    // Busy, since app_ is empty until then.
    explicit ProgramRun(const std::string &machine) : folder_(L"kelvo-bench")
    {
        kd::WriteFileBytes(MachinePath(), machine);
    }
    std::wstring MachinePath() const { return folder_.File(L"machine.ini"); }
    std::wstring OutputPath() const { return folder_.File(L"output.txt"); }
    // TEMP, TMP and KELVO_SIM_MACHINE all point into the scratch folder. Row 4 launches with these
    // options directly, without Start, so that it can time the launch itself.
    kd::LaunchOptions Launch() const
    {
        kd::LaunchOptions options;
        options.program = SimProgram();
        options.directory = folder_.path();
        options.output_path = OutputPath();
        options.environment = {{L"TEMP", folder_.path()},
                               {L"TMP", folder_.path()},
                               {L"KELVO_SIM_MACHINE", MachinePath()}};
        return options;
    }
    void Start() { app_ = std::make_unique<kd::UpdaterApp>(Launch(), kStartWait); }
    kd::UpdaterApp &app() { return *app_; }
    // Milliseconds of latency the disks' drives have spent so far.
    uint64_t Busy(const std::vector<uint32_t> &disks)
    {
        uint64_t sum = 0;
        for (uint32_t disk : disks) {
            // The simulated host's answer is one more than the busy milliseconds, and anything
            // below 1 means the disk has no count. For example, 251 adds 250 ms.
            const LRESULT answer =
                kd::SimControl(app_->id(), "busy " + std::to_string(disk), kStartWait);
            if (answer < 1)
                throw std::runtime_error("the simulated host has no busy count for disk " +
                                         std::to_string(disk));
            sum += uint64_t(answer - 1);
        }
        return sum;
    }
    // Can be called more than once. A kd::Error from Exit is swallowed and the app is dropped
    // anyway, so the destructor never throws.
    void Stop()
    {
        if (!app_)
            return;
        try {
            app_->Exit(kStartWait);
        } catch (const kd::Error &) {
        }
        app_.reset();
    }
    // Ends the program even when a row throws halfway through a run.
    ~ProgramRun() { Stop(); }

private:
    kd::ScratchFolder folder_;
    std::unique_ptr<kd::UpdaterApp> app_;
};

// Waits for the only dialog of the process other than `not_this`.
HWND WaitOtherDialog(DWORD process, HWND owner, HWND not_this, const std::string &what)
{
    // Polls every 5 ms until kRunWait has passed. The dialogs are checked before the deadline, so
    // one last look always happens. The first dialog that is not `not_this` is returned, even if
    // the process has several.
    const auto end = Clock::now() + kRunWait;
    for (;;) {
        for (HWND d : kd::Dialogs(process, owner))
            if (d != not_this)
                return d;
        if (Clock::now() > end)
            throw kd::Error("timed out waiting for " + what);
        Sleep(5);
    }
}

// The numbers of the Kelvo disks, in the order of `disks`.
std::vector<uint32_t> KelvoNumbers(const std::vector<DiskSpec> &disks)
{
    std::vector<uint32_t> out;
    for (const DiskSpec &d : disks)
        if (d.kelvo)
            out.push_back(d.number);
    return out;
}

// ---- row 3's bare enumeration, in this process over the same simulated host ----

// A framed firmware-information read, as small as it can be: the block
// written, the block and the data read back, the response checked.
bool BareFirmwareRead(const phy_sys_ops &sys, uint32_t number)
{
    // Opens the drive by its number through the given OS-call table rather than through the
    // process's own.
    const std::string path = "\\\\.\\PhysicalDrive" + std::to_string(number);
    HANDLE h = sys.create_file_a(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    constexpr uint16_t kSectors = kFirmwareInfoSize / VCMD_SECTOR;
    uint8_t request[VCMD_SECTOR];
    // A one-sector request with the firmware-information opcode, from the device, asking for
    // kSectors of data.
    FrameBlock(request, VCMD_DIR_FROM_DEVICE, VCMD_OPCODE_FW_INFO, 0, kSectors, 0, 0x1234);
    // Static, so every call reuses and overwrites the same buffer.
    static uint8_t response[(kSectors + 1) * VCMD_SECTOR];
    // Builds one pass-through record in the same way as the chunk path and sends it. The count
    // goes in Cdb[8] only. The transfer succeeds only if the call returns true and sense byte 13
    // is zero.
    auto transfer = [&](uint8_t opcode, uint8_t in, void *data, uint16_t sectors) {
        scsi_ptd_record record;
        memset(&record, 0, sizeof record);
        record.sptd.Length = sizeof record.sptd;
        record.sptd.CdbLength = 10;
        record.sptd.SenseInfoLength = SCSI_SENSE_LENGTH;
        record.sptd.DataIn = in;
        record.sptd.DataTransferLength = sectors * VCMD_SECTOR;
        record.sptd.TimeOutValue = SCSI_TIMEOUT_SECONDS;
        record.sptd.DataBuffer = data;
        record.sptd.SenseInfoOffset = offsetof(scsi_ptd_record, sense);
        record.sptd.Cdb[0] = opcode;
        record.sptd.Cdb[8] = uint8_t(sectors);
        DWORD returned = 0;
        return sys.device_io_control(h, IOCTL_SCSI_PASS_THROUGH_DIRECT, &record, sizeof record,
                                     &record, sizeof record, &returned, nullptr) &&
               record.sense[13] == 0;
    };
    // The block is written with 0xD1 (data out), then the block and the data are read back with
    // 0xD2 (data in) as kSectors + 1 sectors. The read runs only if the write succeeded.
    bool ok = transfer(0xD1, 0, request, 1) && transfer(0xD2, 1, response, kSectors + 1);
    // From byte 496 to the end of the first sector, each response word must be the bitwise
    // complement of the request's word at the same offset. The first mismatch stops the loop with
    // `ok` false.
    for (size_t at = 496; ok && at < VCMD_SECTOR; at += 4) {
        uint32_t a, b;
        memcpy(&a, request + at, 4);
        memcpy(&b, response + at, 4);
        ok = b == ~a;
    }
    // Reached on every path after a successful open, so the handle is closed whether the read
    // passed or not.
    sys.close_handle(h);
    return ok;
}

// What listing the disks needs from the platform and the drives, and nothing
// else: interfaces, paths, the three queries, names, the volumes' disks, and
// one firmware read per Kelvo drive. Returns the disks found; counts the
// firmware reads that answered.
int BareEnumeration(const AppSysOps &app, const phy_sys_ops &sys, int *firmware_reads)
{
    int disks = 0;
    *firmware_reads = 0;
    HDEVINFO set = app.SetupDiGetClassDevsW(&kDiskInterfaceClass, nullptr, nullptr,
                                            DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    // With no device set, the function finds no disks and makes no firmware reads.
    if (set == INVALID_HANDLE_VALUE)
        return 0;
    alignas(8) uint8_t detail_bytes[2048];
    alignas(8) uint8_t descriptor[1024];
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA iface{};
        iface.cbSize = sizeof iface;
        if (!app.SetupDiEnumDeviceInterfaces(set, nullptr, &kDiskInterfaceClass, index, &iface))
            break;
        DWORD required = 0;
        // The first call passes no buffer and only learns the size needed. A detail larger than
        // the 2048-byte buffer skips the disk, so it is not counted.
        app.SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, 0, &required, nullptr);
        if (required > sizeof detail_bytes)
            continue;
        auto *detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(detail_bytes);
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        SP_DEVINFO_DATA element{};
        element.cbSize = sizeof element;
        // The second call fills both the interface path and the device element that the name and
        // ID queries below need.
        if (!app.SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, required, nullptr,
                                                  &element))
            continue;
        HANDLE h = app.CreateFileW(detail->DevicePath, GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                   nullptr);
        // A disk whose path will not open is skipped and not counted.
        if (h == INVALID_HANDLE_VALUE)
            continue;
        STORAGE_DEVICE_NUMBER number{};
        DISK_GEOMETRY geometry{};
        STORAGE_PROPERTY_QUERY query{};
        query.PropertyId = StorageDeviceProperty;
        query.QueryType = PropertyStandardQuery;
        STORAGE_DESCRIPTOR_HEADER header{};
        DWORD returned = 0;
        // Only the device number is used later. The geometry result, like each call's return value
        // here, is not checked; the calls are part of the work being timed.
        app.DeviceIoControl(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number,
                            &returned, nullptr);
        app.DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry,
                            sizeof geometry, &returned, nullptr);
        // This first property query reads only the header, to learn the full descriptor's size.
        app.DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &header,
                            sizeof header, &returned, nullptr);
        bool kelvo = false;
        // The full descriptor is read only if it fits in 1024 bytes. The disk is Kelvo when the
        // vendor offset is nonzero, lies inside the descriptor, and starts with the five bytes
        // "Kelvo".
        if (header.Size <= sizeof descriptor &&
            app.DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, descriptor,
                                header.Size, &returned, nullptr)) {
            const auto *d = reinterpret_cast<const STORAGE_DEVICE_DESCRIPTOR *>(descriptor);
            kelvo = d->VendorIdOffset && d->VendorIdOffset < header.Size &&
                    strncmp(reinterpret_cast<const char *>(descriptor) + d->VendorIdOffset,
                            "Kelvo", 5) == 0;
        }
        app.CloseHandle(h);
        // The friendly name and the device ID are fetched and discarded, because the program does
        // the same work for each disk.
        wchar_t name[260];
        app.SetupDiGetDeviceRegistryPropertyW(set, &element, SPDRP_FRIENDLYNAME, nullptr,
                                              reinterpret_cast<PBYTE>(name), sizeof name, nullptr);
        wchar_t id[201];
        app.CM_Get_Device_IDW(element.DevInst, id, 201, 0);
        // The firmware read goes to the number the drive reported. A failed read does not stop the
        // disk from being counted.
        if (kelvo && BareFirmwareRead(sys, number.DeviceNumber))
            ++*firmware_reads;
        ++disks;
    }
    app.SetupDiDestroyDeviceInfoList(set);

    // GetLogicalDriveStringsW fills a list of roots such as "C:\", each ended by a null, with an
    // empty string at the end. The loop stops at that empty string.
    wchar_t roots[1024] = {};
    app.GetLogicalDriveStringsW(1024, roots);
    for (const wchar_t *root = roots; *root; root += wcslen(root) + 1) {
        // Turns a root like "C:\" into the volume path "\\.\C:".
        const wchar_t volume[] = {L'\\', L'\\', L'.', L'\\', root[0], L':', 0};
        // Access 0 is enough to ask which disk holds the volume. The answer is not kept, since
        // this loop only repeats the volumes' queries.
        HANDLE h = app.CreateFileW(volume, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            continue;
        STORAGE_DEVICE_NUMBER number{};
        DWORD returned = 0;
        app.DeviceIoControl(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number,
                            &returned, nullptr);
        app.CloseHandle(h);
    }
    return disks;
}

// Takes the vector by value and wraps it in a Series to use its Median.
double MedianOf(std::vector<double> v)
{
    Series s{std::move(v)};
    return s.Median();
}

}  // namespace

// ---- row 2 ----

std::vector<Line> FourDriveUpdate(const Options &options)
{
    // Disk 0 is a plain disk with volume C and no latency. Disks 1 to 4 are Kelvo drives with
    // options.latency_ms per command: odd numbers get the 1 TB firmware and even numbers the 512
    // GB firmware.
    std::vector<DiskSpec> disks = {{0, false, "", "C", 0}};
    for (uint32_t n = 1; n <= 4; ++n)
        disks.push_back({n, true, n % 2 ? kOldVd410 : kOldVd410Small, "", options.latency_ms});
    const std::vector<uint32_t> kelvos = KelvoNumbers(disks);
    const std::string machine = MachineText(disks);

    Series wall, own, ratio;
    for (int run = 0; run < options.runs; ++run) {
        ProgramRun program(machine);
        program.Start();
        kd::UpdaterApp &app = program.app();
        // The list shows one row per Kelvo drive, so four rows mean every drive has been listed.
        app.WaitRowCount(int(kelvos.size()), kStartWait);
        // The busy count is taken before the update, so that only this update's drive latency is
        // measured.
        const uint64_t busy_before = program.Busy(kelvos);

        // Posts the same command a click on the update button sends.
        PostMessageW(app.main(), WM_COMMAND, MAKEWPARAM(kCmdUpdate, BN_CLICKED),
                     LPARAM(app.button()));
        const kd::MessageBoxView confirm = app.WaitBox("the update's confirmation box", kStartWait);
        // The clock starts just before OK is pressed, so the time spent waiting for the
        // confirmation box is not counted.
        const auto start = Clock::now();
        PostMessageW(confirm.window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                     LPARAM(kd::Child(confirm.window, IDOK)));
        // The confirmation box may still be listed, so the result box is taken to be the other
        // dialog.
        const HWND result =
            WaitOtherDialog(app.id(), app.main(), confirm.window, "the update's result box");
        const double wall_ms = Millis(Clock::now() - start);
        const uint64_t busy = program.Busy(kelvos) - busy_before;
        // The result box is closed and the program stopped before the machine file is read back.
        kd::PressButton(result, IDOK, kStartWait);
        program.Stop();

        // Every drive must have taken its image, or the figure means nothing.
        const std::string after = kd::ReadFileBytes(program.MachinePath());
        // The simulated host rewrites the machine file. Any old firmware string still in it means
        // a drive kept its old image.
        if (CountLines(after, kOldVd410) + CountLines(after, kOldVd410Small) != 0)
            throw std::runtime_error("not every drive took its image; the run is not comparable");

        // The drives' own time is their latency plus the program's pause after each drive. For
        // example, 2000 ms busy with 4 drives gives 2400 ms; a wall time of 2450 ms then gives
        // about 1.02, which passes.
        const double own_ms = double(busy) + double(kSettleMs * kelvos.size());
        wall.values.push_back(wall_ms);
        own.values.push_back(own_ms);
        ratio.values.push_back(wall_ms / own_ms);
    }
    std::vector<Line> lines;
    lines.push_back({"2", "four-drive update: wall / drives' own time", "", ratio, "<= 1.05",
                     ratio.Median() <= 1.05});
    lines.push_back({"", "  wall time, OK to result box", "ms", wall, "", false});
    lines.push_back({"", "  drives' own time (" + std::to_string(options.latency_ms) +
                         " ms commands + settles)", "ms", own, "", false});
    return lines;
}

// ---- row 3 ----

std::vector<Line> RefreshOf32Disks(const Options &options)
{
    constexpr int kDisks = 32;
    // Per run; the run keeps the median of each side.
    constexpr int kPasses = 10;
    // The bare side is much quicker, so it takes more passes for a stable median.
    constexpr int kBarePasses = 200;
    std::vector<DiskSpec> disks;
    char letter = 'C';
    for (uint32_t n = 0; n < kDisks; ++n) {
        // Every disk with n % 4 == 3 is Kelvo (3, 7, ..., 31, eight in all). Disks 3, 11, 19 and
        // 27 carry old firmware and the rest current firmware. The 16 even disks get volume
        // letters C to R in order, so the 'Z' limit is never reached here.
        DiskSpec d{n, n % 4 == 3, "", "", 0};
        if (d.kelvo)
            d.firmware = n % 8 == 3 ? kOldVd410 : kCurrentVd430;
        else if (letter <= 'Z' && n % 2 == 0)
            d.volumes = std::string(1, letter++);
        disks.push_back(d);
    }
    const std::vector<uint32_t> kelvos = KelvoNumbers(disks);
    const std::string machine = MachineText(disks);

    ProgramRun program(machine);
    program.Start();
    program.app().WaitRowCount(int(kelvos.size()), kStartWait);
    // The output is opened only once the rows are listed, and skipped, so each pass's log holds
    // only refresh output.
    Tail output(program.OutputPath());
    output.Skip();

    // The same disks in this process, through the same simulated host.
    kd::ScratchFolder here(L"kelvo-bench-bare");
    // A copy of the same machine in a second folder, named by this process's own KELVO_SIM_MACHINE
    // before the simulation library is loaded.
    kd::WriteFileBytes(here.File(L"machine.ini"), machine);
    SetEnvironmentVariableW(L"KELVO_SIM_MACHINE", here.File(L"machine.ini").c_str());
    HMODULE sim = LoadLibraryW(SimLibrary().c_str());
    if (!sim)
        throw std::runtime_error("cannot load " + kd::Utf8(SimLibrary()));
    using AppTable = const AppSysOps *(*)();
    using PhyTable = const phy_sys_ops *(*)();
    // Each table comes from calling the named export of the simulation library. The references
    // stay valid while the library is loaded, and this function never unloads it.
    const AppSysOps &app_sys_sim =
        *reinterpret_cast<AppTable>(reinterpret_cast<void *>(GetProcAddress(sim, "KelvoSimAppSys")))();
    const phy_sys_ops &phy_sys_sim =
        *reinterpret_cast<PhyTable>(reinterpret_cast<void *>(GetProcAddress(sim, "KelvoSimPhySys")))();

    Series refresh, bare, own, ratio;
    // Run -1 is a warm-up of both sides; its figures are dropped at the `continue` below.
    for (int run = -1; run < options.runs; ++run) {
        std::vector<double> refreshes;
        const uint64_t busy_before = program.Busy(kelvos);
        for (int pass = 0; pass < kPasses; ++pass) {
            // A pass is complete once all 32 disk lines and all 8 firmware lines have appeared.
            PassLog log{kDisks, int(kelvos.size()), {}};
            const auto start = Clock::now();
            PostMessageW(program.app().main(), WM_COMMAND, MAKEWPARAM(kCmdRefresh, 0), 0);
            // Polls until the log is complete, throwing once kStartWait has passed.
            PollUntil("a refresh's log", [&] { return log.Add(output.Read()); }, kStartWait);
            // The window's thread has applied the pass once it answers.
            kd::Send(program.app().main(), WM_NULL, 0, 0, kStartWait);
            refreshes.push_back(Millis(Clock::now() - start));
        }
        // The drives' latency over the whole batch of passes, averaged per pass.
        const double own_ms = double(program.Busy(kelvos) - busy_before) / kPasses;

        std::vector<double> bares;
        for (int pass = 0; pass < kBarePasses; ++pass) {
            int reads = 0;
            const auto start = Clock::now();
            const int found = BareEnumeration(app_sys_sim, phy_sys_sim, &reads);
            bares.push_back(Millis(Clock::now() - start));
            // Each bare pass must find all 32 disks and read all 8 Kelvo drives. Otherwise its
            // time would not cover the same work.
            if (found != kDisks || reads != int(kelvos.size()))
                throw std::runtime_error("the bare enumeration found " + std::to_string(found) +
                                         " disks and read " + std::to_string(reads) +
                                         " Kelvo drives");
        }
        if (run < 0)
            continue;
        const double r = MedianOf(refreshes), b = MedianOf(bares);
        refresh.values.push_back(r);
        bare.values.push_back(b);
        own.values.push_back(own_ms);
        // The program's time minus its drives' latency, over the bare time. For example, r = 120,
        // own = 40 and b = 75 give 80 / 75, about 1.07, within 1.1.
        ratio.values.push_back((r - own_ms) / b);
    }
    program.Stop();

    std::vector<Line> lines;
    lines.push_back({"3", "refresh, 32 disks (8 Kelvo): (time - drives') / bare", "", ratio,
                     "<= 1.1", ratio.Median() <= 1.1});
    lines.push_back({"", "  program's refresh, command to applied rows", "ms", refresh, "", false});
    lines.push_back({"", "  bare enumeration of the same disks", "ms", bare, "", false});
    lines.push_back({"", "  drives' own time in a refresh", "ms", own, "", false});

    return lines;
}

// ---- row 4 ----

std::vector<Line> StartAndSlowPass(const Options &options)
{
    // Applied only to the Kelvo drives of the slow machine.
    constexpr uint32_t kSlowMs = 150;   // per command of the slow pass's drives
    // Seven disks, of which disks 1, 3, 5 and 6 are Kelvo drives. The latency is given only to
    // those four; the others always have 0.
    auto machine_with = [](uint32_t latency) {
        std::vector<DiskSpec> disks = {
            {0, false, "", "C", 0},           {1, true, kOldVd410, "E", latency},
            {2, false, "", "D", 0},           {3, true, kCurrentVd430, "", latency},
            {4, false, "", "", 0},            {5, true, kOldVd410Small, "F", latency},
            {6, true, kCurrentVd430, "", latency},
        };
        return disks;
    };
    const std::vector<DiskSpec> quick = machine_with(0);
    // The list shows only Kelvo drives, so this is the row count to wait for: 4.
    const int kelvo_rows = int(KelvoNumbers(quick).size());

    // Start to listed rows: from the launch until the list holds every row.
    Series shown, listed;
    for (int run = 0; run < options.runs; ++run) {
        // Launched as a bare kd::Process rather than through Start, so the clock starts at the
        // launch itself. Stop then finds no app and does nothing.
        ProgramRun program(MachineText(quick));
        const auto start = Clock::now();
        kd::Process process(program.Launch());
        HWND main = nullptr, list = nullptr;
        double shown_ms = -1;
        // Each poll first checks that the process is still running. It then finds the main window
        // by its class, notes the first time it is visible, finds the list, and asks its item
        // count with a 50 ms timeout. The wait ends only when the count matches and the shown time
        // has been noted.
        PollUntil("the program's rows", [&] {
            if (!process.Running())
                throw kd::Error("the program ended");
            if (!main)
                main = kd::FindTopWindow(process.id(), kMainClassName).value_or(nullptr);
            if (main && shown_ms < 0 && IsWindowVisible(main))
                shown_ms = Millis(Clock::now() - start);
            if (main && !list)
                list = kd::Child(main, kListViewId);
            DWORD_PTR rows = 0;
            if (list && SendMessageTimeoutW(list, LVM_GETITEMCOUNT, 0, 0, SMTO_NORMAL, 50, &rows) &&
                int(rows) == kelvo_rows && shown_ms >= 0)
                return true;
            return false;
        }, kStartWait);
        listed.values.push_back(Millis(Clock::now() - start));
        shown.values.push_back(shown_ms);
        // Posts the exit command and waits for the process to end before the next run's scratch
        // folder is made.
        PostMessageW(main, WM_COMMAND, MAKEWPARAM(kCmdExit, 0), 0);
        process.WaitExit(kStartWait);
    }

    // A slow pass (every Kelvo drive's command takes kSlowMs): how long the
    // window keeps a message waiting meanwhile.
    const std::vector<DiskSpec> slow = machine_with(kSlowMs);
    ProgramRun program(MachineText(slow));
    program.Start();
    program.app().WaitRowCount(kelvo_rows, kStartWait);
    Tail output(program.OutputPath());
    output.Skip();
    Series latency, pass_time;
    for (int run = 0; run < options.runs; ++run) {
        // A pass on this machine is complete once the seven disk lines and the four firmware lines
        // have appeared.
        PassLog log{int(slow.size()), kelvo_rows, {}};
        double worst = 0;
        const auto start = Clock::now();
        PostMessageW(program.app().main(), WM_COMMAND, MAKEWPARAM(kCmdRefresh, 0), 0);
        // Repeatedly sends WM_NULL and times how long the window's thread takes to answer, keeping
        // the worst time. Probes are spaced 10 ms apart until the pass's log is complete. A single
        // probe, or the whole pass, taking longer than kRunWait throws.
        for (;;) {
            const auto asked = Clock::now();
            DWORD_PTR answer = 0;
            if (!SendMessageTimeoutW(program.app().main(), WM_NULL, 0, 0, SMTO_NORMAL,
                                     DWORD(kRunWait.count()), &answer))
                throw kd::Error("the window did not answer within " +
                                std::to_string(kRunWait.count()) + " ms");
            worst = std::max(worst, Millis(Clock::now() - asked));
            if (log.Add(output.Read()))
                break;
            if (Clock::now() - start > kRunWait)
                throw kd::Error("the slow pass did not end");
            Sleep(10);
        }
        pass_time.values.push_back(Millis(Clock::now() - start));
        latency.values.push_back(worst);
    }
    program.Stop();

    std::vector<Line> lines;
    lines.push_back({"4", "start to listed rows, 7 disks (4 Kelvo)", "ms", listed, "", false});
    lines.push_back({"", "  start to the window shown", "ms", shown, "", false});
    lines.push_back({"", "window's longest message wait in a slow pass", "ms", latency,
                     "<= 100 ms", latency.Median() <= 100.0});
    lines.push_back({"", "  the slow pass (" + std::to_string(kSlowMs) + " ms commands)", "ms",
                     pass_time, "", false});
    return lines;
}

}  // namespace bench
