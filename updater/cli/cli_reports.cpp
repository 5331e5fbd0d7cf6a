/*
 * Renders the command line's records: the drive listing as text or JSON, the mount-path splitter
 * that feeds the listing, and the report file of an update run. JSON goes through Dump, which
 * replaces invalid UTF-8 instead of throwing, so device strings cannot abort a listing or a
 * report.
 */
#include "cli/cli_reports.h"

#include <sstream>

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

// Device data may hold bytes that are not UTF-8; never let one stop a report.
std::string Dump(const json &value, int indent = -1)
{
    // error_handler_t::replace writes U+FFFD for invalid bytes instead of throwing. ensure_ascii
    // is false, so valid non-ASCII text stays as UTF-8.
    return value.dump(indent, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::string ListJson(const std::vector<DriveListing> &drives)
{
    json list = json::array();
    for (const DriveListing &d : drives)
        list.push_back(json{{"drive", d.drive},
                            {"path", d.path},
                            {"name", d.name},
                            {"model", d.model},
                            {"capacity", d.capacity},
                            {"size", d.size},
                            {"firmware", d.firmware},
                            {"serial", d.serial},
                            {"mount", d.mount},
                            {"update", d.update ? json(*d.update) : json(nullptr)}});
    // The listing is compact on one line, unlike the indented report file.
    return Dump(json{{"drives", list}}) + "\n";
}

std::string ListText(const std::vector<DriveListing> &drives)
{
    if (drives.empty())
        return "No Kelvo drive found.\n";
    std::ostringstream out;
    for (const DriveListing &d : drives) {
        out << "PhysicalDrive" << d.drive << "  " << d.name << "  " << d.size << "  firmware "
            << d.firmware << "  serial " << d.serial;
        for (const std::string &m : d.mount)
            out << "  " << m;
        // An update image is shown before current. If neither is set, the package has no image for
        // the drive or could not be opened.
        if (d.update)
            out << "  -> update with " << *d.update;
        else if (d.current)
            out << "  -> current";
        else
            out << "  -> no image in the package";
        out << "\n";
    }
    return out.str();
}

std::vector<std::string> SplitMountPaths(const std::string &cell)
{
    std::vector<std::string> roots;
    // The string is split after each backslash, and the backslash stays with its root: "E:\F:\"
    // gives "E:\" then "F:\". Text after the last backslash becomes a root of its own, and an
    // empty cell gives no roots.
    for (size_t at = 0; at < cell.size();) {
        const size_t end = cell.find('\\', at);
        if (end == std::string::npos) {
            roots.push_back(cell.substr(at));
            break;
        }
        roots.push_back(cell.substr(at, end + 1 - at));
        at = end + 1;
    }
    return roots;
}

std::string RunReportJson(const std::vector<DriveRunRecord> &drives, int exit_code)
{
    json list = json::array();
    // DriveRunJson yields text, so each record is parsed back into a value to nest it. nlohmann's
    // parse throws if that text is not valid JSON.
    for (const DriveRunRecord &r : drives)
        list.push_back(json::parse(DriveRunJson(r)));
    return Dump(json{{"exit_code", exit_code}, {"drives", list}}, 2) + "\n";
}
