#pragma once
// Discovery on Windows 2000 and XP: every present drive from C: to Z: is opened as a device and
// asked, through SCSI pass-through, for its INQUIRY data and its device information block.

namespace pellix {

// The letter ('C' to 'Z') of the first drive that names itself "Vornate Pellix" and carries the
// maker's ids, or 0. Leaves no drive handle open.
char discoverByPassThrough();

// One request each on deviceHandle through passThroughBlock. On success the reply (36 bytes of
// INQUIRY data, or the 528-byte information block) stands at the start of replyBuffer; on
// failure replyBuffer is left as it was.
bool sendInquiry();
bool sendVendorCommand();

}  // namespace pellix
