/*
 * Holds the program's single ReplugWatch and the list of confirmed drives behind one mutex, so
 * that update workers and the window's thread can share them; each free function takes the lock
 * and delegates. A drive enters through Remember after a successful update. It is marked gone by
 * MarkGone or by a refresh that does not list it, and it leaves when a refresh caused by an
 * arrival lists it again. NoteReplugsConfirmed then gathers it for ReplugConfirmationText.
 */
#include "update/replug_watch.h"

#include <commctrl.h>

#include <algorithm>
#include <mutex>

#include "platform/app_sys.h"
#include "update/progress_texts.h"
#include "update/update_run.h"
#include "update/update_texts.h"

namespace {

// Guards both g_watch and g_confirmed.
std::mutex g_watch_mutex;
ReplugWatch g_watch;
// Drives confirmed back since the last run began, in the order they came.
std::vector<ListedDrive> g_confirmed;

std::wstring widen_ascii(const std::string &text)
{
    std::wstring out;
    for (unsigned char c : text)
        out += c < 0x80 ? wchar_t(c) : L'?';
    return out;
}

}  // namespace

void ReplugWatch::Remember(const std::string &serial, bool gone)
{
    if (serial.empty())
        return;
    for (Entry &e : entries_) {
        if (e.serial == serial) {
            // A repeated serial keeps a single entry, and a gone flag once set is not cleared by a
            // later Remember with gone false.
            e.gone = e.gone || gone;
            return;
        }
    }
    entries_.push_back({serial, gone});
}

void ReplugWatch::MarkGone(const std::string &serial)
{
    for (Entry &e : entries_)
        if (e.serial == serial)
            e.gone = true;
}

std::vector<ListedDrive> ReplugWatch::Observe(const std::vector<ListedDrive> &listed, bool arrival)
{
    std::vector<ListedDrive> back;
    for (const ListedDrive &row : listed) {
        auto it = std::find_if(entries_.begin(), entries_.end(),
                               [&](const Entry &e) { return e.serial == row.serial; });
        // A drive that never went away stays waiting. A gone drive listed by a refresh without an
        // arrival stays gone and can still be reported by a later arrival refresh.
        if (it != entries_.end() && it->gone && arrival) {
            back.push_back(row);
            // Erasing is sound because the loop walks listed, not entries_; a later row with the
            // same serial finds no entry, so it is not returned twice.
            entries_.erase(it);
        }
    }
    // This runs after the returned drives were erased, so only drives still waiting are marked;
    // one missing now will count as back on a later arrival.
    for (Entry &e : entries_) {
        const bool listed_now = std::any_of(listed.begin(), listed.end(), [&](const ListedDrive &r) {
            return r.serial == e.serial;
        });
        if (!listed_now)
            e.gone = true;
    }
    return back;
}

bool ReplugWatch::Waiting(const std::string &serial) const
{
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const Entry &e) { return e.serial == serial; });
}

void RememberUpdatedDrive(const std::string &serial, bool gone)
{
    std::lock_guard<std::mutex> lock(g_watch_mutex);
    g_watch.Remember(serial, gone);
}

void MarkUpdatedDriveGone(const std::string &serial)
{
    std::lock_guard<std::mutex> lock(g_watch_mutex);
    g_watch.MarkGone(serial);
}

bool WaitingForReplug(const std::string &serial)
{
    std::lock_guard<std::mutex> lock(g_watch_mutex);
    return g_watch.Waiting(serial);
}

void ForgetUpdatedDrives()
{
    std::lock_guard<std::mutex> lock(g_watch_mutex);
    g_watch.Clear();
}

bool ReplugsAwaited()
{
    std::lock_guard<std::mutex> lock(g_watch_mutex);
    return g_watch.size() != 0;
}

std::vector<ListedDrive> ObserveReplugs(const std::vector<ListedDrive> &listed, bool arrival)
{
    std::lock_guard<std::mutex> lock(g_watch_mutex);
    return g_watch.Observe(listed, arrival);
}

std::vector<ListedDrive> NoteReplugsConfirmed(const std::vector<ListedDrive> &back)
{
    std::lock_guard<std::mutex> lock(g_watch_mutex);
    for (const ListedDrive &d : back) {
        // A drive back a second time is named once, where it came last.
        std::erase_if(g_confirmed, [&](const ListedDrive &c) { return c.serial == d.serial; });
        g_confirmed.push_back(d);
    }
    // Returns a copy of the whole list, taken while the lock is held.
    return g_confirmed;
}

void ForgetReplugConfirmations()
{
    std::lock_guard<std::mutex> lock(g_watch_mutex);
    g_confirmed.clear();
}

std::wstring ReplugConfirmationText(const std::vector<ListedDrive> &back, uint16_t language)
{
    if (back.empty())
        return {};
    if (back.size() == 1) {
        const ListedDrive &d = back.front();
        return DriveBackText(d.drive, d.model, d.serial, d.revision, language);
    }
    const bool chinese = language == kChineseLanguage;
    std::wstring text = chinese ? L"已重新连接，当前固件版本：" : L"Connected again, reporting firmware: ";
    for (size_t i = 0; i < back.size(); ++i) {
        const ListedDrive &d = back[i];
        if (i)
            text += chinese ? L"，" : L", ";
        text += L"PhysicalDrive" + std::to_wstring(d.drive);
        if (!d.model.empty())
            text += chinese ? L"（" + widen_ascii(d.model) + L"）" : L" (" + widen_ascii(d.model) + L") ";
        else
            text += L" ";
        text += d.revision;
    }
    text += chinese ? L"。" : L".";
    return text;
}
