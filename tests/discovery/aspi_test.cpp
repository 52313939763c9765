// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/discovery/aspi.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "src/startup/appstate.h"
#include "tests/discovery/program_start.h"
#include "src/platform/win_devices.h"

namespace pellix {
namespace {

using sim::AspiConfig;
using sim::DeviceConfig;
using test::pellixWith;
using test::ProgramStart;

// One adapter per entry, with the device (if any) at target 0.
AspiConfig adapters(std::vector<std::optional<DeviceConfig>> atTargetZero) {
    AspiConfig config;
    for (auto& d : atTargetZero) {
        sim::AspiAdapterConfig a;
        if (d) a.targets[0] = *d;
        config.adapters.push_back(std::move(a));
    }
    return config;
}

// A Pellix drive whose serial ends in its letter, so that two of them have two keys.
DeviceConfig pellixAt(const char* letter, const std::function<void(DeviceConfig&)>& edit = {}) {
    return pellixWith([&](DeviceConfig& d) {
        d.letter = letter;
        d.serial = std::string("SERIAL00000") + letter;
        if (edit) edit(d);
    });
}

AspiConfig withConfig(AspiConfig config, const std::function<void(AspiConfig&)>& edit) {
    edit(config);
    return config;
}

class Aspi : public ::testing::Test {
  protected:
    ProgramStart start_{"CE", test::kWindowsMe};
    std::shared_ptr<sim::SimAspi> attach(AspiConfig config) {
        return start_.host().attachAspi(std::move(config));
    }
    std::uint64_t clock() { return start_.devices().clock().now(); }
};

TEST(DiscoverByAspi, ResultsOfOneAttempt) {
    auto version = [](const char* v) {
        return pellixAt("F", [v](DeviceConfig& d) { d.version = sim::parseDeviceVersion(v); });
    };
    auto disk = DeviceConfig::plainDisk();
    struct Case {
        const char* name;
        AspiConfig config;
        std::uint8_t expected;
    } cases[] = {
        {"a Pellix drive on adapter 0", adapters({pellixAt("F")}), 'F'},
        {"version 1.10.18", adapters({version("1.10.18")}), 0},
        {"version 1.10.19", adapters({version("1.10.19")}), 'F'},
        {"version 1.11.0", adapters({version("1.11.0")}), 'F'},
        {"version 2.0.0", adapters({version("2.0.0")}), 'F'},
        {"version 1.200.0: 200 is negative", adapters({version("1.200.0")}), 0},
        {"a plain disk", adapters({disk}), 0},
        {"an adapter with nothing at target 0", adapters({std::nullopt}), 0},
        {"a Pellix drive at target 3 only",
         withConfig(adapters({disk}),
                    [](AspiConfig& s) { s.adapters[0].targets[3] = pellixAt("F"); }),
         0},
        {"the vendor command fails, the next adapter is tried",
         adapters({pellixAt("F", [](auto& d) { d.vendorCommand.fails = true; }), pellixAt("G")}),
         'G'},
        {"the vendor command is aborted by the layer",
         adapters({pellixAt("F", [](auto& d) { d.vendorCommand.aspiStatus = win::SS_ABORTED; }),
                   pellixAt("G")}),
         'G'},
        {"two accepted drives: the lower adapter", adapters({pellixAt("F"), pellixAt("G")}), 'F'},
        {"nothing on adapter 0", adapters({std::nullopt, pellixAt("G")}), 'G'},
        {"the INQUIRY posted with SS_ERR",
         adapters({pellixAt("F", [](auto& d) { d.inquiry.aspiStatus = win::SS_ERR; })}), 0},
        {"the INQUIRY posted with SS_PENDING",
         adapters({pellixAt("F", [](auto& d) { d.inquiry.aspiStatus = win::SS_PENDING; })}), 0},
        {"the INQUIRY brings no data",
         adapters({pellixAt("F", [](auto& d) { d.inquiry.noData = true; })}), 0},
        {"an accepted drive without its key",
         adapters({pellixAt("F", [](auto& d) { d.enumKey = false; })}), 0},
        {"an accepted drive whose key has no value", adapters({pellixWith()}), 0},
        {"no host adapter", adapters({}), kAspiNotReady},
        {"ASPI not ready",
         withConfig(adapters({pellixAt("F")}),
                    [](AspiConfig& s) { s.supportStatus = win::SS_FAILED_INIT; }),
         kAspiNotReady},
        {"the host adapter inquiry still pending",
         withConfig(adapters({pellixAt("F")}),
                    [](AspiConfig& s) { s.hostAdapterStatus = win::SS_PENDING; }),
         0},
        {"the host adapter inquiry failed",
         withConfig(adapters({pellixAt("F")}),
                    [](AspiConfig& s) { s.hostAdapterStatus = win::SS_ERR; }),
         win::SS_ERR},
        {"an invalid host adapter",
         withConfig(adapters({pellixAt("F")}),
                    [](AspiConfig& s) { s.hostAdapterStatus = win::SS_INVALID_HA; }),
         win::SS_INVALID_HA},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramStart start("CE", test::kWindowsMe);
        auto aspi = start.host().attachAspi(c.config);
        EXPECT_EQ(discoverByAspi(), c.expected);
        aspi->deliverAll();
        EXPECT_EQ(aspi->outstanding(), 0);
        EXPECT_EQ(aspi->badAborts(), 0);
        for (auto& r : aspi->requests()) EXPECT_EQ(r.target, 0);
    }
}

TEST(DiscoverByAspi, WithoutTheLibraryReturns255AndSendsNothing) {
    ProgramStart start("CE", test::kWindowsMe);
    int calls = sim::aspiCallsWhileUnloaded();
    EXPECT_EQ(discoverByAspi(), kAspiNoLibrary);
    EXPECT_EQ(discoverByAspi(), kAspiNoLibrary);
    EXPECT_EQ(GetASPI32SupportInfo, nullptr);
    EXPECT_EQ(SendASPI32Command, nullptr);
    EXPECT_EQ(sim::aspiCallsWhileUnloaded(), calls);
}

TEST(DiscoverByAspi, AMissingEntryPointReleasesTheLibrary) {
    for (const char* missing : {"GetASPI32SupportInfo", "SendASPI32Command"}) {
        SCOPED_TRACE(missing);
        ProgramStart start("CE", test::kWindowsMe);
        auto aspi = start.host().attachAspi(withConfig(
            adapters({pellixAt("F")}), [&](AspiConfig& s) { s.missingEntryPoints = {missing}; }));
        EXPECT_EQ(discoverByAspi(), kAspiNoEntryPoint);
        EXPECT_EQ(aspi->loads(), 1);
        EXPECT_EQ(aspi->unloads(), 1);
        EXPECT_EQ(GetASPI32SupportInfo, nullptr);
        EXPECT_EQ(SendASPI32Command, nullptr);
        EXPECT_TRUE(aspi->requests().empty());
    }
}

TEST_F(Aspi, TheLibraryIsLoadedOnceAndEveryAttemptScansAllAdaptersAnew) {
    auto aspi = attach(
        adapters({DeviceConfig::plainDisk(), pellixAt("G", [](auto& d) { d.enumKey = false; })}));
    EXPECT_EQ(discoverByAspi(), 0);
    EXPECT_EQ(discoverByAspi(), 0);
    EXPECT_EQ(aspi->loads(), 1);
    EXPECT_EQ(aspi->unloads(), 0);
    auto r = aspi->requests();
    ASSERT_EQ(r.size(), 6u);  // per attempt: INQUIRY to 0, INQUIRY and vendor command to 1
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto* a = &r[static_cast<std::size_t>(attempt * 3)];
        EXPECT_EQ(a[0].adapter, 0);
        EXPECT_EQ(a[0].opcode, 0x12);
        EXPECT_EQ(a[1].adapter, 1);
        EXPECT_EQ(a[1].opcode, 0x12);
        EXPECT_EQ(a[2].adapter, 1);
        EXPECT_EQ(a[2].opcode, 0x06);
    }
}

TEST_F(Aspi, LooksUpTheUsbStorageKeyOfTheSerial) {
    attach(adapters({pellixWith([](auto& d) {
        d.serial = "A1B2C3D4E5F6";
        d.enumKey = false;
    })}));
    start_.host().setRegistryString(win::HKEY_LOCAL_MACHINE,
                                    "Enum\\SCSI\\VORNATE_PELLIX__________1\\USBSTOR&DISK&VEN_"
                                    "VORNATE&PROD_PELLIX&REV_1.06&A1B2C3D4E5F6&000",
                                    "CurrentDriveLetterAssignment", "H");
    EXPECT_EQ(discoverByAspi(), 'H');
    EXPECT_STREQ(deviceSerial, "A1B2C3D4E5F6");
    EXPECT_EQ(deviceAccepted, 1);
}

TEST_F(Aspi, EachWaitSleepsASecondPerPollUntilThePostRoutineHasRun) {
    attach(adapters({pellixAt("F", [](auto& d) {
        d.inquiry.delayMs = 5000;
        d.vendorCommand.delayMs = 7000;
    })}));
    EXPECT_EQ(discoverByAspi(), 'F');
    EXPECT_EQ(clock(), 12000u);
}

TEST_F(Aspi, AnInquiryThatOutlivesItsWaitIsAbortedWhileTheLayerStillHasIt) {
    auto aspi = attach(adapters({pellixAt("F", [](auto& d) { d.inquiry.delayMs = 1000000; })}));
    EXPECT_EQ(discoverByAspi(), 0);
    EXPECT_EQ(clock(), 100000u);  // 100 polls
    EXPECT_EQ(aspi->aborts(), 1);
    EXPECT_EQ(aspi->badAborts(), 0);
    aspi->deliverAll();
    EXPECT_EQ(aspi->outstanding(), 0);
}

TEST_F(Aspi, AnInquiryPostedAsPendingIsNotAbortedOnceReleased) {
    auto aspi =
        attach(adapters({pellixAt("F", [](auto& d) { d.inquiry.aspiStatus = win::SS_PENDING; })}));
    EXPECT_EQ(discoverByAspi(), 0);
    EXPECT_EQ(inquiryPending, 1);
    EXPECT_EQ(aspi->aborts(), 0);
}

TEST_F(Aspi, ALateInquiryDoesNotAnswerForTheNextAdapter) {
    // Adapter 0's INQUIRY arrives (at 130 s) while adapter 1's is waited for (from 100 s to
    // 160 s); taken for adapter 1's, it would make the disk there look like a Pellix drive.
    auto aspi =
        attach(withConfig(adapters({pellixAt("F", [](auto& d) { d.inquiry.delayMs = 130000; }),
                                    pellixWith([](DeviceConfig& d) {
                                        d = DeviceConfig::plainDisk();
                                        d.inquiry.delayMs = 60000;
                                    })}),
                          [](AspiConfig& s) { s.ignoresAbort = true; }));
    EXPECT_EQ(discoverByAspi(), 0);
    for (auto& r : aspi->requests()) EXPECT_NE(r.opcode, 0x06) << "adapter " << r.adapter;
    EXPECT_EQ(clock(), 160000u);
    EXPECT_EQ(aspi->badAborts(), 0);
}

TEST_F(Aspi, ALateVendorReplyDoesNotAnswerForTheNextAdapter) {
    // Adapter 0's information block arrives 400 s after it was asked for, during the wait for
    // adapter 1's; taken for adapter 1's, it would give adapter 0's serial and letter.
    attach(adapters({pellixAt("F",
                              [](auto& d) {
                                  d.serial = "AAAAAAAAAAAA";
                                  d.vendorCommand.delayMs = 400000;
                              }),
                     pellixAt("G", [](auto& d) {
                         d.serial = "BBBBBBBBBBBB";
                         d.vendorCommand.delayMs = 150000;
                     })}));
    EXPECT_EQ(discoverByAspi(), 'G');
    EXPECT_STREQ(deviceSerial, "BBBBBBBBBBBB");
}

TEST_F(Aspi, ACompletionAfterDiscoveryNeverWritesIntoTheReleasedReplyBuffer) {
    auto aspi =
        attach(adapters({pellixAt("F", [](auto& d) { d.vendorCommand.delayMs = 400000; })}));
    EXPECT_EQ(discoverByAspi(), 0);
    EXPECT_EQ(clock(), 300000u);  // the vendor command's 300 polls
    EXPECT_EQ(aspi->outstanding(), 1);
    // The entry releases the reply buffer once discovery is over.
    std::free(replyBuffer);
    replyBuffer = nullptr;
    aspi->deliverAll();
    EXPECT_EQ(aspi->outstanding(), 0);
    EXPECT_EQ(commandDone, 0);
    EXPECT_EQ(deviceAccepted, 0);
}

TEST(IsAspiError, OnlyZeroAndLettersAreNoError) {
    for (int r = 0; r < 256; ++r) {
        bool letter = (r >= 'A' && r <= 'Z') || (r >= 'a' && r <= 'z');
        EXPECT_EQ(isAspiError(static_cast<std::uint8_t>(r)), r != 0 && !letter) << r;
    }
    EXPECT_TRUE(isAspiError(kAspiNoLibrary));
    EXPECT_TRUE(isAspiError(kAspiNoEntryPoint));
    EXPECT_TRUE(isAspiError(kAspiNotReady));
    EXPECT_TRUE(isAspiError(win::SS_ERR));
    EXPECT_FALSE(isAspiError('E'));
}

}  // namespace
}  // namespace pellix
