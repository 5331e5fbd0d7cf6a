// Device-change notices of the main window (WM_DEVICECHANGE). A disk
// interface that arrives or is removed asks for a refresh of the device list;
// volumes only leave a trace in the debugger output and the log. After such
// a refresh, drives updated earlier that have come back are named in the
// status bar with the firmware they now report.
#pragma once

#include <windows.h>
#include <dbt.h>

#include <string>

// The drive letters of a volume notice's unit mask, each followed by ':'
// (bits 3 and 4 give "D:E:"). Bits above 25 have no letter.
std::wstring VolumeLetters(DWORD unit_mask);

// Texts sent to the debugger output.
std::wstring VolumeArrivalText(DWORD unit_mask);        // "Volume Arrival D:"
std::wstring VolumeRemovedText(DWORD unit_mask);        // "Volume Removed D:\n"
std::wstring RemoveCompleteText(DWORD device_type);     // "DBT_DEVICEREMOVECOMPLETE type=5\n"
std::wstring InterfaceRemovedText(const std::wstring &name);  // "USB device removed.    <name>\n"

// The interface's device name of a DEV_BROADCAST_DEVICEINTERFACE_W record,
// read no further than the record's own size says.
std::wstring InterfaceName(const DEV_BROADCAST_HDR *header);

// Carries out one WM_DEVICECHANGE (wparam, lparam as received).
void HandleDeviceChange(WPARAM event, LPARAM data);
