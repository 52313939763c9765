// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/discovery/device_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "src/startup/appstate.h"

namespace pellix {
namespace {

// An information block with every byte set, so that a reader at a wrong offset gets nonsense.
std::vector<std::uint8_t> filledBlock() {
    return std::vector<std::uint8_t>(528, 'X');
}

TEST(DeviceInfoBlock, IdsAreReadLowByteFirst) {
    auto b = filledBlock();
    b[8] = 0x7A, b[9] = 0x0D, b[10] = 0x88, b[11] = 0x88;
    EXPECT_EQ(DeviceInfoBlock::from(b.data()).usbVendorId(), 0x0D7A);
    EXPECT_TRUE(DeviceInfoBlock::from(b.data()).hasPellixIds());
    b[8] = 0x0D, b[9] = 0x7A;  // the vendor id with its bytes the other way round
    EXPECT_FALSE(DeviceInfoBlock::from(b.data()).hasPellixIds());
    b[8] = 0x7A, b[9] = 0x0D, b[11] = 0x89;
    EXPECT_FALSE(DeviceInfoBlock::from(b.data()).hasPellixIds());
}

TEST(DeviceInfoBlock, VersionAboveOnePointTenPointEighteen) {
    struct Case {
        std::uint8_t a, b, c;
        bool accepted;
    } cases[] = {
        {1, 10, 18, false},  {1, 10, 19, true},    {1, 11, 0, true},
        {2, 0, 0, true},     {1, 200, 0, false},  // 200 is negative as a signed byte
        {0x80, 0, 0, false}, {1, 10, 0x80, false}, {1, 9, 255, false},
        {0, 99, 99, false},  {127, 0, 0, true},
    };
    for (auto& c : cases) {
        auto b = filledBlock();
        b[151] = c.a, b[152] = c.b, b[153] = c.c;
        EXPECT_EQ(DeviceInfoBlock::from(b.data()).versionAbove11018(), c.accepted)
            << int(c.a) << "." << int(c.b) << "." << int(c.c);
    }
}

TEST(PellixInquiry, ComparesVendorAndTheFirstSixProductBytesExactly) {
    struct Case {
        const char* identification;  // bytes 8 onwards
        bool pellix;
    } cases[] = {
        {"Vornate Pellix          ", true},  {"Vornate PellixStick 4GB ", true},
        {"VORNATE PELLIX          ", false}, {"Vornate pellix          ", false},
        {"Vornate Pelli           ", false}, {"Vornate  Pellix         ", false},
    };
    for (auto& c : cases) {
        std::vector<std::uint8_t> reply(36, 0);
        std::memcpy(reply.data() + 8, c.identification, std::strlen(c.identification));
        EXPECT_EQ(isPellixInquiry(reply.data()), c.pellix) << c.identification;
    }
}

class CopySerial : public ::testing::Test {
  protected:
    void SetUp() override {
        resetAppState();
        replyBuffer = block_.data();
    }
    void TearDown() override { resetAppState(); }
    void serialInBlock(const char (&text)[13]) {
        for (int k = 0; k < 12; ++k) block_[98 + 2 * k] = static_cast<std::uint8_t>(text[k]);
    }
    std::vector<std::uint8_t> block_ = filledBlock();
};

TEST_F(CopySerial, TakesTheEvenBytesFrom98On) {
    serialInBlock("0123456789AB");
    copySerial();
    EXPECT_STREQ(deviceSerial, "0123456789AB");
    for (int i = 12; i < 16; ++i) EXPECT_EQ(deviceSerial[i], 0);
}

TEST_F(CopySerial, AZeroByteEndsTheSerialEarly) {
    serialInBlock("0123456789AB");
    copySerial();
    block_[98 + 2 * 5] = 0;
    copySerial();
    EXPECT_STREQ(deviceSerial, "01234");
    EXPECT_EQ(std::memcmp(deviceSerial + 6, "6789AB", 6), 0);  // written, but past the end
}

}  // namespace
}  // namespace pellix
