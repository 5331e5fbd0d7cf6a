// Machine description files: the parser's accepted forms, defaults and
// errors, the in-place firmware line rewrite, the control commands, and the
// builder's host and drives as the real library sees them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "libphy/kelvo.h"
#include "sim/fw_image.h"
#include "sim/machine.h"

namespace {

using sim::BuiltMachine;
using sim::Expectation;
using sim::FwIdentity;
using sim::Machine;

// A failed parse records its line and reason through EXPECT_TRUE. A default Machine is then
// returned, so the test goes on and fails on its own checks instead of throwing from value().
Machine parse_ok(const std::string &text)
{
    auto r = sim::parse_machine(text);
    EXPECT_TRUE(r.machine.has_value()) << "line " << r.error.line << ": " << r.error.reason;
    return r.machine.value_or(Machine{});
}

const char *kOneDisk =
    "[disk]\n"
    "number = 1\n"
    "vendor = \"Kelvo   \"\n"
    "product = \"VD410           \"\n"
    "serial = KV410A0001\n"
    "capacity = 1TB\n";

// ---- Parser ----

TEST(MachineParse, EveryKeyIsTaken)
{
    // Every host and disk key is given once. The text also exercises the comment rule: a '#' after
    // a blank starts a comment (language, product, friendly_name), but a '#' inside a word such as
    // SER#3 is text. Scenario items are split on commas, with blanks around them allowed.
    const Machine m = parse_ok(
        "# demo\n"
        "[host]\n"
        "language = 2052              # Chinese\n"
        "replug_after_eject_ms = 1500\n"
        "eject_latency_ms = 2500\n"
        "\n"
        "[disk]\n"
        "number = 3\n"
        "vendor = \"Kelvo   \"\n"
        "product = \"VD430  x  \"  # padded\n"
        "revision = 0102\n"
        "serial = SER#3\n"
        "cylinders = 1000\n"
        "friendly_name = My Disk # 2\n"
        "instance_id = USBSTOR\\X\\1\n"
        "parent_id = USB\\P\\1\n"
        "interface_path = \\\\?\\usbstor#x#1#{g}\n"
        "volumes = e F\n"
        "present = no\n"
        "firmware = VD430 512GB V1.0.7 8c2f6d17\n"
        "scenario = error-code 2, fail-at-chunk 40,vanish-at-chunk 7 , refuse-authorization, "
        "open-fails, veto-disk, veto-parent, hold-after-chunk 12\n"
        "latency_ms = 25\n"
        "expect = failed 2\n");
    ASSERT_TRUE(m.language.has_value());
    EXPECT_EQ(2052, *m.language);
    EXPECT_EQ(1500u, m.replug_after_eject_ms);
    EXPECT_EQ(2500u, m.eject_latency_ms);
    ASSERT_EQ(1u, m.disks.size());
    const sim::MachineDisk &d = m.disks[0];
    EXPECT_EQ(7, d.line);
    EXPECT_EQ(3u, d.number);
    EXPECT_EQ("Kelvo   ", d.vendor);
    // The quoted part is kept exactly, inner and trailing blanks included. The comment after the
    // closing quote is dropped.
    EXPECT_EQ("VD430  x  ", d.product);
    EXPECT_EQ("0102", d.revision);
    EXPECT_EQ("SER#3", d.serial);   // '#' not after a blank is text
    EXPECT_EQ(1000, d.cylinders);
    // Only cylinders was given, so capacity stays empty. The error cases show that exactly one of
    // the two is allowed.
    EXPECT_FALSE(d.capacity.has_value());
    EXPECT_EQ(L"My Disk", d.friendly_name);
    EXPECT_EQ(L"USBSTOR\\X\\1", d.instance_id);
    EXPECT_EQ(L"USB\\P\\1", d.parent_id);
    EXPECT_EQ(L"\\\\?\\usbstor#x#1#{g}", d.interface_path);
    // Volume letters are upper-cased and kept in the order given, so "e F" becomes E, F.
    EXPECT_EQ((std::vector<wchar_t>{L'E', L'F'}), d.volumes);
    EXPECT_FALSE(d.present);
    ASSERT_TRUE(d.firmware.has_value());
    // format_firmware joins the four identity words with single blanks, in the order model,
    // capacity, version, commit.
    EXPECT_EQ("VD430 512GB V1.0.7 8c2f6d17", sim::format_firmware(*d.firmware));
    EXPECT_EQ(2, d.scenario.error_code.value_or(0));
    EXPECT_EQ(40u, d.scenario.fail_at_chunk.value_or(0));
    EXPECT_EQ(7u, d.scenario.vanish_at_chunk.value_or(0));
    EXPECT_TRUE(d.scenario.refuse_authorization);
    EXPECT_TRUE(d.scenario.open_fails);
    EXPECT_TRUE(d.scenario.veto_disk);
    EXPECT_TRUE(d.scenario.veto_parent);
    EXPECT_EQ(12u, d.scenario.hold_after_chunk.value_or(0));
    EXPECT_EQ(25u, d.latency_ms);
    ASSERT_TRUE(d.expect.has_value());
    EXPECT_EQ(Expectation::Kind::Failed, d.expect->kind);
    // "failed 2" gives the Failed kind with code 2. The error cases show that "failed" without a
    // code is refused.
    EXPECT_EQ(2u, d.expect->code);
}

// The system the host runs and the volumes' behaviour before a download.
TEST(MachineParse, SystemVolumesPowerAndVolumeTroubleKeys)
{
    // system_directory must be absolute, and page_files letters are upper-cased like volumes. The
    // three volumes_ keys take letters that must be among the disk's own volumes.
    const Machine m = parse_ok(
        "[host]\n"
        "system_directory = E:\\Windows\\system32\n"
        "page_files = p f\n"
        "power = battery 10\n"
        "events = run events.log\n"
        "trace = C:\\logs\\trace.log\n"
        "[disk]\n"
        "number = 1\n"
        "serial = A\n"
        "capacity = 1TB\n"
        "volumes = E F G\n"
        "volumes_in_use = F\n"
        "volumes_unopenable = g\n"
        "volumes_flush_fails = E G\n");
    EXPECT_EQ(L"E:\\Windows\\system32", m.system_directory.value_or(L""));
    EXPECT_EQ((std::vector<wchar_t>{L'P', L'F'}), m.page_files);
    // power is an optional of an optional. The outer one is empty when the key is absent. The
    // inner one is empty when the value is "fails", as the table below shows.
    ASSERT_TRUE(m.power.has_value() && m.power->has_value());
    EXPECT_EQ(0, (*m.power)->ACLineStatus);
    EXPECT_EQ(10, (*m.power)->BatteryLifePercent);
    // events and trace are kept as raw text, inner blanks included.
    EXPECT_EQ("run events.log", m.events);
    EXPECT_EQ("C:\\logs\\trace.log", m.trace);
    const sim::MachineDisk &d = m.disks.at(0);
    EXPECT_EQ((std::vector<wchar_t>{L'F'}), d.volumes_in_use);
    EXPECT_EQ((std::vector<wchar_t>{L'G'}), d.volumes_unopenable);
    EXPECT_EQ((std::vector<wchar_t>{L'E', L'G'}), d.volumes_flush_fails);

    // Each power form: on the line (1), off it (0), unknown (255); charge.
    const struct {
        const char *value;
        bool reads;
        BYTE ac_line, percent;
    } powers[] = {
        {"ac", true, 1, 255},          {"ac 40", true, 1, 40},
        {"battery 80", true, 0, 80},   {"battery unknown", true, 0, 255},
        {"unknown", true, 255, 255},   {"fails", false, 0, 0},
    };
    for (const auto &p : powers) {
        SCOPED_TRACE(p.value);
        const Machine pm = parse_ok(std::string("[host]\npower = ") + p.value + "\n");
        ASSERT_TRUE(pm.power.has_value());
        // Only "fails" yields an empty inner value. Every other form must give a status.
        ASSERT_EQ(p.reads, pm.power->has_value());
        if (p.reads) {
            EXPECT_EQ(p.ac_line, (*pm.power)->ACLineStatus);
            EXPECT_EQ(p.percent, (*pm.power)->BatteryLifePercent);
        }
    }
    const Machine plain = parse_ok(kOneDisk);
    // Without host keys, the optionals stay empty and the strings and lists stay empty.
    EXPECT_FALSE(plain.system_directory || plain.power);
    EXPECT_TRUE(plain.page_files.empty() && plain.events.empty() && plain.trace.empty());
}

TEST(MachineParse, DefaultsOfAPlainDisk)
{
    // Every default here is derived from the vendor, product and serial of kOneDisk. The padded
    // vendor and product appear trimmed.
    const Machine m = parse_ok(kOneDisk);
    EXPECT_FALSE(m.language.has_value());
    EXPECT_EQ(0u, m.replug_after_eject_ms);
    ASSERT_EQ(1u, m.disks.size());
    const sim::MachineDisk &d = m.disks[0];
    // The revision defaults to "0001" when the key is absent.
    EXPECT_EQ("0001", d.revision);
    EXPECT_EQ(sim::kCylinders1TB, d.cylinders);
    // The instance ID joins the upper-cased, trimmed vendor, product and revision, then the serial
    // followed by "&0".
    EXPECT_EQ(L"USBSTOR\\DISK&VEN_KELVO&PROD_VD410&REV_0001\\KV410A0001&0", d.instance_id);
    // The parent ID ends in the serial. The part before it is fixed.
    EXPECT_EQ(L"USB\\VID_3A5C&PID_0410\\KV410A0001", d.parent_id);
    // The interface path is the instance ID lower-cased with each '\\' turned into '#', after the
    // "\\\\?\\" prefix and followed by '#' and the disk device interface class GUID in braces.
    EXPECT_EQ(L"\\\\?\\usbstor#disk&ven_kelvo&prod_vd410&rev_0001#kv410a0001&0#"
              L"{53f56307-b6bf-11d0-94f2-00a0c91efb8b}",
              d.interface_path);
    // The friendly name is the trimmed vendor and product followed by " USB Device".
    EXPECT_EQ(L"Kelvo VD410 USB Device", d.friendly_name);
    EXPECT_TRUE(d.volumes.empty());
    EXPECT_TRUE(d.present);
    EXPECT_FALSE(d.firmware.has_value());
    // By default no scenario item is set and the disk is present.
    EXPECT_FALSE(d.scenario.error_code || d.scenario.fail_at_chunk || d.scenario.vanish_at_chunk ||
                 d.scenario.refuse_authorization || d.scenario.open_fails ||
                 d.scenario.veto_disk || d.scenario.veto_parent);
    EXPECT_EQ(0u, d.latency_ms);
    EXPECT_FALSE(d.expect.has_value());
}

TEST(MachineParse, AcceptedSpellings)
{
    // Each spelling is parsed with parse_ok and then checked by its own lambda, so each case can
    // look at a different field.
    struct Case {
        const char *name;
        std::string text;
        std::function<void(const Machine &)> check;
    };
    const std::string disk = kOneDisk;
    // The spellings covered: a leading UTF-8 BOM and CRLF endings are dropped, and language takes
    // 0x hexadecimal. 512GB maps to kCylinders512GB. A quoted value keeps its '#' and trailing
    // blank. A UTF-8 friendly name is decoded to two UTF-16 characters. An empty or comment-only
    // text parses to a machine with no disks.
    const Case cases[] = {
        {"empty", "", [](const Machine &m) { EXPECT_TRUE(m.disks.empty()); }},
        {"comments_only", "  # a\n\n#b\n", [](const Machine &m) { EXPECT_TRUE(m.disks.empty()); }},
        {"crlf_and_bom", "\xEF\xBB\xBF[host]\r\nlanguage = 0x0804\r\n",
         [](const Machine &m) { EXPECT_EQ(0x0804, m.language.value_or(0)); }},
        {"capacity_512", "[disk]\nnumber=2\nserial=S\ncapacity=512GB\n",
         [](const Machine &m) { EXPECT_EQ(sim::kCylinders512GB, m.disks.at(0).cylinders); }},
        {"quoted_keeps_hash", disk + "friendly_name = \"a # b \"  # note\n",
         [](const Machine &m) { EXPECT_EQ(L"a # b ", m.disks.at(0).friendly_name); }},
        {"utf8_name", disk + "friendly_name = \xE7\xA3\x81\xE7\x9B\x98\n",
         [](const Machine &m) { EXPECT_EQ(L"\x78C1\x76D8", m.disks.at(0).friendly_name); }},
        {"present_yes", disk + "present = yes\n",
         [](const Machine &m) { EXPECT_TRUE(m.disks.at(0).present); }},
        {"two_disks_in_order", disk + "[disk]\nnumber = 0\nserial = B\ncylinders = 5\n",
         [](const Machine &m) {
             // Disks stay in file order, not sorted by number: disk 1 comes first, then disk 0.
             ASSERT_EQ(2u, m.disks.size());
             EXPECT_EQ(1u, m.disks[0].number);
             EXPECT_EQ(0u, m.disks[1].number);
         }},
        {"expect_kinds", disk + "expect = open-failed\n",
         [](const Machine &m) { EXPECT_EQ(Expectation::Kind::OpenFailed, m.disks.at(0).expect->kind); }},
        {"expect_none", disk + "expect = none\n",
         [](const Machine &m) { EXPECT_EQ(Expectation::Kind::None, m.disks.at(0).expect->kind); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.check(parse_ok(c.text));
    }
}

TEST(MachineParse, ErrorsNameTheLineAndReason)
{
    const std::string disk = kOneDisk;   // six lines
    const struct {
        const char *name;
        std::string text;
        int line;
        const char *reason;
    } cases[] = {
        {"unknown_section", "[hosts]\n", 1, "unknown section [hosts]"},
        {"bad_header", "[disk\n", 1, "malformed section header"},
        {"second_host", "[host]\n[host]\n", 2, "second [host] section"},
        {"outside_section", "language = 1\n", 1, "before any [host] or [disk]"},
        {"no_equals", "[host]\nlanguage\n", 2, "expected 'key = value'"},
        {"no_key", "[host]\n = 3\n", 2, "missing key"},
        {"unknown_host_key", "[host]\ncolour = red\n", 2, "unknown key 'colour' in [host]"},
        {"unknown_disk_key", disk + "size = 3\n", 7, "unknown key 'size' in [disk]"},
        {"duplicate_key", disk + "serial = X\n", 7, "duplicate key 'serial'"},
        {"language_zero", "[host]\nlanguage = 0\n", 2, "language"},
        {"language_text", "[host]\nlanguage = zh\n", 2, "language"},
        {"replug_text", "[host]\nreplug_after_eject_ms = -1\n", 2, "replug_after_eject_ms"},
        {"eject_latency_text", "[host]\neject_latency_ms = slow\n", 2, "eject_latency_ms"},
        {"unterminated_quote", "[disk]\nvendor = \"Kelvo\n", 2, "unterminated quoted value"},
        {"text_after_quote", "[disk]\nvendor = \"K\" x\n", 2, "after the quoted value"},
        {"no_number", "[disk]\nserial = A\ncapacity = 1TB\n", 1, "no 'number'"},
        {"no_serial", "[disk]\nnumber = 1\ncapacity = 1TB\n", 1, "no 'serial'"},
        {"no_size", "[host]\n[disk]\nnumber = 1\nserial = A\n", 2, "exactly one of 'capacity'"},
        {"both_sizes", disk + "cylinders = 9\n", 1, "exactly one of 'capacity'"},
        {"bad_capacity", "[disk]\ncapacity = 2TB\n", 2, "capacity must be 1TB or 512GB"},
        {"zero_cylinders", "[disk]\ncylinders = 0\n", 2, "'cylinders' needs a number"},
        {"number_text", "[disk]\nnumber = one\n", 2, "'number' needs a number"},
        {"duplicate_number", disk + "[disk]\nnumber = 1\nserial = B\ncapacity = 1TB\n", 8,
         "disk number 1 is used twice"},
        {"duplicate_serial", disk + "[disk]\nnumber = 2\nserial = KV410A0001\ncapacity = 1TB\n", 9,
         "serial 'KV410A0001' is used twice"},
        {"duplicate_letter", disk + "volumes = E\n[disk]\nnumber = 2\nserial = B\ncylinders = 3\n"
                                    "volumes = F e\n",
         12, "drive letter E is used twice"},
        {"bad_letter", "[disk]\nvolumes = EF\n", 2, "single drive letters"},
        {"bad_present", "[disk]\npresent = maybe\n", 2, "present must be yes or no"},
        {"firmware_three_words", "[disk]\nfirmware = VD410 1TB V1.4.1\n", 2, "firmware must be"},
        {"firmware_bad_commit", "[disk]\nfirmware = VD410 1TB V1.4.1 0BADC0DE\n", 2, "firmware must be"},
        {"firmware_long_version", "[disk]\nfirmware = VD410 1TB V1.4.10a 0badc0de\n", 2,
         "firmware must be"},
        {"unknown_scenario", "[disk]\nscenario = explode\n", 2, "unknown scenario 'explode'"},
        {"scenario_twice", "[disk]\nscenario = veto-disk, veto-disk\n", 2, "given twice"},
        {"scenario_empty_item", "[disk]\nscenario = veto-disk,\n", 2, "empty scenario item"},
        {"scenario_no_number", "[disk]\nscenario = fail-at-chunk\n", 2, "needs a number"},
        {"scenario_code_zero", "[disk]\nscenario = error-code 0\n", 2, "needs a number from 1"},
        {"scenario_extra_argument", "[disk]\nscenario = open-fails 3\n", 2, "takes no argument"},
        {"scenario_hold_zero", "[disk]\nscenario = hold-after-chunk 0\n", 2, "needs a number from 1"},
        {"latency_text", "[disk]\nlatency_ms = fast\n", 2, "'latency_ms' needs a number"},
        {"unknown_expect", "[disk]\nexpect = great\n", 2, "unknown expectation 'great'"},
        {"expect_failed_no_code", "[disk]\nexpect = failed\n", 2, "unknown expectation"},
        {"bad_utf8", "[disk]\nfriendly_name = \xFF\xFE\n", 2, "not valid UTF-8"},
        {"power_word", "[host]\npower = mains\n", 2, "power must be"},
        {"power_percent", "[host]\npower = battery 101\n", 2, "percentage from 0 to 100"},
        {"system_directory_relative", "[host]\nsystem_directory = Windows\n", 2,
         "system_directory must be"},
        {"page_file_word", "[host]\npage_files = C:\n", 2, "single drive letters"},
        {"in_use_not_a_volume", disk + "volumes = E\nvolumes_in_use = F\n", 1,
         "drive letter F is not one of the disk's volumes"},
    };
    // Every case must fail. The line and the reason are checked separately, so a right reason on a
    // wrong line still fails.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto r = sim::parse_machine(c.text);
        ASSERT_FALSE(r.machine.has_value());
        EXPECT_EQ(c.line, r.error.line);
        EXPECT_NE(std::string::npos, r.error.reason.find(c.reason)) << r.error.reason;
    }
}

// ---- Firmware line rewrite ----

TEST(MachineRewrite, ReplacesOnlyTheValueOfThatDisk)
{
    const FwIdentity next{"VD410", "1TB", "V1.4.2", "3e7b0a42"};
    // two_disks mixes CRLF and LF endings. The first disk's firmware line comes before its number,
    // and the last line has no line ending, so the rewrite cannot depend on either.
    const std::string two_disks =
        "# keep me\r\n"
        "[disk]\r\n"
        "firmware =   VD410 1TB V1.4.1 0badc0de   # old one\r\n"
        "number = 4\r\n"
        "\r\n"
        "[disk]\n"
        "number = 5\n"
        "firmware = VD410 1TB V1.4.1 0badc0de";
    // The rewrite finds the [disk] whose number matches, wherever firmware sits in it. Only the
    // value changes: the blanks after '=', the blanks and comment after the value, and the line
    // ending stay. Quotes around the old value are dropped. Lines starting with '#' are skipped.
    // The old value is not validated ("A B C 00000000" is replaced).
    const struct {
        const char *name;
        std::string text;
        uint32_t number;
        std::optional<std::string> expected;
    } cases[] = {
        {"number_after_firmware_crlf", two_disks, 4,
         "# keep me\r\n[disk]\r\nfirmware =   VD410 1TB V1.4.2 3e7b0a42   # old one\r\nnumber = 4\r\n"
         "\r\n[disk]\nnumber = 5\nfirmware = VD410 1TB V1.4.1 0badc0de"},
        {"last_line_without_end", two_disks, 5,
         "# keep me\r\n[disk]\r\nfirmware =   VD410 1TB V1.4.1 0badc0de   # old one\r\nnumber = 4\r\n"
         "\r\n[disk]\nnumber = 5\nfirmware = VD410 1TB V1.4.2 3e7b0a42"},
        {"quoted_value", "[disk]\nnumber = 1\nfirmware = \"VD410 1TB V1.4.1 0badc0de\" #q\n", 1,
         "[disk]\nnumber = 1\nfirmware = VD410 1TB V1.4.2 3e7b0a42 #q\n"},
        {"commented_line_ignored", "[disk]\nnumber = 1\n# firmware = X\nfirmware=A B C 00000000\n", 1,
         "[disk]\nnumber = 1\n# firmware = X\nfirmware=VD410 1TB V1.4.2 3e7b0a42\n"},
        {"unknown_disk", two_disks, 6, std::nullopt},
        {"disk_without_firmware", "[disk]\nnumber = 1\n[disk]\nnumber = 2\nfirmware = A B C 00000000\n",
         1, std::nullopt},
        {"host_section_not_a_disk", "[host]\nnumber = 1\nfirmware = A B C 00000000\n", 1, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, sim::rewrite_firmware_line(c.text, c.number, next));
    }
}

TEST(MachineRewrite, RewrittenFileParsesToTheNewIdentity)
{
    // kOneDisk is disk 1, so rewriting disk 1 must yield text that parses back to the new
    // identity.
    const std::string text = std::string(kOneDisk) + "firmware = VD410 1TB V1.4.1 0badc0de\n";
    auto out = sim::rewrite_firmware_line(text, 1, {"VD410", "1TB", "V1.4.2", "3e7b0a42"});
    ASSERT_TRUE(out.has_value());
    const Machine m = parse_ok(*out);
    EXPECT_EQ("VD410 1TB V1.4.2 3e7b0a42", sim::format_firmware(*m.disks.at(0).firmware));
}

// ---- Control commands ----

TEST(MachineControl, CommandParser)
{
    using Kind = sim::ControlCommand::Kind;
    // Commands are lower-case words followed by exactly one decimal number. Surrounding blanks, a
    // trailing CR LF and a trailing NUL are accepted. release, busy and notify need a number like
    // plug, and "notify all" is refused. kind and number are compared only for accepted rows.
    const struct {
        std::string text;
        bool ok;
        Kind kind;
        uint32_t number;
    } cases[] = {
        {"plug 1", true, Kind::Plug, 1},
        {"unplug 12", true, Kind::Unplug, 12},
        {"  unplug   0 \r\n", true, Kind::Unplug, 0},
        {"release 3", true, Kind::Release, 3},
        {"release", false, Kind::Plug, 0},
        {"busy 4", true, Kind::Busy, 4},
        {"busy", false, Kind::Plug, 0},
        {"notify 2", true, Kind::Notify, 2},
        {"notify", false, Kind::Plug, 0},
        {"notify all", false, Kind::Plug, 0},
        {std::string("plug 7\0", 7), true, Kind::Plug, 7},
        {"plug", false, Kind::Plug, 0},
        {"plug x", false, Kind::Plug, 0},
        {"plug 1 2", false, Kind::Plug, 0},
        {"PLUG 1", false, Kind::Plug, 0},
        {"eject 1", false, Kind::Plug, 0},
        {"", false, Kind::Plug, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        auto r = sim::parse_control_command(c.text);
        ASSERT_EQ(c.ok, r.has_value());
        if (r) {
            EXPECT_EQ(c.kind, r->kind);
            EXPECT_EQ(c.number, r->number);
        }
    }
}

// ---- Builder ----

// The built machine with the library's table pointed at its drives.
class MachineBuild : public ::testing::Test {
protected:
    // build calls TearDown first, so one test can build several machines in a loop: the library's
    // device is closed and the old ScopedPhySys dropped before the old machine goes.
    void build(const std::string &text)
    {
        TearDown();
        machine_ = std::make_unique<BuiltMachine>(parse_ok(text));
        // ScopedPhySys is made from the machine's sys(), and holding it points the library at this
        // machine's drives.
        scoped_ = std::make_unique<sim::ScopedPhySys>(machine_->sys());
    }
    void TearDown() override
    {
        // KelvoCloseDevice runs unconditionally, including before the first build. scoped_ is
        // reset before machine_ because it was made from machine_'s sys().
        KelvoCloseDevice();
        scoped_.reset();
        machine_.reset();
    }
    // The offsets read from this 512-byte record are model at 0, version at 10, capacity at 24,
    // the authorized flag at 72, the failed flag at 96 and the error code at 97.
    std::vector<uint8_t> info()
    {
        std::vector<uint8_t> b(512, 0);
        EXPECT_EQ(1, KelvoGetFirmwareInfo(b.data(), 512));
        return b;
    }
    // The field is cut at its first NUL, so text shorter than n compares as the text alone. n
    // bounds a field that has no NUL.
    static std::string text_at(const std::vector<uint8_t> &b, size_t at, size_t n)
    {
        std::string s(reinterpret_cast<const char *>(&b[at]), n);
        return s.substr(0, s.find('\0'));
    }
    // Sends a whole image in 4096-byte chunks; the number of chunks taken.
    int download(const std::vector<uint8_t> &image)
    {
        int sent = 0;
        for (size_t at = 0, index = 0; at < image.size(); at += 4096, ++index) {
            const unsigned n = unsigned(std::min<size_t>(4096, image.size() - at));
            if (KelvoUpdate_Fw(&image[at], unsigned(index), n) != 1)
                break;
            ++sent;
        }
        return sent;
    }

    std::unique_ptr<BuiltMachine> machine_;
    std::unique_ptr<sim::ScopedPhySys> scoped_;
};

// Each disk gets the serial S<number>, so several disk_text sections never hit the
// duplicate-serial error. All start at firmware V1.4.1 on a 1TB drive.
std::string disk_text(int number, const std::string &extra)
{
    return "[disk]\nnumber = " + std::to_string(number) + "\nserial = S" + std::to_string(number) +
           "\ncapacity = 1TB\nfirmware = VD410 1TB V1.4.1 0badc0de\n" + extra;
}

TEST_F(MachineBuild, DrivesAnswerWithTheirFirmwareAndScenarios)
{
    // This image is four chunks. The scenarios decide how many of them are taken and what the
    // firmware record reports afterwards.
    const auto good = sim::make_fw_image({"VD410", "1TB", "V1.4.2", "3e7b0a42"}, 3 * 4096 + 100);
    const struct {
        const char *name;
        std::string scenario;
        bool opens;
        bool authorized;
        int chunks;           // taken before the download stopped
        uint8_t failed, code;
    } cases[] = {
        {"plain", "", true, true, 4, 0, 0},
        {"refuse_authorization", "scenario = refuse-authorization\n", true, false, 0, 1, 3},
        {"error_code", "scenario = error-code 2\n", true, true, 4, 1, 2},
        {"fail_at_chunk", "scenario = fail-at-chunk 2\n", true, true, 2, 1, 3},
        {"vanish_at_chunk", "scenario = vanish-at-chunk 1\n", true, true, 1, 0, 0},
        {"open_fails", "scenario = open-fails\n", false, false, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        build(disk_text(2, c.scenario));
        ASSERT_EQ(c.opens ? 1 : 0, KelvoOpenDevice(2));
        // When the open fails, nothing else can be asked of the drive, so the rest of the case is
        // skipped.
        if (!c.opens)
            continue;
        auto before = info();
        EXPECT_EQ("VD410", text_at(before, 0, 8));
        EXPECT_EQ("V1.4.1", text_at(before, 10, 7));
        EXPECT_EQ("1TB", text_at(before, 24, 8));
        KelvoAuthorize();
        EXPECT_EQ(c.authorized ? 1 : 0, info()[72]);
        EXPECT_EQ(c.chunks, download(good));
        // The vanished drive no longer answers KelvoGetFirmwareInfo. The device is left open here
        // and closed by the next build's TearDown.
        if (std::string(c.name) == "vanish_at_chunk") {
            std::vector<uint8_t> b(512);
            EXPECT_EQ(0, KelvoGetFirmwareInfo(b.data(), 512));
            continue;
        }
        auto after = info();
        EXPECT_EQ(c.failed, after[96]);
        EXPECT_EQ(c.code, after[97]);
        KelvoCloseDevice();
    }
}

TEST_F(MachineBuild, HoldIsCarriedToItsDiskOnly)
{
    // Both sections come from disk_text, so they differ only in the hold item, which must reach
    // disk 2 alone.
    build(disk_text(2, "scenario = hold-after-chunk 5\n") + disk_text(3, ""));
    EXPECT_EQ(5u, machine_->disk(2)->hold_after_chunk.value_or(0));
    EXPECT_FALSE(machine_->disk(3)->hold_after_chunk.has_value());
}

TEST_F(MachineBuild, HostListsDisksVolumesAndVetoes)
{
    // Disk 3 is written without disk_text: it has no firmware line and gives cylinders instead of
    // capacity.
    build(disk_text(1, "volumes = F E\nscenario = veto-disk\n") +
          disk_text(2, "volumes = G\npresent = no\nscenario = veto-parent\n") +
          "[disk]\nnumber = 3\nserial = FOREIGN\ncylinders = 100\n");
    sim::SimHost &host = machine_->host();
    ASSERT_EQ(3u, host.disk_count());
    EXPECT_EQ(sim::kCylinders1TB, host.disk(0).cylinders);
    EXPECT_EQ(100, host.disk(2).cylinders);
    EXPECT_EQ(L"USB Device", host.disk(0).friendly_name.value_or(L"")) << "default without names";
    EXPECT_TRUE(host.present(0));
    EXPECT_FALSE(host.present(1));
    EXPECT_TRUE(host.present(2));

    wchar_t drives[64] = {};
    // Each entry is a letter, a colon, a backslash and a NUL, four characters each, so two entries
    // make 8. The letters come out sorted although "F E" was given. G is missing because disk 2 is
    // not present.
    DWORD n = host.logical_drive_strings(64, drives);
    EXPECT_EQ(std::wstring(L"E:\\\0F:\\\0", 8), std::wstring(drives, n));

    // Only the first and third disk's drive paths open; the third has no drive.
    EXPECT_EQ(1, KelvoOpenDevice(1));
    EXPECT_EQ(0, KelvoOpenDevice(2));
    EXPECT_EQ(0, KelvoOpenDevice(3));
    KelvoCloseDevice();

    PNP_VETO_TYPE veto = PNP_VetoTypeUnknown;
    wchar_t name[200] = {};
    // Disk 1 carries veto-disk, so ejecting its own node is vetoed with PNP_VetoOutstandingOpen,
    // and the vetoing name is its instance ID. Ejecting its parent then succeeds and removes the
    // disk.
    EXPECT_EQ(CR_REMOVE_VETOED, host.request_eject(host.disk_node(0), &veto, name, 200, 0));
    EXPECT_EQ(PNP_VetoOutstandingOpen, veto);
    EXPECT_EQ(host.disk(0).instance_id, std::wstring(name));
    EXPECT_EQ(CR_SUCCESS, host.request_eject(host.parent_node(0), &veto, name, 200, 0));
    EXPECT_FALSE(host.present(0));

    // The second disk comes back; its parent refuses, its node does not.
    EXPECT_EQ(BuiltMachine::PlugResult::Changed, machine_->plug(2));
    // With veto-parent, the veto lands on the parent node and names the parent ID. The disk's own
    // node still ejects.
    EXPECT_EQ(CR_REMOVE_VETOED, host.request_eject(host.parent_node(1), &veto, name, 200, 0));
    EXPECT_EQ(host.disk(1).parent_id, std::wstring(name));
    EXPECT_EQ(CR_SUCCESS, host.request_eject(host.disk_node(1), &veto, name, 200, 0));
}

TEST_F(MachineBuild, PlugAndUnplugFollowTheDisk)
{
    build(disk_text(4, "volumes = K\n"));
    using R = BuiltMachine::PlugResult;
    sim::SimHost &host = machine_->host();
    // Disk 9 does not exist, so both calls report UnknownDisk. A call that finds the disk already
    // in the asked state reports Unchanged.
    EXPECT_EQ(R::UnknownDisk, machine_->unplug(9));
    EXPECT_EQ(R::UnknownDisk, machine_->plug(9));
    EXPECT_EQ(R::Unchanged, machine_->plug(4));
    EXPECT_EQ(R::Changed, machine_->unplug(4));
    EXPECT_FALSE(host.present(0));
    // While unplugged, the disk cannot be opened and its volume K drops out of the drive strings.
    EXPECT_EQ(0, KelvoOpenDevice(4));
    wchar_t drives[16] = {};
    EXPECT_EQ(0u, host.logical_drive_strings(16, drives));
    EXPECT_EQ(R::Unchanged, machine_->unplug(4));
    EXPECT_EQ(R::Changed, machine_->plug(4));
    EXPECT_TRUE(host.present(0));
    EXPECT_EQ(1, KelvoOpenDevice(4));
}

TEST_F(MachineBuild, VerifiedImageIsAChangeOnceAndRunsAfterPlug)
{
    // Disk 2 has no firmware line. Only disk 1 downloads, so any change reported must belong to
    // disk 1.
    build(disk_text(1, "") + "[disk]\nnumber = 2\nserial = NOFW\ncapacity = 512GB\n");
    EXPECT_TRUE(machine_->take_firmware_changes().empty());
    ASSERT_EQ(1, KelvoOpenDevice(1));
    KelvoAuthorize();
    const FwIdentity next{"VD410", "1TB", "V1.4.2", "3e7b0a42"};
    // 2 * 4096 + 10 bytes goes as three chunks.
    download(sim::make_fw_image(next, 2 * 4096 + 10));
    info();   // ends the download if it has not ended yet
    KelvoCloseDevice();

    // Each entry pairs a disk number with its new identity. Taking the list empties it, so the
    // second call is empty.
    auto changes = machine_->take_firmware_changes();
    ASSERT_EQ(1u, changes.size());
    EXPECT_EQ(1u, changes[0].first);
    EXPECT_EQ("VD410 1TB V1.4.2 3e7b0a42", sim::format_firmware(changes[0].second));
    EXPECT_TRUE(machine_->take_firmware_changes().empty());

    // Still the old firmware until a power cycle.
    ASSERT_EQ(1, KelvoOpenDevice(1));
    EXPECT_EQ("V1.4.1", text_at(info(), 10, 7));
    KelvoCloseDevice();
    // Unplugging and plugging again is the power cycle that makes the verified image current. It
    // adds no new change, since the change was already taken.
    machine_->unplug(1);
    machine_->plug(1);
    ASSERT_EQ(1, KelvoOpenDevice(1));
    EXPECT_EQ("V1.4.2", text_at(info(), 10, 7));
    EXPECT_TRUE(machine_->take_firmware_changes().empty());
}

}  // namespace
