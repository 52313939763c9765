// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Discovery on the Windows NT family, Windows 2000 to Windows 11: every present drive from C: to Z:
// is opened as a device and asked, through SCSI pass-through, for its INQUIRY data and its device
// information block.

#include "src/platform/win_types.h"

namespace pellix {

// The letter ('C' to 'Z') of the first drive that names itself "Vornate Pellix" and carries the
// maker's ids, or 0. Leaves no drive handle open.
char discoverByPassThrough();

// The removable drives of the last scan (bit 0 is A:, as GetLogicalDrives has them) that Windows
// kept the program from for lack of rights: both opens failed, one of them for that reason, or a
// request was refused. A drive that opened at the second try is not among them unless a request
// was refused. Fixed, network and other drives are never among them: a Pellix drive is
// removable. Nothing is reported here: the entry decides what the user is told.
win::DWORD drivesRefusedForRights();

// One request each on deviceHandle through passThroughBlock. On success the reply (36 bytes of
// INQUIRY data, or the 528-byte information block) stands at the start of replyBuffer; on
// failure replyBuffer is left as it was.
bool sendInquiry();
bool sendVendorCommand();

}  // namespace pellix
