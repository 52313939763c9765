// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/discovery/device_info.h"

#include <cstring>

#include "src/startup/appstate.h"

namespace pellix {

bool isPellixInquiry(const std::uint8_t* reply) {
    return std::memcmp(reply + kPellixIdentityOffset, kPellixIdentity, kPellixIdentityLength) == 0;
}

DeviceInfoBlock DeviceInfoBlock::from(const std::uint8_t* reply) {
    DeviceInfoBlock b;
    std::memcpy(&b, reply, sizeof b);
    return b;
}

std::uint16_t DeviceInfoBlock::usbVendorId() const {
    return static_cast<std::uint16_t>(vendorId[0] | vendorId[1] << 8);
}

std::uint16_t DeviceInfoBlock::usbProductId() const {
    return static_cast<std::uint16_t>(productId[0] | productId[1] << 8);
}

bool DeviceInfoBlock::versionAbove11018() const {
    int a = version[0], b = version[1], c = version[2];
    return a > 1 || (a == 1 && b > 10) || (a == 1 && b == 10 && c > 18);
}

void copySerial() {
    DeviceInfoBlock block = DeviceInfoBlock::from(replyBuffer);
    for (std::size_t k = 0; k < DeviceInfoBlock::kSerialLength; ++k)
        deviceSerial[k] = block.serialChar(k);
}

}  // namespace pellix
