// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The two device replies every discovery method reads: the INQUIRY data, whose vendor and
// product identification must read "Vornate Pellix", and the device information block returned
// by the vendor command 0x06 0x05 (and, in its first 512 bytes, by the port driver).

#include <cstddef>
#include <cstdint>

namespace pellix {

// Bytes 8 to 21 of the INQUIRY data: vendor "Vornate " and a product beginning with "Pellix".
inline constexpr char kPellixIdentity[] = "Vornate Pellix";
inline constexpr std::size_t kPellixIdentityOffset = 8;
inline constexpr std::size_t kPellixIdentityLength = sizeof kPellixIdentity - 1;
inline constexpr std::size_t kInquiryReplyLength = 36;

// True when the INQUIRY reply names a Pellix drive (byte for byte, case counts).
bool isPellixInquiry(const std::uint8_t* reply);

// The maker's USB vendor id and the Pellix product id.
inline constexpr std::uint16_t kVornateVendorId = 0x0D7A;
inline constexpr std::uint16_t kPellixProductId = 0x8888;

// The device information block. Only the named fields are read; the rest is the device's own.
struct DeviceInfoBlock {
    std::uint8_t head[8];
    std::uint8_t vendorId[2];   // low byte first
    std::uint8_t productId[2];  // low byte first
    std::uint8_t middle[86];
    std::uint8_t serial[24];  // the characters stand at the even offsets
    std::uint8_t middle2[29];
    std::int8_t version[3];  // first, second and third part, signed
    std::uint8_t tail[374];

    static constexpr std::size_t kSerialLength = 12;

    // A copy of the block at the start of a reply.
    static DeviceInfoBlock from(const std::uint8_t* reply);

    std::uint16_t usbVendorId() const;
    std::uint16_t usbProductId() const;
    bool hasPellixIds() const {
        return usbVendorId() == kVornateVendorId && usbProductId() == kPellixProductId;
    }
    char serialChar(std::size_t k) const { return static_cast<char>(serial[2 * k]); }
    // Above 1.10.18. A part of 128 or more is negative and so never makes a version greater.
    bool versionAbove11018() const;
};
static_assert(sizeof(DeviceInfoBlock) == 528);
static_assert(offsetof(DeviceInfoBlock, vendorId) == 8);
static_assert(offsetof(DeviceInfoBlock, productId) == 10);
static_assert(offsetof(DeviceInfoBlock, serial) == 98);
static_assert(offsetof(DeviceInfoBlock, version) == 151);

// Copies the twelve serial characters of the information block in replyBuffer into
// deviceSerial. Nothing else is written, so the text ends after twelve characters, or earlier
// at a zero byte the device sent.
void copySerial();

}  // namespace pellix
