/*
 * Turns a machine description of [host] and [disk] sections into a Machine, then builds the
 * simulated host and its drives from it. parse_machine walks the lines, sends each entry to
 * take_host_entry or to a DiskDraft through take_disk_entry, and closes each disk with
 * finish_disk, which checks it and fills in derived identifiers; close_disk then checks numbers,
 * serials and drive letters across disks. Every parse error is thrown as a ParseFailure carrying a
 * line number and caught once at the top. BuiltMachine feeds the result into SimSys, SimHost and
 * VendorDrive objects and keeps one record per disk for plugging, unplugging and reporting
 * firmware changes, which rewrite_firmware_line can write back into the description text.
 */
#include "sim/machine.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace sim {

namespace {

// Only space and tab separate words; CR and LF are handled by space() when lines are trimmed.
bool blank(char c)
{
    return c == ' ' || c == '\t';
}

bool space(char c)
{
    return blank(c) || c == '\r' || c == '\n';
}

// Returns a view into the caller's buffer, so the result is valid only as long as that text is.
std::string_view trim(std::string_view s)
{
    while (!s.empty() && space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && space(s.back()))
        s.remove_suffix(1);
    return s;
}

// Runs of blanks act as one separator, and leading or trailing blanks give no empty words, so " a
// b " yields {"a", "b"} and an all-blank string yields an empty vector.
std::vector<std::string_view> words(std::string_view s)
{
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && blank(s[i]))
            ++i;
        size_t start = i;
        while (i < s.size() && !blank(s[i]))
            ++i;
        if (i > start)
            out.push_back(s.substr(start, i - start));
    }
    return out;
}

// Decimal, or hexadecimal after "0x".
std::optional<uint64_t> parse_number(std::string_view s, uint64_t max)
{
    // Accepts only unsigned digits with no sign or spaces. "0x" needs at least one digit after it:
    // "0x1F" gives 31, while a bare "0x" takes the decimal path and fails on 'x'.
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (char c : s) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        // The bound is checked after every digit. With max at most 0xFFFFFFFF in every call here,
        // value stays at or below max before each multiply, so the product cannot wrap a uint64_t.
        // For example, "300" with max 255 fails at the third digit.
        value = value * uint64_t(base) + uint64_t(digit);
        if (value > max)
            return std::nullopt;
    }
    return value;
}

// The first call measures the output and the second call fills it. MB_ERR_INVALID_CHARS makes
// malformed UTF-8 return 0, which becomes nullopt.
std::optional<std::wstring> widen(std::string_view s)
{
    // A zero-length conversion also returns 0, so empty input must be answered here or it would
    // read as a decoding failure.
    if (s.empty())
        return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), int(s.size()), nullptr, 0);
    if (n <= 0)
        return std::nullopt;
    std::wstring out(size_t(n), L'\0');
    // The return value is not checked; the length from the measuring call is reused.
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), int(s.size()), out.data(), n);
    return out;
}

// A descriptor string as it appears in a device instance identifier: outer
// blanks dropped, inner ones as underscores, upper case.
std::string id_token(std::string_view s)
{
    // Only spaces become underscores, while tabs are just upper-cased. For example, " Ab c "
    // becomes "AB_C".
    std::string out(trim(s));
    for (char &c : out)
        c = c == ' ' ? '_' : char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Each byte becomes one wchar_t with no decoding, so the result matches widen() only for ASCII
// text.
std::wstring ascii_wide(const std::string &s)
{
    return std::wstring(s.begin(), s.end());
}

// Only ASCII A to Z are folded; every other character passes through unchanged.
std::wstring lower(std::wstring s)
{
    for (wchar_t &c : s) {
        if (c >= L'A' && c <= L'Z')
            c = wchar_t(c - L'A' + L'a');
    }
    return s;
}

bool same_identity(const FwIdentity &a, const FwIdentity &b)
{
    return a.model == b.model && a.capacity == b.capacity && a.version == b.version &&
           a.commit == b.commit;
}

// One `key = value` line taken apart. Offsets are within the line.
struct Entry {
    std::string_view key;
    std::string_view value;         // quotes removed
    size_t value_begin = 0;         // span of the value as written (quotes included)
    size_t value_end = 0;
};

// Splits an entry line; the reason on failure.
std::optional<Entry> split_entry(std::string_view line, std::string *reason)
{
    // The split is at the first '=', so a value may itself contain '='.
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
        *reason = "expected 'key = value'";
        return std::nullopt;
    }
    Entry e;
    e.key = trim(line.substr(0, eq));
    if (e.key.empty()) {
        *reason = "missing key before '='";
        return std::nullopt;
    }
    size_t i = eq + 1;
    while (i < line.size() && blank(line[i]))
        ++i;
    // A quoted value ends at the next quote, with no escapes, and only blanks or a '#' comment may
    // follow it. For example, key = "a # b" # note yields the value a # b, and the span covers the
    // quotes.
    if (i < line.size() && line[i] == '"') {
        size_t close = line.find('"', i + 1);
        if (close == std::string_view::npos) {
            *reason = "unterminated quoted value";
            return std::nullopt;
        }
        std::string_view rest = trim(line.substr(close + 1));
        if (!rest.empty() && rest.front() != '#') {
            *reason = "unexpected text after the quoted value";
            return std::nullopt;
        }
        e.value = line.substr(i + 1, close - i - 1);
        e.value_begin = i;
        e.value_end = close + 1;
        return e;
    }
    size_t end = line.size();
    for (size_t j = i; j < line.size(); ++j) {
        // In an unquoted value, '#' starts a comment only at the value's start or after a blank.
        // So "v1 # c" gives v1, while "a#b" stays whole.
        if (line[j] == '#' && (j == i || blank(line[j - 1]))) {
            end = j;
            break;
        }
    }
    // Blanks before a trailing comment are dropped, so they are not part of the value or its span.
    while (end > i && (blank(line[end - 1]) || line[end - 1] == '\r'))
        --end;
    e.value = line.substr(i, end - i);
    e.value_begin = i;
    e.value_end = end;
    return e;
}

