// SPDX-License-Identifier: GPL-3.0-or-later
// The program's 32-bit pass-through requests carried into this process's layout and back.

#include "src/platform/win32/scsi_pass_through.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace pellix::win32 {
namespace {

using Block = std::array<unsigned char, 608>;

// The INQUIRY the program sends: header, sense area at 48, data area at 80.
win::SCSI_PASS_THROUGH inquiryHeader() {
    win::SCSI_PASS_THROUGH h{};
    h.Length = sizeof h;
    h.TargetId = 1;
    h.CdbLength = 12;
    h.SenseInfoLength = 24;
    h.DataIn = win::SCSI_IOCTL_DATA_IN;
    h.DataTransferLength = 36;
    h.TimeOutValue = 2;
    h.DataBufferOffset = 80;
    h.SenseInfoOffset = 48;
    h.Cdb[0] = 0x12;
    h.Cdb[4] = 0x24;
    return h;
}

Block blockOf(const win::SCSI_PASS_THROUGH& h, unsigned char fill = 0) {
    Block b;
    b.fill(fill);
    std::memcpy(b.data(), &h, sizeof h);
    return b;
}

NativeScsiPassThrough nativeHeader(const NativePassThrough& n) {
    NativeScsiPassThrough h;
    std::memcpy(&h, n.block.data(), sizeof h);
    return h;
}

TEST(ScsiPassThrough, TheProcessLayoutIsTheSystems) {
    EXPECT_EQ(kPassThroughShift, sizeof(void*) == 8 ? 16u : 0u);
    EXPECT_EQ(sizeof(NativeScsiPassThrough), sizeof(void*) == 8 ? 56u : 44u);
}

TEST(ScsiPassThrough, AnInquiryThereAndBack) {
    Block program = blockOf(inquiryHeader(), 0);
    std::memset(program.data() + 116, 0x5A, program.size() - 116);  // beyond the output
    NativePassThrough native;
    ASSERT_EQ(toNative(program.data(), 44, 116, native), 0u);
    EXPECT_EQ(native.inSize, 44 + kPassThroughShift);
    EXPECT_EQ(native.outSize, 116 + kPassThroughShift);
    NativeScsiPassThrough n = nativeHeader(native);
    EXPECT_EQ(n.Length, sizeof n);
    EXPECT_EQ(n.TargetId, 1);
    EXPECT_EQ(n.CdbLength, 12);
    EXPECT_EQ(n.SenseInfoLength, 24);
    EXPECT_EQ(n.DataIn, win::SCSI_IOCTL_DATA_IN);
    EXPECT_EQ(n.DataTransferLength, 36u);
    EXPECT_EQ(n.TimeOutValue, 2u);
    EXPECT_EQ(n.DataBufferOffset, 80 + kPassThroughShift);
    EXPECT_EQ(n.SenseInfoOffset, 48 + kPassThroughShift);
    EXPECT_EQ(std::memcmp(n.Cdb, inquiryHeader().Cdb, 16), 0);
    EXPECT_EQ(n.DataBufferOffset % 8, 0u);

    // The drive answers: 36 bytes of data, status good, and the system returns up to the data's
    // end.
    unsigned char* data = native.block.data() + n.DataBufferOffset;
    std::memcpy(data + 8, "Vornate Pellix", 14);
    n.ScsiStatus = win::SCSISTAT_GOOD;
    std::memcpy(native.block.data(), &n, sizeof n);
    win::DWORD returned = fromNative(native, static_cast<win::DWORD>(n.DataBufferOffset + 36),
                                     program.data(), 116);
    EXPECT_EQ(returned, 116u);
    win::SCSI_PASS_THROUGH back;
    std::memcpy(&back, program.data(), sizeof back);
    EXPECT_EQ(back.Length, 44);
    EXPECT_EQ(back.DataBufferOffset, 80u);
    EXPECT_EQ(back.SenseInfoOffset, 48u);
    EXPECT_EQ(back.DataTransferLength, 36u);
    EXPECT_EQ(std::memcmp(program.data() + 88, "Vornate Pellix", 14), 0);
    for (std::size_t i = 116; i < program.size(); ++i) ASSERT_EQ(program[i], 0x5A) << i;
}

TEST(ScsiPassThrough, AShortTransferWithSenseData) {
    win::SCSI_PASS_THROUGH h = inquiryHeader();
    h.DataTransferLength = 528;
    Block program = blockOf(h);
    NativePassThrough native;
    ASSERT_EQ(toNative(program.data(), 44, 608, native), 0u);
    NativeScsiPassThrough n = nativeHeader(native);
    n.ScsiStatus = win::SCSISTAT_CHECK_CONDITION;
    n.DataTransferLength = 20;
    n.SenseInfoLength = 18;
    std::memcpy(n.Cdb, "\x06\x05", 2);
    std::memcpy(native.block.data(), &n, sizeof n);
    native.block[n.SenseInfoOffset] = 0x70;
    native.block[n.SenseInfoOffset + 2] = 0x05;  // illegal request
    native.block[n.DataBufferOffset + 19] = 0xEE;
    native.block[n.DataBufferOffset + 20] = 0xFF;  // past what moved, yet within the return
    win::DWORD returned = fromNative(native, static_cast<win::DWORD>(n.DataBufferOffset + 20),
                                     program.data(), 608);
    EXPECT_EQ(returned, 100u);
    win::SCSI_PASS_THROUGH back;
    std::memcpy(&back, program.data(), sizeof back);
    EXPECT_EQ(back.ScsiStatus, win::SCSISTAT_CHECK_CONDITION);
    EXPECT_EQ(back.DataTransferLength, 20u);
    EXPECT_EQ(back.SenseInfoLength, 18);
    EXPECT_EQ(program[48], 0x70);
    EXPECT_EQ(program[50], 0x05);
    EXPECT_EQ(program[99], 0xEE);
    EXPECT_EQ(program[100], 0);  // not returned, so not copied
}

TEST(ScsiPassThrough, DataForTheDeviceComesFromTheInput) {
    win::SCSI_PASS_THROUGH h = inquiryHeader();
    h.DataIn = win::SCSI_IOCTL_DATA_OUT;
    h.DataTransferLength = 16;
    Block program = blockOf(h);
    for (int i = 0; i < 16; ++i) program[80 + i] = static_cast<unsigned char>(i + 1);
    NativePassThrough native;
    ASSERT_EQ(toNative(program.data(), 96, 80, native), 0u);
    EXPECT_EQ(native.inSize, 96 + kPassThroughShift);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(native.block[80 + kPassThroughShift + i], i + 1);
}

TEST(ScsiPassThrough, MalformedRequestsAreNeverSent) {
    struct Case {
        const char* what;
        void (*change)(win::SCSI_PASS_THROUGH&);
        win::DWORD inSize = 44, outSize = 116;
    } cases[] = {
        {"the 64-bit header's length", [](auto& h) { h.Length = 56; }},
        {"no command", [](auto& h) { h.CdbLength = 0; }},
        {"a command longer than its field", [](auto& h) { h.CdbLength = 17; }},
        {"no such direction", [](auto& h) { h.DataIn = 3; }},
        {"data past the output", [](auto& h) { h.DataTransferLength = 528; }},
        {"data inside the header", [](auto& h) { h.DataBufferOffset = 40; }},
        {"sense past the output", [](auto& h) { h.SenseInfoOffset = 100; }},
        {"an offset that wraps round",
         [](auto& h) {
             h.DataBufferOffset = 0xFFFFFFF0u;
             h.DataTransferLength = 0x20;
         }},
        {"data for the device past the input",
         [](auto& h) {
             h.DataIn = win::SCSI_IOCTL_DATA_OUT;
             h.DataTransferLength = 16;
         }},
        {"an input shorter than the header", [](auto&) {}, 40},
        {"an output shorter than the header", [](auto& h) { h.DataTransferLength = 0; }, 44, 40},
    };
    for (const Case& c : cases) {
        win::SCSI_PASS_THROUGH h = inquiryHeader();
        c.change(h);
        Block program = blockOf(h);
        NativePassThrough native;
        EXPECT_EQ(toNative(program.data(), c.inSize, c.outSize, native),
                  win::ERROR_INVALID_PARAMETER)
            << c.what;
    }
    NativePassThrough native;
    EXPECT_EQ(toNative(nullptr, 44, 116, native), win::ERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace pellix::win32
