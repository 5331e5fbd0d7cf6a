// Simulated Kelvo disks as the host lists them. Header-only, for the test
// programs that link the simulator.
#pragma once

#include <cstdint>
#include <string>

#include "sim/host.h"
#include "sim/machine.h"

namespace kt {

// The two capacity classes by geometry: 1,000,202,273,280 bytes (931.51 GB)
// and 512,105,932,800 bytes (476.94 GB).
using sim::kCylinders1TB;
using sim::kCylinders512GB;

inline int64_t cylinders_of(const std::string &capacity)
{
    return capacity == "1TB" ? kCylinders1TB : kCylinders512GB;
}

// A Kelvo drive as its USB bridge reports it: vendor padded to 8 bytes,
// product to 16, interface path, instance and parent identifiers built from
// the serial number. Callers with their own naming replace the identifiers.
inline sim::HostDisk kelvo_disk(uint32_t number, const std::string &product,
                                const std::string &serial, int64_t cylinders = kCylinders1TB)
{
    sim::HostDisk d;
    std::string prod = product;
    prod.resize(16, ' ');
    d.vendor = "Kelvo   ";
    d.product = prod;
    d.serial = serial;
    d.disk_number = number;
    d.cylinders = cylinders;
    std::wstring wserial(serial.begin(), serial.end());
    d.interface_path = L"\\\\?\\usbstor#disk&ven_kelvo&prod_vd410&rev_0001#" + wserial +
                       L"&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
    d.instance_id = L"USBSTOR\\DISK&VEN_KELVO&PROD_VD410&REV_0001\\" + wserial + L"&0";
    d.parent_id = L"USB\\VID_3A5C&PID_0410\\" + wserial;
    d.friendly_name = L"Kelvo VD410 USB Device";
    return d;
}

}  // namespace kt
