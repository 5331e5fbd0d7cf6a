#include "update/replug_watch.h"

#include <commctrl.h>

#include <algorithm>
#include <mutex>

#include "platform/app_sys.h"
#include "update/progress_texts.h"
#include "update/update_run.h"

namespace {

std::mutex g_watch_mutex;
ReplugWatch g_watch;

}  // namespace

void ReplugWatch::Remember(const std::string &serial, bool gone)
{
    if (serial.empty())
        return;
    for (Entry &e : entries_) {
        if (e.serial == serial) {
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
        if (it != entries_.end() && it->gone && arrival) {
            back.push_back(row);
            entries_.erase(it);
        }
    }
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
