// Ejecting a drive through the configuration manager of the simulated host:
// its own node first, its parent only when that is refused.
#include <gtest/gtest.h>

#include <optional>

#include "sim/host.h"
#include "support/capture.h"
#include "updater/update/device_eject.h"
#include "workflow_fixture.h"

namespace {

// The wide streams write UTF-16 into a binary capture and narrow text into a
// text-mode one; either way the ASCII lines read the same.
std::string Narrow(const std::string &bytes)
{
    bool utf16 = bytes.size() % 2 == 0;
    for (size_t i = 1; utf16 && i < bytes.size(); i += 2)
        utf16 = bytes[i] == '\0';
    if (!utf16)
        return bytes;
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 2)
        out.push_back(bytes[i]);
    return out;
}

struct EjectCase {
    const char *what;
    std::optional<sim::Veto> disk_veto, parent_veto;
    std::wstring id;             // what is asked for; empty: the disk's own identifier
    bool result;
    std::vector<std::wstring> requested;   // nodes asked to eject, by identifier
    std::wstring ejected;                  // the node that went away
    const char *out, *err;
};

TEST(Eject, DiskNodeFirstThenParent)
{
    const std::wstring disk = wft::InstanceIdOf(4), parent = wft::ParentIdOf(4);
    const sim::Veto open_volume{PNP_VetoOutstandingOpen, L"\\Device\\HarddiskVolume7"};
    const sim::Veto busy_hub{PNP_VetoDevice, L"USB\\VID_2E3C&PID_0410\\KV004"};
    const EjectCase cases[] = {
        {"unknown identifier", std::nullopt, std::nullopt, L"USBSTOR\\DISK&VEN_OTHER\\1", false,
         {}, L"", "", "CM_Locate_DevNodeW failed: 13\n"},
        // Windows locates the root of the device tree for an empty identifier;
        // it is refused before anything is located.
        {"empty identifier", std::nullopt, std::nullopt, L"-", false, {}, L"", "",
         "CM_Locate_DevNodeW failed: 30\n"},
        {"disk node ejected", std::nullopt, std::nullopt, L"", true, {disk}, disk,
         "Eject successful (disk node)!\n", ""},
        {"disk node refused, parent ejected", open_volume, std::nullopt, L"", true, {disk, parent},
         parent, "Eject successful!\n", ""},
        {"both refused", open_volume, busy_hub, L"", false, {disk, parent}, L"", "",
         "Eject failed. VetoType=6 VetoName=USB\\VID_2E3C&PID_0410\\KV004\n"},
    };
    for (const EjectCase &c : cases) {
        SCOPED_TRACE(c.what);
        sim::SimHost host;
        sim::ScopedAppSys scoped(host);
        sim::HostDisk d;
        d.interface_path = L"\\\\?\\usbstor#disk&ven_kelvo&prod_vd410#kv004#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
        d.instance_id = disk;
        d.parent_id = parent;
        d.vendor = "Kelvo";
        d.product = "VD410";
        d.disk_number = 4;
        d.disk_veto = c.disk_veto;
        d.parent_veto = c.parent_veto;
        host.add_disk(d);

        const std::wstring id = c.id.empty() ? disk : c.id == L"-" ? L"" : c.id;
        kt::CaptureStream out(1), err(2);
        const bool result = EjectDevice(id);
        const std::string printed_err = Narrow(err.finish()), printed_out = Narrow(out.finish());

        EXPECT_EQ(c.result, result);
        EXPECT_EQ(c.out, printed_out);
        EXPECT_EQ(c.err, printed_err);
        std::vector<std::wstring> requested;
        for (const sim::HostCall &call : host.calls_of("CM_Request_Device_EjectW")) {
            requested.push_back(call.path);
            EXPECT_EQ(0u, call.code);          // flags
            EXPECT_EQ(260u, call.out_size);    // veto-name buffer length
        }
        EXPECT_EQ(c.requested, requested);
        EXPECT_EQ(c.ejected.empty() ? std::vector<std::wstring>{} : std::vector<std::wstring>{c.ejected},
                  host.ejected());
    }
}

}  // namespace
