// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/discovery/portdriver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "src/startup/appstate.h"
#include "tests/discovery/program_start.h"
#include "tests/support/scripted_prompter.h"

namespace pellix {
namespace {

using sim::DeviceConfig;
using sim::PortDriverConfig;
using test::pellixWith;
using test::ProgramStart;
using test::PrompterScope;
using B = PromptButton;

constexpr char kPlugIn[] = "Please plug in Pellix!";
constexpr char kAttach[] = "Pellix: Please make sure Pellix is attached!";

void expectPrompt(PrompterScope& script, const char* text, PromptAnswer answer) {
    script->expectMessageBox("Info", text, PromptIcon::None, {B::Ok, B::Cancel}, answer);
}

DeviceConfig pellixAt(const char* letter) {
    return pellixWith([&](auto& d) { d.letter = letter; });
}

TEST(DiscoverByPortDriver, AnAttemptThatFindsNothingAsksTheUser) {
    struct Case {
        const char* name;
        std::optional<PortDriverConfig> driver;  // none: the driver is not there
        const char* prompt;
    } cases[] = {
        {"no port driver", std::nullopt, kPlugIn},
        {"the driver does not open", PortDriverConfig{pellixAt("E"), 1}, kPlugIn},
        {"no drive behind the driver", PortDriverConfig{std::nullopt, 0}, kAttach},
        {"another product id",
         PortDriverConfig{pellixWith([](auto& d) { d.usbProductId = 0x8887; }), 0}, kAttach},
        {"another vendor id",
         PortDriverConfig{pellixWith([](auto& d) { d.usbVendorId = 0x7A0D; }), 0}, kAttach},
        {"the request fails",
         PortDriverConfig{pellixWith([](auto& d) { d.vendorCommand.fails = true; }), 0}, kAttach},
        {"the driver sends no data",
         PortDriverConfig{pellixWith([](auto& d) { d.vendorCommand.noData = true; }), 0}, kAttach},
    };
    for (auto answer : {PromptAnswer::Ok, PromptAnswer::Cancel}) {
        for (auto& c : cases) {
            SCOPED_TRACE(c.name);
            ProgramStart start("CE", test::kWindows98);
            if (c.driver) start.host().attachPortDriver(*c.driver);
            PrompterScope script;
            expectPrompt(script, c.prompt, answer);
            EXPECT_EQ(discoverByPortDriver(), answer == PromptAnswer::Cancel);
            EXPECT_EQ(deviceAccepted, 0);
            EXPECT_EQ(driveLetter, 0);
        }
    }
}

TEST(DiscoverByPortDriver, AnAcceptedDriveTakesItsLetterFromTheRegistryWithoutAPrompt) {
    struct Case {
        const char* name;
        DeviceConfig drive;
        char letter;
        const char* serial;
    } cases[] = {
        {"key and letter", pellixAt("F"), 'F', "0123456789AB"},
        {"no enumeration key", pellixWith([](auto& d) { d.enumKey = false; }), 0, "0123456789AB"},
        {"a key without the value", pellixWith(), 0, "0123456789AB"},
        {"an empty value", pellixAt(""), 0, "0123456789AB"},
        {"a zero byte in the serial", pellixWith([](auto& d) {
             d.serial = std::string(
                 "0123\0"
                 "56789AB",
                 12);
             d.letter = "G";
         }),
         'G', "0123"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramStart start("CE", test::kWindows98);
        start.host().attachPortDriver(PortDriverConfig{c.drive, 0});
        PrompterScope script;  // no box expected
        EXPECT_FALSE(discoverByPortDriver());
        EXPECT_EQ(deviceAccepted, 1);
        EXPECT_EQ(driveLetter, c.letter);
        EXPECT_STREQ(deviceSerial, c.serial);
    }
}

TEST(DiscoverByPortDriver, LooksUpTheKeyThatEndsInTheSerialAndTwoZeros) {
    ProgramStart start("CE", test::kWindows98);
    start.host().attachPortDriver(
        PortDriverConfig{pellixWith([](auto& d) { d.enumKey = false; }), 0});
    start.host().setRegistryString(
        win::HKEY_LOCAL_MACHINE,
        "Enum\\SCSI\\________USB_DISK_DRIVER_0\\TVQMXBUS&DISK&0000USB&VID_0D7A&PID_8888&"
        "0123456789AB00",
        "CurrentDriveLetterAssignment", "E");
    EXPECT_FALSE(discoverByPortDriver());
    EXPECT_EQ(driveLetter, 'E');
    // The value fills the four bytes from driveLetter on: "E" and its terminator.
    EXPECT_EQ(driveLetterArea.spare[0], 0);
}

TEST(DiscoverByPortDriver, EachAttemptClosesTheHandleOfTheOneBefore) {
    // The entry's loop for Windows 98: attempts until a device is accepted. The driver admits one
    // handle at a time, so a handle left from the first attempt would refuse the second.
    ProgramStart start("CE", test::kWindows98);
    auto driver = start.host().attachPortDriver(
        PortDriverConfig{pellixWith([](auto& d) { d.usbProductId = 0x1111; }), 0});
    PrompterScope script;
    expectPrompt(script, kAttach, PromptAnswer::Ok);
    EXPECT_FALSE(discoverByPortDriver());
    EXPECT_EQ(deviceAccepted, 0);
    EXPECT_EQ(driver->openHandles(), 1);

    driver->setDrive(pellixAt("E"));  // the right drive plugged in meanwhile
    start.host().addEnumerationKey(sim::portDriverEnumKey(pellixAt("E")), pellixAt("E"));
    EXPECT_FALSE(discoverByPortDriver());
    EXPECT_EQ(deviceAccepted, 1);
    EXPECT_EQ(driveLetter, 'E');
    EXPECT_EQ(driver->openHandles(), 1);  // the last attempt's handle stays open
    EXPECT_EQ(driver->openAttempts(), 2);
}

TEST(DiscoverByPortDriver, WithoutTheDriverEveryAttemptAsksToPlugIn) {
    ProgramStart start("CE", test::kWindows98);
    PrompterScope script;
    expectPrompt(script, kPlugIn, PromptAnswer::Ok);
    expectPrompt(script, kPlugIn, PromptAnswer::Ok);
    expectPrompt(script, kPlugIn, PromptAnswer::Cancel);
    EXPECT_FALSE(discoverByPortDriver());
    EXPECT_FALSE(discoverByPortDriver());
    EXPECT_TRUE(discoverByPortDriver());
    EXPECT_EQ(deviceHandle, win::INVALID_HANDLE_VALUE);
}

TEST(ReadInfoBlock, SendsTheRequestRecordForOneBlock) {
    ProgramStart start("CE", test::kWindows98);
    auto driver = start.host().attachPortDriver(PortDriverConfig{pellixWith(), 0});
    ASSERT_EQ(openPortDriver(), 0);
    // The simulated driver checks the record (version 1, its request code, the block count and
    // the buffer's address) and refuses anything else.
    EXPECT_TRUE(readInfoBlock(replyBuffer, portdriver::kReadInfoBlock, 1));
    auto block = driver->drive()->infoBlock();
    EXPECT_EQ(std::memcmp(replyBuffer, block.data(), 512), 0);
    for (std::size_t i = 512; i < kReplyBufferSize; ++i) ASSERT_EQ(replyBuffer[i], 0) << i;
    EXPECT_FALSE(readInfoBlock(replyBuffer, portdriver::kReadInfoBlock + 1, 1));
}

}  // namespace
}  // namespace pellix
