// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Discovery on Windows 98: the drive's port driver "\\.\TVQMXPRT" returns the device information
// block; an accepted drive's letter is read from its enumeration key in the registry. Each
// attempt asks the user itself when it finds nothing.

#include <cstdint>
#include <string>

namespace pellix {

// One attempt. Sets deviceAccepted (and then deviceSerial, and driveLetter when the registry
// holds it). True when the user answered Cancel to a prompt of the attempt.
bool discoverByPortDriver();

// Opens the port driver into deviceHandle, closing the handle of an earlier attempt first.
// 0 when it is open; otherwise the button (IDOK or IDCANCEL) with which the user closed the
// "Please plug in Pellix!" prompt.
int openPortDriver();

// One request with control code 65 on deviceHandle: blocks 512-byte blocks into buffer. True when
// the driver reported success.
bool readInfoBlock(std::uint8_t* buffer, std::uint32_t requestCode, std::uint16_t blocks);

// The enumeration key (below HKEY_LOCAL_MACHINE) of the drive whose serial is in deviceSerial.
std::string portDriverKey();

}  // namespace pellix