// Lines without their terminators, with where each starts in the text.
struct Line {
    std::string_view text;
    size_t offset = 0;
};

// Offsets are positions in the original text, BOM included, so rewrite_firmware_line can splice at
// them. Line i of the result is source line i+1 for error messages.
std::vector<Line> split_lines(std::string_view text)
{
    std::vector<Line> out;
    size_t start = 0;
    // A UTF-8 byte order mark is not part of the first line.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        start = 3;
    // Using <= makes text ending in '\n' yield a final empty line, and empty text yields one empty
    // line; the npos break ends the loop.
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        out.push_back({line, start});
        if (nl == std::string_view::npos)
            break;
        start = nl + 1;
    }
    return out;
}

// A dedicated type lets parse_machine catch only parse errors, while other exceptions keep
// propagating.
struct ParseFailure {
    MachineError error;
};

[[noreturn]] void fail_at(int line, std::string reason)
{
    throw ParseFailure{{line, std::move(reason)}};
}

// The value must be exactly four words. Model and capacity may have up to 8 characters and version
// up to 7, and the fourth word must pass valid_commit.
std::optional<FwIdentity> parse_identity(std::string_view value)
{
    auto w = words(value);
    if (w.size() != 4 || w[0].size() > 8 || w[1].size() > 8 || w[2].size() > 7)
        return std::nullopt;
    FwIdentity id{std::string(w[0]), std::string(w[1]), std::string(w[2]), std::string(w[3])};
    if (!valid_commit(id.commit))
        return std::nullopt;
    return id;
}

// The value is a comma-separated list of names, each with an optional number, and no name may
// appear twice. For example, "error-code 5, fail-at-chunk 0" sets error_code 5 and fail_at_chunk
// 0, while a trailing comma fails as an empty item.
Scenario parse_scenario(std::string_view value, int line)
{
    Scenario s;
    std::set<std::string> seen;
    size_t start = 0;
    while (true) {
        size_t comma = value.find(',', start);
        std::string_view item =
            trim(value.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                     : comma - start));
        auto w = words(item);
        if (w.empty())
            fail_at(line, "empty scenario item");
        std::string name(w[0]);
        if (!seen.insert(name).second)
            fail_at(line, "scenario '" + name + "' given twice");
        // Requires exactly one number word after the name. The minimum is checked after parsing,
        // so "hold-after-chunk 0" fails and a missing number fails too.
        auto argument = [&](uint64_t min, uint64_t max) -> uint64_t {
            std::optional<uint64_t> n;
            if (w.size() == 2)
                n = parse_number(w[1], max);
            if (!n || *n < min)
                fail_at(line, "scenario '" + name + "' needs a number from " + std::to_string(min) +
                                  " to " + std::to_string(max));
            return *n;
        };
        auto no_argument = [&] {
            if (w.size() != 1)
                fail_at(line, "scenario '" + name + "' takes no argument");
        };
        if (name == "refuse-authorization") {
            no_argument();
            s.refuse_authorization = true;
        } else if (name == "error-code") {
            // The minimum of 1 keeps a set error_code non-zero.
            s.error_code = uint8_t(argument(1, 255));
        } else if (name == "fail-at-chunk") {
            s.fail_at_chunk = uint32_t(argument(0, 0xFFFFFFFFu));
        } else if (name == "vanish-at-chunk") {
            s.vanish_at_chunk = uint32_t(argument(0, 0xFFFFFFFFu));
        } else if (name == "hold-after-chunk") {
            s.hold_after_chunk = uint32_t(argument(1, 0xFFFFFFFFu));
        } else if (name == "open-fails") {
            no_argument();
            s.open_fails = true;
        } else if (name == "veto-disk") {
            no_argument();
            s.veto_disk = true;
        } else if (name == "veto-parent") {
            no_argument();
            s.veto_parent = true;
        } else {
            fail_at(line, "unknown scenario '" + name + "'");
        }
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    return s;
}

