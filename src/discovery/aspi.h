// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Discovery on Windows Me through ASPI for Win32, the library WNASPI32 loaded at run time: an
// INQUIRY to target 0 of every host adapter, the vendor command to a drive that answers
// "Vornate Pellix", the device-version test, and the drive letter from the enumeration key.
//
// Requests complete asynchronously: the ASPI layer calls a post routine on a thread of its own,
// and the polling thread sleeps between tests of commandDone. A request whose wait runs out may
// still complete later, while a later request is waited for or after discovery has released
// replyBuffer. So every post routine hands its results over under one lock, and only while its
// request is the one being waited for; a late one merely releases its own blocks.

#include <cstdint>
#include <string>

namespace pellix {

// Results of discoverByAspi besides a drive letter and 0. Any other non-letter is the status of a
// host adapter inquiry that did not complete.
inline constexpr std::uint8_t kAspiNoLibrary = 255;     // "WNASPI32" cannot be loaded
inline constexpr std::uint8_t kAspiNoEntryPoint = 254;  // an entry point is missing
inline constexpr std::uint8_t kAspiNotReady = 252;      // no host adapter, or ASPI not ready

inline constexpr int kInquiryPolls = 100;
inline constexpr int kVendorCommandPolls = 300;
inline constexpr unsigned kPollMilliseconds = 1000;

// One attempt: a drive letter, 0 when nothing was found, or an error result.
std::uint8_t discoverByAspi();

// True for a result of discoverByAspi that is neither 0 nor a drive letter: the error results
// above and the status of a failed host adapter inquiry. Such a result must never stand in
// driveLetter; the entry treats it as "no drive" and asks "Please plug in Pellix!".
bool isAspiError(std::uint8_t result);

// Sends the INQUIRY and waits for it (kInquiryPolls polls). An INQUIRY whose wait runs out is
// aborted while it is still the ASPI layer's.
void aspiInquiry(std::uint8_t adapter, std::uint8_t target);
// Sends the vendor command and returns at once; the caller waits.
void aspiVendorCommand(std::uint8_t adapter, std::uint8_t target);

// The post routines, called by the ASPI layer with the completed request.
void inquiryPost(void* request);
void vendorPost(void* request);

// The enumeration key (below HKEY_LOCAL_MACHINE) of the drive whose serial is in deviceSerial.
std::string aspiKey();

}  // namespace pellix
