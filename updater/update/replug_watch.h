// Drives updated successfully wait to be replugged before their new firmware
// runs. The watch remembers them by serial number and tells, after a list
// refresh caused by an arriving disk, which of them is back: a drive counts
// as back only once it has been away (ejected, or missing from a refresh),
// so a drive that simply stays attached is never reported.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// One row of the device list with the facts the watch needs.
struct ListedDrive {
    uint32_t drive = 0;       // PhysicalDrive number
    std::string serial;       // as the disk reports it
    std::string model;
    std::wstring revision;    // the firmware column, as shown
};

class ReplugWatch {
public:
    // A drive updated successfully; `gone` when it has already left the
    // system. An empty serial cannot be recognised and is not kept.
    void Remember(const std::string &serial, bool gone = false);
    void MarkGone(const std::string &serial);
    // After a refresh listing `listed`: remembered drives that are not listed
    // have gone; with `arrival`, those that had gone and are listed again are
    // returned (in list order) and forgotten.
    std::vector<ListedDrive> Observe(const std::vector<ListedDrive> &listed, bool arrival);
    bool Waiting(const std::string &serial) const;
    size_t size() const { return entries_.size(); }
    void Clear() { entries_.clear(); }

private:
    struct Entry {
        std::string serial;
        bool gone = false;
    };
    std::vector<Entry> entries_;
};

// The program's watch, shared by the update workers (which remember) and the
// window's thread (which observes); locked inside.
void RememberUpdatedDrive(const std::string &serial, bool gone = false);
void MarkUpdatedDriveGone(const std::string &serial);
bool WaitingForReplug(const std::string &serial);
void ForgetUpdatedDrives();

// Whether the program's watch waits for any drive.
bool ReplugsAwaited();
// The program's watch observes a refresh that listed `listed`: the drives
// that are back (see ReplugWatch::Observe).
std::vector<ListedDrive> ObserveReplugs(const std::vector<ListedDrive> &listed, bool arrival);

// The drives confirmed back since the last update run began, `back` added
// (a drive back again moves to the end); and the start of a run, which
// forgets them.
std::vector<ListedDrive> NoteReplugsConfirmed(const std::vector<ListedDrive> &back);
void ForgetReplugConfirmations();

// The status-bar line confirming the drives back (in the order they came
// back): one drive with its serial as DriveBackText says it, several in one
// shorter line naming each drive, its model and the firmware it reports.
// Empty when none. Pure.
std::wstring ReplugConfirmationText(const std::vector<ListedDrive> &back, uint16_t language);