// Either one plain word or "failed <code>". The code 0 is allowed here, unlike in the error-code
// scenario.
Expectation parse_expect(std::string_view value, int line)
{
    static const std::pair<const char *, Expectation::Kind> kPlain[] = {
        {"success", Expectation::Kind::Success},       {"latest", Expectation::Kind::Latest},
        {"auth-failed", Expectation::Kind::AuthFailed}, {"open-failed", Expectation::Kind::OpenFailed},
        {"no-firmware", Expectation::Kind::NoFirmware}, {"none", Expectation::Kind::None},
    };
    auto w = words(value);
    if (w.size() == 1) {
        for (const auto &[name, kind] : kPlain) {
            if (w[0] == name)
                return Expectation{kind, 0};
        }
    }
    if (w.size() == 2 && w[0] == "failed") {
        if (auto code = parse_number(w[1], 255))
            return Expectation{Expectation::Kind::Failed, uint32_t(*code)};
        fail_at(line, "expect 'failed' needs an error code from 0 to 255");
    }
    // fail_at never returns, so no value is needed after it.
    fail_at(line, "unknown expectation '" + std::string(value) + "'");
}

// "E F" -> E, F (single drive letters, upper-cased).
std::vector<wchar_t> letter_list(std::string_view value, int line)
{
    // Lower-case letters are accepted and upper-cased. An empty value gives an empty list, and
    // repeated letters are not rejected here.
    std::vector<wchar_t> letters;
    for (std::string_view w : words(value)) {
        char c = char(std::toupper(static_cast<unsigned char>(w[0])));
        if (w.size() != 1 || c < 'A' || c > 'Z')
            fail_at(line, "expected single drive letters, got '" + std::string(w) + "'");
        letters.push_back(wchar_t(c));
    }
    return letters;
}

// "ac", "ac <percent>", "battery <percent>", "battery unknown", "unknown" or
// "fails" (GetSystemPowerStatus fails).
std::optional<SYSTEM_POWER_STATUS> parse_power(std::string_view value, int line)
{
    // A charge of "unknown" becomes 255. Only "fails" yields an empty result; every other accepted
    // form returns a status built by SimHost.
    auto w = words(value);
    auto percent = [&](std::string_view text) -> BYTE {
        if (text == "unknown")
            return 255;
        auto n = parse_number(text, 100);
        if (!n)
            fail_at(line, "power: a charge is a percentage from 0 to 100 or 'unknown'");
        return BYTE(*n);
    };
    if (w.size() == 1 && w[0] == "ac")
        return SimHost::power_on_adapter();
    if (w.size() == 2 && w[0] == "ac")
        return SimHost::power_on_adapter(percent(w[1]));
    if (w.size() == 2 && w[0] == "battery")
        return SimHost::power_on_battery(percent(w[1]));
    if (w.size() == 1 && w[0] == "unknown")
        return SimHost::power_unknown();
    if (w.size() == 1 && w[0] == "fails")
        return std::nullopt;
    fail_at(line, "power must be 'ac', 'ac <percent>', 'battery <percent>', 'battery unknown', "
                  "'unknown' or 'fails'");
}

// Collects one [disk] section.
struct DiskDraft {
    // The key set catches keys repeated within this section. The *_line fields let errors point at
    // the offending entry rather than the header, and the optional strings record overrides so
    // finish_disk can tell given values from ones it must derive.
    MachineDisk disk;
    std::set<std::string> keys;
    int number_line = 0, serial_line = 0, volumes_line = 0;
    bool has_number = false, has_serial = false, has_cylinders = false;
    std::optional<std::wstring> friendly_name, instance_id, parent_id, interface_path;
};

