// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/discovery/passthrough.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "src/startup/appstate.h"
#include "tests/discovery/program_start.h"
#include "src/platform/win_devices.h"

namespace pellix {
namespace {

using sim::DeviceConfig;
using test::pellixWith;
using test::ProgramStart;

struct Drive {
    char letter;
    std::optional<DeviceConfig> device;  // none: nothing answers at "\\.\X:"
};

DeviceConfig disk() {
    return DeviceConfig::plainDisk();
}

TEST(DiscoverByPassThrough, FindsTheFirstDriveThatIsAPellixDrive) {
    struct Case {
        const char* name;
        std::vector<Drive> drives;
        char expected;
    } cases[] = {
        {"a Pellix drive among disks", {{'C', disk()}, {'D', disk()}, {'E', pellixWith()}}, 'E'},
        {"no Pellix drive", {{'C', disk()}, {'D', disk()}}, 0},
        {"other vendor id, then a Pellix drive",
         {{'E', pellixWith([](auto& d) { d.usbVendorId = 0x0D7B; })}, {'F', pellixWith()}},
         'F'},
        {"other product id", {{'E', pellixWith([](auto& d) { d.usbProductId = 0x8889; })}}, 0},
        {"a product that begins with Pellix",
         {{'E', pellixWith([](auto& d) { d.product = "PellixStick 4G"; })}},
         'E'},
        {"the vendor in capitals", {{'E', pellixWith([](auto& d) { d.vendor = "VORNATE"; })}}, 0},
        {"two Pellix drives: the lower letter", {{'G', pellixWith()}, {'E', pellixWith()}}, 'E'},
        {"Pellix drives at A: and B: only", {{'A', pellixWith()}, {'B', pellixWith()}}, 0},
        {"C: is probed", {{'C', pellixWith()}, {'D', pellixWith()}}, 'C'},
        {"Z: is probed", {{'C', disk()}, {'Z', pellixWith()}}, 'Z'},
        {"the first open refused", {{'E', pellixWith([](auto& d) { d.refuseOpens = 1; })}}, 'E'},
        {"both opens refused",
         {{'E', pellixWith([](auto& d) { d.refuseOpens = 2; })}, {'F', pellixWith()}},
         'F'},
        {"a letter with no device behind it", {{'D', std::nullopt}, {'E', pellixWith()}}, 'E'},
        {"the INQUIRY fails",
         {{'E', pellixWith([](auto& d) { d.inquiry.fails = true; })}, {'F', pellixWith()}},
         'F'},
        {"the INQUIRY moves no data",
         {{'E', pellixWith([](auto& d) { d.inquiry.noData = true; })}},
         0},
        {"the vendor command fails",
         {{'E', pellixWith([](auto& d) { d.vendorCommand.fails = true; })}},
         0},
        {"the vendor command moves no data",
         {{'E', pellixWith([](auto& d) { d.vendorCommand.noData = true; })}},
         0},
        // CHECK CONDITION, yet DeviceIoControl succeeds: the zero data area carries no ids.
        {"the vendor command rejected",
         {{'E', pellixWith([](auto& d) { d.answersVendorCommand = false; })}},
         0},
        {"a reply within the two seconds",
         {{'E', pellixWith([](auto& d) { d.inquiry.delayMs = 1900; })}},
         'E'},
        {"a reply after the two seconds",
         {{'E', pellixWith([](auto& d) { d.inquiry.delayMs = 2100; })}, {'F', pellixWith()}},
         'F'},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string letters;
        for (auto& d : c.drives) letters += d.letter;
        ProgramStart start(letters, test::kWindowsXp);
        for (auto& d : c.drives) start.devices().setDriveDevice(d.letter, d.device);

        EXPECT_EQ(discoverByPassThrough(), c.expected);
        EXPECT_EQ(deviceHandle, nullptr);
        for (auto& d : c.drives) {
            if (auto device = start.devices().driveDevice(d.letter)) {
                EXPECT_EQ(device->openHandles(), 0) << d.letter;
            }
        }
    }
}

TEST(DiscoverByPassThrough, NeverOpensAOrBAndOpensARefusingDriveExactlyTwice) {
    ProgramStart start("ABEF", test::kWindowsXp);
    auto a = start.devices().setDriveDevice('A', pellixWith());
    auto b = start.devices().setDriveDevice('B', pellixWith());
    auto e = start.devices().setDriveDevice('E', pellixWith([](auto& d) { d.refuseOpens = 5; }));
    auto f = start.devices().setDriveDevice('F', disk());
    EXPECT_EQ(discoverByPassThrough(), 0);
    EXPECT_EQ(a->openAttempts(), 0);
    EXPECT_EQ(b->openAttempts(), 0);
    EXPECT_EQ(e->openAttempts(), 2);
    EXPECT_EQ(f->openAttempts(), 1);
    // OK on the prompt scans again: every drive is asked anew.
    EXPECT_EQ(discoverByPassThrough(), 0);
    EXPECT_EQ(e->openAttempts(), 4);
}

DeviceConfig deniedOpens(int count) {
    return pellixWith([count](auto& d) {
        d.refuseOpens = count;
        d.refusal = win::ERROR_ACCESS_DENIED;
    });
}

// The system disk of a user without an administrator's rights: Windows refuses it as a device.
DeviceConfig deniedDisk() {
    DeviceConfig d = disk();
    d.refuseOpens = 1000000;
    d.refusal = win::ERROR_ACCESS_DENIED;
    return d;
}

// The drives Windows kept the scan from for lack of rights, for the entry to explain; the scan
// itself goes on as ever, each drive opened at most twice.
TEST(DiscoverByPassThrough, NamesTheDrivesRefusedForLackOfRights) {
    struct Case {
        const char* name;
        std::vector<Drive> drives;
        char expected;
        const char* refused;  // letters
    } cases[] = {
        {"both opens denied", {{'E', deniedOpens(2)}}, 0, "E"},
        {"both opens denied, a Pellix drive after it",
         {{'D', deniedOpens(2)}, {'E', pellixWith()}},
         'E',
         "D"},
        {"the first open denied, the second accepted", {{'E', deniedOpens(1)}}, 'E', ""},
        {"held by another program", {{'E', pellixWith([](auto& d) { d.refuseOpens = 2; })}}, 0,
         ""},
        {"two drives denied", {{'C', deniedOpens(2)}, {'D', disk()}, {'G', deniedOpens(9)}}, 0,
         "CG"},
        {"the INQUIRY refused",
         {{'E', pellixWith([](auto& d) { d.inquiry.accessDenied = true; })}},
         0,
         "E"},
        {"the vendor command refused",
         {{'E', pellixWith([](auto& d) { d.vendorCommand.accessDenied = true; })}},
         0,
         "E"},
        {"a request that fails for another reason",
         {{'E', pellixWith([](auto& d) { d.inquiry.fails = true; })}},
         0,
         ""},
        {"a letter with no device behind it", {{'E', std::nullopt}}, 0, ""},
        {"the fixed system disk denied", {{'C', deniedDisk()}}, 0, ""},
        {"the fixed system disk and the Pellix drive denied",
         {{'C', deniedDisk()}, {'E', deniedOpens(2)}, {'Z', deniedDisk()}},
         0,
         "E"},
        {"the fixed system disk denied, a Pellix drive after it",
         {{'C', deniedDisk()}, {'E', pellixWith()}},
         'E',
         ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string letters;
        for (auto& d : c.drives) letters += d.letter;
        ProgramStart start(letters, test::kWindowsXp);
        for (auto& d : c.drives) start.devices().setDriveDevice(d.letter, d.device);

        EXPECT_EQ(discoverByPassThrough(), c.expected);
        win::DWORD refused = 0;
        for (const char* l = c.refused; *l; ++l) refused |= 1u << (*l - 'A');
        EXPECT_EQ(drivesRefusedForRights(), refused);
        EXPECT_EQ(deviceHandle, nullptr);
        for (auto& d : c.drives)
            if (auto device = start.devices().driveDevice(d.letter)) {
                EXPECT_LE(device->openAttempts(), 2) << d.letter;
                EXPECT_EQ(device->openHandles(), 0) << d.letter;
            }
    }
}

// Only a removable drive's refusal is named, whatever was refused; the drive is probed as any
// other, and a Pellix drive is found whatever kind the system gives its letter.
TEST(DiscoverByPassThrough, NamesARefusalOnlyOnARemovableDrive) {
    struct Refusal {
        const char* name;
        DeviceConfig device;
        int opens;
    } refusals[] = {
        {"both opens denied", deniedOpens(2), 2},
        {"the INQUIRY refused", pellixWith([](auto& d) { d.inquiry.accessDenied = true; }), 1},
        {"the vendor command refused",
         pellixWith([](auto& d) { d.vendorCommand.accessDenied = true; }), 1},
    };
    const DriveKind kinds[] = {DriveKind::Removable, DriveKind::Fixed,   DriveKind::Network,
                               DriveKind::CdRom,     DriveKind::RamDisk, DriveKind::Unknown};
    for (auto& r : refusals)
        for (DriveKind kind : kinds) {
            SCOPED_TRACE(std::string(r.name) + ", kind " + std::to_string(static_cast<int>(kind)));
            ProgramStart start("EF", test::kWindowsXp);
            start.host().setDriveKind('E', kind);
            start.host().setDriveKind('F', kind);
            auto e = start.devices().setDriveDevice('E', r.device);
            auto f = start.devices().setDriveDevice('F', pellixWith());
            EXPECT_EQ(discoverByPassThrough(), 'F');
            EXPECT_EQ(drivesRefusedForRights(),
                      kind == DriveKind::Removable ? 1u << ('E' - 'A') : 0u);
            EXPECT_EQ(e->openAttempts(), r.opens);
            EXPECT_EQ(e->openHandles(), 0);
            EXPECT_EQ(deviceHandle, nullptr);
        }
}

TEST(DiscoverByPassThrough, EachScanNamesOnlyItsOwnRefusals) {
    ProgramStart start("E", test::kWindowsXp);
    auto e = start.devices().setDriveDevice('E', deniedOpens(2));
    EXPECT_EQ(discoverByPassThrough(), 0);
    EXPECT_EQ(drivesRefusedForRights(), 1u << ('E' - 'A'));
    // Started again as an administrator, or the rights were given meanwhile.
    EXPECT_EQ(discoverByPassThrough(), 'E');
    EXPECT_EQ(drivesRefusedForRights(), 0u);
    EXPECT_EQ(e->openAttempts(), 3);
}

TEST(DiscoverByPassThrough, StopsAtTheFirstDriveThatQualifies) {
    ProgramStart start("EF", test::kWindowsXp);
    start.devices().setDriveDevice('E', pellixWith());
    auto f = start.devices().setDriveDevice('F', pellixWith());
    EXPECT_EQ(discoverByPassThrough(), 'E');
    EXPECT_EQ(f->openAttempts(), 0);
}

TEST(PassThroughRequests, CarryTheHeaderAndCommandBlocksOfTheProtocol) {
    ProgramStart start("E", test::kWindowsXp);
    auto e = start.devices().setDriveDevice('E', pellixWith());
    ASSERT_EQ(discoverByPassThrough(), 'E');

    auto requests = e->passThroughRequests();
    ASSERT_EQ(requests.size(), 2u);
    const std::vector<std::uint8_t> inquiryCdb = {0x12, 0, 0, 0, 0x24, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<std::uint8_t> vendorCdb = {0x06, 0x05, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0};
    struct Expected {
        win::DWORD transfer;
        win::DWORD outSize;
        const std::vector<std::uint8_t>& cdb;
    } expected[] = {{36, 116, inquiryCdb}, {528, 608, vendorCdb}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "INQUIRY" : "vendor command");
        const auto& r = requests[static_cast<std::size_t>(i)];
        EXPECT_EQ(r.inSize, 44u);
        EXPECT_EQ(r.outSize, expected[i].outSize);
        EXPECT_EQ(r.header.Length, 44);
        EXPECT_EQ(r.header.ScsiStatus, 0);
        EXPECT_EQ(r.header.PathId, 0);
        EXPECT_EQ(r.header.TargetId, 1);
        EXPECT_EQ(r.header.Lun, 0);
        EXPECT_EQ(r.header.CdbLength, 12);
        EXPECT_EQ(r.header.SenseInfoLength, 24);
        EXPECT_EQ(r.header.DataIn, win::SCSI_IOCTL_DATA_IN);
        EXPECT_EQ(r.header.DataTransferLength, expected[i].transfer);
        EXPECT_EQ(r.header.TimeOutValue, 2u);
        EXPECT_EQ(r.header.DataBufferOffset, 80u);
        EXPECT_EQ(r.header.SenseInfoOffset, 48u);
        EXPECT_EQ(std::vector<std::uint8_t>(r.header.Cdb, r.header.Cdb + 12), expected[i].cdb);
        for (int k = 12; k < 16; ++k) EXPECT_EQ(r.header.Cdb[k], 0);
    }
    // The information block of the last request stands in the reply buffer.
    EXPECT_EQ(std::memcmp(replyBuffer, e->infoBlock().data(), 528), 0);
}

TEST(PassThroughRequests, AFailedRequestLeavesTheReplyBufferAsItWas) {
    ProgramStart start("E", test::kWindowsXp);
    start.devices().setDriveDevice('E', pellixWith([](auto& d) {
                                       d.inquiry.fails = true;
                                       d.vendorCommand.fails = true;
                                   }));
    deviceHandle = win::CreateFileA("\\\\.\\E:", win::GENERIC_READ | win::GENERIC_WRITE,
                                    win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr,
                                    win::OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(deviceHandle, win::INVALID_HANDLE_VALUE);
    std::memset(replyBuffer, 0x5A, kReplyBufferSize);
    EXPECT_FALSE(sendInquiry());
    EXPECT_FALSE(sendVendorCommand());
    for (std::size_t i = 0; i < kReplyBufferSize; ++i) ASSERT_EQ(replyBuffer[i], 0x5A) << i;
}

}  // namespace
}  // namespace pellix