// wide() rejects values that are not valid UTF-8 and empty values. number() rejects values below
// min, and parse_number rejects values above max.
void take_disk_entry(DiskDraft &d, const Entry &e, int line)
{
    const std::string_view v = e.value;
    MachineDisk &disk = d.disk;
    auto wide = [&](std::string_view s) {
        auto w = widen(s);
        if (!w)
            fail_at(line, "value is not valid UTF-8");
        if (w->empty())
            fail_at(line, "empty value for '" + std::string(e.key) + "'");
        return *w;
    };
    auto number = [&](uint64_t min, uint64_t max) {
        auto n = parse_number(v, max);
        if (!n || *n < min)
            fail_at(line, "'" + std::string(e.key) + "' needs a number from " + std::to_string(min) +
                              " to " + std::to_string(max));
        return *n;
    };
    if (e.key == "number") {
        // The number is limited to 0..0xFFFF even though it is stored in a uint32_t.
        disk.number = uint32_t(number(0, 0xFFFF));
        d.has_number = true;
        d.number_line = line;
    } else if (e.key == "vendor") {
        disk.vendor = std::string(v);
    } else if (e.key == "product") {
        disk.product = std::string(v);
    } else if (e.key == "revision") {
        disk.revision = std::string(v);
    } else if (e.key == "serial") {
        if (v.empty())
            fail_at(line, "empty serial");
        disk.serial = std::string(v);
        d.has_serial = true;
        d.serial_line = line;
    } else if (e.key == "capacity") {
        // capacity fills in both the cylinder count and disk.capacity. finish_disk uses
        // capacity.has_value() against has_cylinders to insist on exactly one of the two keys.
        if (v == "1TB")
            disk.cylinders = kCylinders1TB;
        else if (v == "512GB")
            disk.cylinders = kCylinders512GB;
        else
            fail_at(line, "capacity must be 1TB or 512GB");
        disk.capacity = std::string(v);
    } else if (e.key == "cylinders") {
        disk.cylinders = int64_t(number(1, 0x7FFFFFFF));
        d.has_cylinders = true;
    } else if (e.key == "friendly_name") {
        d.friendly_name = wide(v);
    } else if (e.key == "instance_id") {
        d.instance_id = wide(v);
    } else if (e.key == "parent_id") {
        d.parent_id = wide(v);
    } else if (e.key == "interface_path") {
        d.interface_path = wide(v);
    } else if (e.key == "volumes") {
        // Same letter rule as letter_list. volumes_line is kept so a letter already taken by
        // another disk is reported on this line by close_disk.
        for (std::string_view w : words(v)) {
            char c = char(std::toupper(static_cast<unsigned char>(w[0])));
            if (w.size() != 1 || c < 'A' || c > 'Z')
                fail_at(line, "volumes are single drive letters, got '" + std::string(w) + "'");
            disk.volumes.push_back(wchar_t(c));
        }
        d.volumes_line = line;
    } else if (e.key == "volumes_in_use" || e.key == "volumes_unopenable" ||
               e.key == "volumes_flush_fails") {
        // All three keys share letter_list parsing. finish_disk later checks that each letter is
        // one of this disk's volumes, so these keys may come before 'volumes' in the section.
        std::vector<wchar_t> &list = e.key == "volumes_in_use"       ? disk.volumes_in_use
                                     : e.key == "volumes_unopenable" ? disk.volumes_unopenable
                                                                     : disk.volumes_flush_fails;
        list = letter_list(v, line);
    } else if (e.key == "present") {
        if (v == "yes")
            disk.present = true;
        else if (v == "no")
            disk.present = false;
        else
            fail_at(line, "present must be yes or no");
    } else if (e.key == "firmware") {
        // Without a firmware entry, BuiltMachine builds no VendorDrive for the disk, and its
        // scenario then only affects open_fails, vetoes and hold_after_chunk.
        disk.firmware = parse_identity(v);
        if (!disk.firmware)
            fail_at(line, "firmware must be '<model> <capacity> <version> <commit>' (model and "
                          "capacity up to 8 characters, version up to 7, commit 8 lower-case "
                          "hexadecimal digits)");
    } else if (e.key == "scenario") {
        disk.scenario = parse_scenario(v, line);
    } else if (e.key == "latency_ms") {
        disk.latency_ms = uint32_t(number(0, 60000));
    } else if (e.key == "expect") {
        disk.expect = parse_expect(v, line);
    } else {
        fail_at(line, "unknown key '" + std::string(e.key) + "' in [disk]");
    }
}

// Checks run in this order: volume subsets, required keys, then capacity against cylinders. Most
// errors point at the section header line.
MachineDisk finish_disk(DiskDraft &d)
{
    MachineDisk &disk = d.disk;
    for (const auto *list : {&disk.volumes_in_use, &disk.volumes_unopenable,
                             &disk.volumes_flush_fails}) {
        for (wchar_t c : *list) {
            if (std::find(disk.volumes.begin(), disk.volumes.end(), c) == disk.volumes.end())
                fail_at(disk.line, std::string("drive letter ") + char(c) +
                                       " is not one of the disk's volumes");
        }
    }
    if (!d.has_number)
        fail_at(disk.line, "disk has no 'number'");
    if (!d.has_serial)
        fail_at(disk.line, "disk has no 'serial'");
    // An error results when both keys are given (true == true) or neither is given (false ==
    // false).
    if (disk.capacity.has_value() == d.has_cylinders)
        fail_at(disk.line, "disk needs exactly one of 'capacity' and 'cylinders'");

    const std::optional<std::wstring> wide_serial = widen(disk.serial);
    if (!wide_serial)
        fail_at(d.serial_line, "value is not valid UTF-8");
    const std::wstring &serial = *wide_serial;
    // For example, vendor "Ab c", product "X" and revision "1" give DISK&VEN_AB_C&PROD_X&REV_1.
    const std::wstring hardware = L"DISK&VEN_" + ascii_wide(id_token(disk.vendor)) + L"&PROD_" +
                                  ascii_wide(id_token(disk.product)) + L"&REV_" +
                                  ascii_wide(id_token(disk.revision));
    // Each identifier is derived only when the section did not give it, and the derived forms
    // embed the serial as written. Only the interface path's prefix goes through lower(), which
    // folds ASCII only.
    disk.instance_id = d.instance_id.value_or(L"USBSTOR\\" + hardware + L"\\" + serial + L"&0");
    disk.parent_id = d.parent_id.value_or(L"USB\\VID_3A5C&PID_0410\\" + serial);
    disk.interface_path = d.interface_path.value_or(
        lower(L"\\\\?\\usbstor#" + hardware + L"#" + serial + L"&0#") +
        L"{53f56307-b6bf-11d0-94f2-00a0c91efb8b}");
    if (d.friendly_name) {
        disk.friendly_name = *d.friendly_name;
    } else {
        // The trimmed vendor and product are joined by a space and followed by " USB Device". For
        // example, "Ab" and "X" give "Ab X USB Device", and when both are empty the name is just
        // "USB Device".
        std::string name(trim(disk.vendor));
        std::string product(trim(disk.product));
        if (!product.empty())
            name += (name.empty() ? "" : " ") + product;
        name += name.empty() ? "USB Device" : " USB Device";
        disk.friendly_name = widen(name).value_or(L"USB Device");
    }
    return disk;
}

void take_host_entry(Machine &m, const Entry &e, int line)
{
    if (e.key == "language") {
        auto n = parse_number(e.value, 0xFFFF);
        // A language of 0 is rejected, so a set language is always 1..0xFFFF.
        if (!n || *n == 0)
            fail_at(line, "language needs a language identifier from 1 to 65535");
        m.language = LANGID(*n);
    } else if (e.key == "replug_after_eject_ms") {
        auto n = parse_number(e.value, 3600000);
        if (!n)
            fail_at(line, "replug_after_eject_ms needs a number from 0 to 3600000");
        m.replug_after_eject_ms = uint32_t(*n);
    } else if (e.key == "object_scope") {
        // The name is limited to 64 ASCII letters, digits, '_' or '-'. BuiltMachine relies on that
        // when it widens the name byte by byte.
        if (e.value.empty() || e.value.size() > 64 ||
            e.value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-") !=
                std::string_view::npos)
            fail_at(line, "object_scope needs 1 to 64 letters, digits, '_' or '-'");
        m.object_scope = std::string(e.value);
    } else if (e.key == "system_directory") {
        auto w = widen(e.value);
        // Only the shape is checked: at least three characters with ':' second. Nothing is checked
        // against a real directory.
        if (!w || w->size() < 3 || (*w)[1] != L':')
            fail_at(line, "system_directory must be a path such as C:\\Windows\\system32");
        m.system_directory = *w;
    } else if (e.key == "page_files") {
        m.page_files = letter_list(e.value, line);
    } else if (e.key == "power") {
        m.power = parse_power(e.value, line);
    } else if (e.key == "events") {
        if (e.value.empty())
            fail_at(line, "events needs a file name");
        m.events = std::string(e.value);
    } else if (e.key == "trace") {
        if (e.value.empty())
            fail_at(line, "trace needs a file name");
        m.trace = std::string(e.value);
    } else if (e.key == "eject_latency_ms") {
        auto n = parse_number(e.value, 600000);
        if (!n)
            fail_at(line, "eject_latency_ms needs a number from 0 to 600000");
        m.eject_latency_ms = uint32_t(*n);
    } else {
        fail_at(line, "unknown key '" + std::string(e.key) + "' in [host]");
    }
}

}  // namespace

// On success result.machine is filled; on failure only result.error is, carrying the first error
// found.
MachineParse parse_machine(std::string_view text)
{
    enum class Section { None, Host, Disk };
    MachineParse result;
    Machine machine;
    try {
        Section section = Section::None;
        bool host_seen = false;
        std::set<std::string> host_keys;
        std::optional<DiskDraft> draft;
        std::set<uint32_t> numbers;
        std::set<std::string> serials;
        std::set<wchar_t> letters;

        // Runs at every section header and at the end of the text, so a disk's own checks and the
        // cross-disk checks on number, serial and drive letters happen before the next section is
        // read. Serials are compared byte for byte.
        auto close_disk = [&] {
            if (!draft)
                return;
            MachineDisk disk = finish_disk(*draft);
            if (!numbers.insert(disk.number).second)
                fail_at(draft->number_line, "disk number " + std::to_string(disk.number) +
                                                " is used twice");
            if (!serials.insert(disk.serial).second)
                fail_at(draft->serial_line, "serial '" + disk.serial + "' is used twice");
            for (wchar_t c : disk.volumes) {
                if (!letters.insert(c).second)
                    fail_at(draft->volumes_line,
                            std::string("drive letter ") + char(c) + " is used twice");
            }
            machine.disks.push_back(std::move(disk));
            draft.reset();
        };

        const auto lines = split_lines(text);
        for (size_t n = 0; n < lines.size(); ++n) {
            // Line numbers are 1-based and count every physical line, including blank lines and
            // comments.
            const int line = int(n + 1);
            std::string_view t = trim(lines[n].text);
            if (t.empty() || t.front() == '#')
                continue;
            if (t.front() == '[') {
                size_t close = t.find(']');
                std::string_view rest = close == std::string_view::npos
                                            ? std::string_view()
                                            : trim(t.substr(close + 1));
                // A header needs a ']' and may be followed only by a comment.
                if (close == std::string_view::npos || (!rest.empty() && rest.front() != '#'))
                    fail_at(line, "malformed section header");
                // The name is trimmed, so "[ disk ]" is read as disk.
                std::string_view name = trim(t.substr(1, close - 1));
                // The disk section open before this header is finished first, so its errors come
                // before any error in the new header. A [host] section may follow disks.
                close_disk();
                if (name == "host") {
                    if (host_seen)
                        fail_at(line, "second [host] section");
                    host_seen = true;
                    section = Section::Host;
                } else if (name == "disk") {
                    section = Section::Disk;
                    draft.emplace();
                    // The header line is where errors about the whole disk, such as missing keys,
                    // are reported.
                    draft->disk.line = line;
                } else {
                    fail_at(line, "unknown section [" + std::string(name) + "]");
                }
                continue;
            }
            std::string reason;
            // The entry is split from the trimmed line; only rewrite_firmware_line needs offsets
            // in the raw line.
            auto entry = split_entry(t, &reason);
            if (!entry)
                fail_at(line, reason);
            if (section == Section::None)
                fail_at(line, "entry before any [host] or [disk] section");
            // A draft exists whenever the section is Disk, because each [disk] header creates one.
            // Duplicate keys are checked per section.
            std::set<std::string> &keys = section == Section::Host ? host_keys : draft->keys;
            if (!keys.insert(std::string(entry->key)).second)
                fail_at(line, "duplicate key '" + std::string(entry->key) + "'");
            if (section == Section::Host)
                take_host_entry(machine, *entry, line);
            else
                take_disk_entry(*draft, *entry, line);
        }
        close_disk();
    } catch (const ParseFailure &f) {
        result.error = f.error;
        return result;
    }
    result.machine = std::move(machine);
    return result;
}

// Single spaces between the four parts give the form parse_identity reads back.
std::string format_firmware(const FwIdentity &id)
{
    return id.model + " " + id.capacity + " " + id.version + " " + id.commit;
}

// Scans loosely, skipping malformed lines without failing. It finds the first [disk] section that
// has the given number and a firmware entry, and replaces only that value's span, leaving the rest
// of the text byte for byte. It returns nullopt when no such section exists; a missing firmware
// line is never inserted.
std::optional<std::string> rewrite_firmware_line(std::string_view text, uint32_t number,
                                                 const FwIdentity &id)
{
    // Per [disk] section: its number and where its firmware value sits.
    struct Span {
        size_t begin, end;
    };
    int64_t section_number = -1;   // -1: none seen yet
    std::optional<Span> section_firmware;
    bool in_disk = false;
    std::optional<Span> found;
    auto close_section = [&] {
        // Only the first matching section is kept. Within a section, the last number entry and the
        // last firmware entry win, because each overwrites the previous one.
        if (in_disk && section_number == int64_t(number) && section_firmware && !found)
            found = section_firmware;
        section_number = -1;
        section_firmware.reset();
    };
    for (const Line &l : split_lines(text)) {
        std::string_view t = trim(l.text);
        if (t.empty() || t.front() == '#')
            continue;
        if (t.front() == '[') {
            close_section();
            size_t close = t.find(']');
            // Any other section name, or a header without ']', turns off matching until the next
            // [disk].
            in_disk = close != std::string_view::npos && trim(t.substr(1, close - 1)) == "disk";
            continue;
        }
        if (!in_disk)
            continue;
        std::string reason;
        // The untrimmed line is split so that value_begin and value_end are offsets in the raw
        // line; adding l.offset turns them into offsets in the whole text.
        auto e = split_entry(l.text, &reason);
        if (!e)
            continue;
        if (e->key == "number") {
            if (auto n = parse_number(e->value, 0xFFFFFFFFu))
                section_number = int64_t(*n);
        } else if (e->key == "firmware") {
            // A quoted value's span includes its quotes, so the replacement is written unquoted.
            section_firmware = Span{l.offset + e->value_begin, l.offset + e->value_end};
        }
    }
    close_section();
    if (!found)
        return std::nullopt;
    std::string out(text.substr(0, found->begin));
    out += format_firmware(id);
    out += text.substr(found->end);
    return out;
}

// Expects exactly "<verb> <number>", such as "unplug 0x2", which gives Unplug with number 2.
// Anything else yields nullopt.
std::optional<ControlCommand> parse_control_command(std::string_view text)
{
    // A sender may include the C string's terminator.
    while (!text.empty() && text.back() == '\0')
        text.remove_suffix(1);
    auto w = words(trim(text));
    if (w.size() != 2)
        return std::nullopt;
    ControlCommand c;
    if (w[0] == "plug")
        c.kind = ControlCommand::Kind::Plug;
    else if (w[0] == "unplug")
        c.kind = ControlCommand::Kind::Unplug;
    else if (w[0] == "release")
        c.kind = ControlCommand::Kind::Release;
    else if (w[0] == "busy")
        c.kind = ControlCommand::Kind::Busy;
    else if (w[0] == "notify")
        c.kind = ControlCommand::Kind::Notify;
    else
        return std::nullopt;
    auto n = parse_number(w[1], 0xFFFFFFFFu);
    if (!n)
        return std::nullopt;
    c.number = uint32_t(*n);
    return c;
}

// --- The built machine -------------------------------------------------------

BuiltMachine::BuiltMachine(const Machine &machine)
    : sys_(std::make_unique<SimSys>()), host_(std::make_unique<SimHost>(sys_.get()))
{
    // Only the host settings the description gave are applied; the rest keep SimHost's own
    // defaults.
    if (machine.language)
        host_->set_language(*machine.language);
    // The parser allows only ASCII letters, digits, '_' and '-' here, so widening byte by byte
    // keeps the text unchanged.
    if (!machine.object_scope.empty())
        host_->set_object_scope(std::wstring(machine.object_scope.begin(), machine.object_scope.end()));
    if (machine.system_directory)
        host_->set_system_directory(*machine.system_directory);
    if (machine.power)
        host_->set_power(*machine.power);
    std::vector<std::wstring> page_files;
    for (wchar_t letter : machine.page_files)
        page_files.push_back(std::wstring(L"\\??\\") + letter + L":\\pagefile.sys");
    host_->set_page_files(std::move(page_files));
    for (const MachineDisk &d : machine.disks) {
        HostDisk h;
        h.interface_path = d.interface_path;
        h.instance_id = d.instance_id;
        h.parent_id = d.parent_id;
        h.friendly_name = d.friendly_name;
        h.vendor = d.vendor;
        h.product = d.product;
        h.revision = d.revision;
        h.serial = d.serial;
        h.disk_number = d.number;
        h.cylinders = d.cylinders;

        // fail_at_chunk and vanish_at_chunk are tested as optionals, so "fail-at-chunk 0" still
        // takes effect.
        std::shared_ptr<VendorDrive> drive;
        if (d.firmware) {
            drive = std::make_shared<VendorDrive>(*d.firmware);
            const Scenario &s = d.scenario;
            if (s.refuse_authorization)
                drive->refuse_authorization(-1);
            if (s.error_code)
                drive->report_error_code(*s.error_code, -1);
            if (s.fail_at_chunk)
                drive->reject_chunk(*s.fail_at_chunk, -1);
            if (s.vanish_at_chunk)
                drive->vanish_at_chunk(*s.vanish_at_chunk);
        }
        // A drive that cannot be opened is never attached: the disk is
        // listed but its physical-drive path finds nothing.
        if (drive && !d.scenario.open_fails)
            h.drive = drive;
        // Each veto names the identifier of the device it blocks: the disk's instance id or its
        // parent's id.
        if (d.scenario.veto_disk)
            h.disk_veto = Veto{PNP_VetoOutstandingOpen, d.instance_id};
        if (d.scenario.veto_parent)
            h.parent_veto = Veto{PNP_VetoOutstandingOpen, d.parent_id};

        // add_disk's index is what set_present and disk_at use. A disk marked absent is still
        // added first and then hidden.
        const size_t index = host_->add_disk(std::move(h));
        if (!d.present)
            host_->set_present(index, false);
        auto among = [](const std::vector<wchar_t> &list, wchar_t c) {
            return std::find(list.begin(), list.end(), c) != list.end();
        };
        // One HostVolume is made per listed letter, with each fault flag set from that letter's
        // membership in the matching list.
        for (wchar_t letter : d.volumes) {
            HostVolume v;
            v.letter = letter;
            v.disk_number = d.number;
            v.in_use = among(d.volumes_in_use, letter);
            v.write_open_fails = among(d.volumes_unopenable, letter);
            v.flush_fails = among(d.volumes_flush_fails, letter);
            host_->add_volume(v);
        }
        // The record holds the drive even when open_fails kept it off the host, so plug() still
        // calls replug on it. persisted starts empty, so the first take_firmware_changes reports
        // every drive.
        disks_.push_back(
            Disk{d.number, index, drive, d.firmware, d.latency_ms, d.scenario.hold_after_chunk});
    }
}

BuiltMachine::~BuiltMachine() = default;

// Linear search by disk number; the parser keeps numbers unique, so at most one record matches.
const BuiltMachine::Disk *BuiltMachine::disk(uint32_t number) const
{
    for (const Disk &d : disks_) {
        if (d.number == number)
            return &d;
    }
    return nullptr;
}

// Looks a disk up by the host's index, as returned by add_disk, rather than by disk number.
const BuiltMachine::Disk *BuiltMachine::disk_at(size_t index) const
{
    for (const Disk &d : disks_) {
        if (d.index == index)
            return &d;
    }
    return nullptr;
}

BuiltMachine::PlugResult BuiltMachine::unplug(uint32_t number)
{
    const Disk *d = disk(number);
    if (!d)
        return PlugResult::UnknownDisk;
    // Unplugging a disk that is already absent reports Unchanged and touches nothing.
    if (!host_->present(d->index))
        return PlugResult::Unchanged;
    host_->set_present(d->index, false);
    return PlugResult::Changed;
}

BuiltMachine::PlugResult BuiltMachine::plug(uint32_t number)
{
    const Disk *d = disk(number);
    if (!d)
        return PlugResult::UnknownDisk;
    if (host_->present(d->index))
        return PlugResult::Unchanged;
    // The drive is told it was replugged before the host shows the disk again.
    if (d->drive)
        d->drive->replug();
    host_->set_present(d->index, true);
    return PlugResult::Changed;
}

// For each disk with a drive, the pending firmware, or the current one if none is pending, is
// compared with what was last reported, and only differences are returned. Calling twice with no
// change in between returns an empty list the second time, and disks without firmware never
// appear.
std::vector<std::pair<uint32_t, FwIdentity>> BuiltMachine::take_firmware_changes()
{
    std::vector<std::pair<uint32_t, FwIdentity>> changes;
    for (Disk &d : disks_) {
        if (!d.drive)
            continue;
        const auto pending = d.drive->pending_firmware();
        const FwIdentity next = pending ? *pending : d.drive->firmware();
        if (!d.persisted || !same_identity(*d.persisted, next)) {
            d.persisted = next;
            changes.emplace_back(d.number, next);
        }
    }
    return changes;
}

}  // namespace sim
