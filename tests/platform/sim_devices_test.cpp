// SPDX-License-Identifier: GPL-3.0-or-later
// The device calls of the platform layer on the simulated PC: drives, the port driver, the ASPI
// library, named mutexes and the PC's clock, and their description in JSON.

#include "src/platform/sim/sim_devices.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "tests/support/host_kind.h"
#include "src/platform/sim/sim_host.h"
#include "tests/support/temp_pc.h"
#include "src/platform/windows_calls.h"
#include "src/platform/win_devices.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;
using sim::DeviceConfig;

// Shares reading and writing unless told otherwise; the port driver tests pass 0 to ask for the
// device exclusively.
win::HANDLE openDevice(const char* path,
                       win::DWORD share = win::FILE_SHARE_READ | win::FILE_SHARE_WRITE) {
    return win::CreateFileA(path, win::GENERIC_READ | win::GENERIC_WRITE, share, nullptr,
                            win::OPEN_EXISTING, 0, nullptr);
}

// A pass-through INQUIRY in one block, as a program builds it.
struct InquiryBlock {
    // The header has to come first: the same block serves as input and output, and the offsets in
    // the header count from its first byte.
    win::SCSI_PASS_THROUGH header{};
    std::uint8_t pad[4]{};
    std::uint8_t sense[24]{};
    std::uint8_t pad2[8]{};
    std::uint8_t data[36]{};
    // Fills in a request that is valid as it stands. Tests change one field at a time and assign a
    // fresh block before the next request, because a reply overwrites the header, sense and data.
    InquiryBlock() {
        header.Length = sizeof header;
        header.CdbLength = 6;
        header.SenseInfoLength = sizeof sense;
        header.DataIn = win::SCSI_IOCTL_DATA_IN;
        header.DataTransferLength = sizeof data;
        header.TimeOutValue = 2;
        header.DataBufferOffset = offsetof(InquiryBlock, data);
        header.SenseInfoOffset = offsetof(InquiryBlock, sense);
        // 0x12 is the INQUIRY opcode, and byte 4 of the six-byte command is the allocation length,
        // kept equal to the 36 bytes of room in data.
        header.Cdb[0] = 0x12;
        header.Cdb[4] = sizeof data;
    }
};

TEST(DriveDevices, AnswerPassThroughAndCountTheirHandles) {
    test::TempPc pc("CE");
    auto e = pc.host().devices().setDriveDevice('E', DeviceConfig::pellix());
    // The letter is given in lower case on purpose; it must reach the device set for 'E'.
    win::HANDLE h = openDevice("\\\\.\\e:");
    ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
    EXPECT_EQ(e->openHandles(), 1);

    InquiryBlock b;
    win::DWORD returned = 0;
    // The input length covers the header alone, since an INQUIRY sends no data, while the output
    // length covers the whole block so that sense and data fit behind the header.
    ASSERT_TRUE(win::DeviceIoControl(h, win::IOCTL_SCSI_PASS_THROUGH, &b, sizeof b.header, &b,
                                     sizeof b, &returned, nullptr));
    // The count runs from the start of the block to the last data byte, so it includes the header,
    // the padding and the sense area as well as the 36 bytes of data.
    EXPECT_EQ(returned, offsetof(InquiryBlock, data) + 36);
    EXPECT_EQ(b.header.ScsiStatus, win::SCSISTAT_GOOD);
    // INQUIRY data holds the vendor in bytes 8 to 15 and the product from byte 16, both padded
    // with spaces: "Vornate " and then the first eight characters of the product.
    EXPECT_EQ(std::memcmp(b.data + 8, "Vornate Pellix  ", 16), 0);

    b = InquiryBlock();
    b.header.Cdb[0] = 0x06;  // the vendor command's opcode without its sub-code
    // The call succeeds although the device refuses the command. A refusal by the device shows up
    // in ScsiStatus and the sense bytes, not in the return value or the last error.
    ASSERT_TRUE(win::DeviceIoControl(h, win::IOCTL_SCSI_PASS_THROUGH, &b, sizeof b.header, &b,
                                     sizeof b, &returned, nullptr));
    EXPECT_EQ(b.header.ScsiStatus, win::SCSISTAT_CHECK_CONDITION);
    EXPECT_EQ(b.sense[2], 0x05);  // ILLEGAL REQUEST

    // Each entry spoils one field of a valid block, so a failure points at the check for that
    // field. For the sense case, offset 100 plus 24 bytes ends at 124, past the end of the block.
    struct Bad {
        const char* name;
        void (*edit)(InquiryBlock&);
    } bad[] = {
        {"wrong header length", [](InquiryBlock& x) { x.header.Length = 56; }},
        {"data beyond the output", [](InquiryBlock& x) { x.header.DataTransferLength = 200; }},
        {"sense beyond the output", [](InquiryBlock& x) { x.header.SenseInfoOffset = 100; }},
        {"no timeout", [](InquiryBlock& x) { x.header.TimeOutValue = 0; }},
    };
    for (auto& c : bad) {
        // Starts again from a valid block, or the previous entry's fault would still be in it.
        b = InquiryBlock();
        c.edit(b);
        EXPECT_FALSE(win::DeviceIoControl(h, win::IOCTL_SCSI_PASS_THROUGH, &b, sizeof b.header, &b,
                                          sizeof b, &returned, nullptr))
            << c.name;
        EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER) << c.name;
    }
    // An unknown control code gets a different error from a known code with bad parameters.
    EXPECT_FALSE(win::DeviceIoControl(h, 0x12345, &b, sizeof b, &b, sizeof b, &returned, nullptr));
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_FUNCTION);

    EXPECT_TRUE(win::CloseHandle(h));
    EXPECT_EQ(e->openHandles(), 0);
    // The handle is gone after the first close, so a second close must fail and must not take the
    // count below zero.
    EXPECT_FALSE(win::CloseHandle(h));
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
}

// A drive no kind was set for is removable exactly when its device's medium is, as the INQUIRY's
// removable-medium bit says; a kind set for the letter wins.
TEST(DriveDevices, TheDeviceSaysWhetherItsDriveIsRemovable) {
    // C: is left without a call to setDriveDevice and F: is given no device, which are two
    // different cases: C: still answers as a plain disk, F: cannot be opened.
    test::TempPc pc("CDEF");
    pc.host().devices().setDriveDevice('D', DeviceConfig::plainDisk());
    pc.host().devices().setDriveDevice('E', DeviceConfig::pellix());
    pc.host().devices().setDriveDevice('F', std::nullopt);
    // F: is missing from this list because it has no device to send an INQUIRY to.
    for (auto [letter, removableBit] : {std::pair{'C', false}, {'D', false}, {'E', true}}) {
        SCOPED_TRACE(letter);
        char path[] = "\\\\.\\C:";
        // Index 4 is the letter: two backslashes, a dot and another backslash come before it.
        path[4] = letter;
        win::HANDLE h = openDevice(path);
        ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
        InquiryBlock b;
        win::DWORD returned = 0;
        ASSERT_TRUE(win::DeviceIoControl(h, win::IOCTL_SCSI_PASS_THROUGH, &b, sizeof b.header, &b,
                                         sizeof b, &returned, nullptr));
        // The top bit of byte 1 is the removable-medium bit, the one the drive type below is
        // derived from.
        EXPECT_EQ(b.data[1], removableBit ? 0x80 : 0x00);
        win::CloseHandle(h);
    }
    EXPECT_EQ(win::GetDriveTypeA("C:\\"), win::DRIVE_FIXED);  // a plain disk unless set
    EXPECT_EQ(win::GetDriveTypeA("D:\\"), win::DRIVE_FIXED);
    EXPECT_EQ(win::GetDriveTypeA("E:\\"), win::DRIVE_REMOVABLE);
    EXPECT_EQ(win::GetDriveTypeA("F:\\"), win::DRIVE_FIXED);  // no device at all

    // The stick plugged in at C: in place of the disk, and D: said to be a network drive.
    pc.host().devices().setDriveDevice('C', DeviceConfig::pellix());
    // D: still has its plain disk, whose bit would make it fixed; the kind set here takes
    // precedence.
    pc.host().setDriveKind('D', DriveKind::Network);
    EXPECT_EQ(win::GetDriveTypeA("C:\\"), win::DRIVE_REMOVABLE);
    EXPECT_EQ(win::GetDriveTypeA("D:\\"), win::DRIVE_REMOTE);
    // A drive taken away forgets its kind.
    pc.host().removeDrive('D');
    EXPECT_EQ(win::GetDriveTypeA("D:\\"), win::DRIVE_NO_ROOT_DIR);
    // D: returns with nothing set for it. Had the network kind been remembered, the next line
    // would see DRIVE_REMOTE.
    pc.host().setDrive('D', FolderHost::Drive{"", std::nullopt, false});
    EXPECT_EQ(win::GetDriveTypeA("D:\\"), win::DRIVE_FIXED);
}

// Windows keeps the user from a drive: at the open, or at a request, which the device then never
// sees.
TEST(DriveDevices, RefuseForLackOfRightsAtTheOpenOrTheRequest) {
    test::TempPc pc("CE");
    // Two separate refusals are set up: the first open fails with the given error, and after that
    // an INQUIRY is denied on a handle that did open.
    auto e = pc.host().devices().setDriveDevice('E', [] {
        DeviceConfig d = DeviceConfig::pellix();
        d.refuseOpens = 1;
        d.refusal = win::ERROR_ACCESS_DENIED;
        d.inquiry.accessDenied = true;
        return d;
    }());
    EXPECT_EQ(openDevice("\\\\.\\E:"), win::INVALID_HANDLE_VALUE);
    EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
    // The one refused open has been used up, so the same call now succeeds.
    win::HANDLE h = openDevice("\\\\.\\E:");
    ASSERT_NE(h, win::INVALID_HANDLE_VALUE);

    InquiryBlock b;
    win::DWORD returned = 0;
    EXPECT_FALSE(win::DeviceIoControl(h, win::IOCTL_SCSI_PASS_THROUGH, &b, sizeof b.header, &b,
                                      sizeof b, &returned, nullptr));
    EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
    // The command log belongs to the simulated device, so an empty log shows that the request was
    // stopped before reaching it.
    EXPECT_TRUE(e->commands().empty());
    // Other commands go through.
    b = InquiryBlock();
    b.header.Cdb[0] = 0x00;  // TEST UNIT READY
    // TEST UNIT READY transfers no data, so the data length of 36 set by the constructor has to be
    // cleared.
    b.header.DataTransferLength = 0;
    EXPECT_TRUE(win::DeviceIoControl(h, win::IOCTL_SCSI_PASS_THROUGH, &b, sizeof b.header, &b,
                                     sizeof b, &returned, nullptr));
    // Only this command is in the log; the denied INQUIRY was not added late.
    EXPECT_EQ(e->commands().size(), 1u);
    win::CloseHandle(h);
}

TEST(DriveDevices, OpenOnlyWhatIsThere) {
    test::TempPc pc("CE");
    pc.host().devices().setDriveDevice('E', std::nullopt);
    // Each path is opened with the same flags, so the error depends on the name alone.
    struct Case {
        const char* path;
        win::DWORD error;
    } cases[] = {
        {"\\\\.\\E:", win::ERROR_FILE_NOT_FOUND},  // a letter without a device
        {"\\\\.\\F:", win::ERROR_FILE_NOT_FOUND},  // no such drive
        {"\\\\.\\NOSUCH", win::ERROR_FILE_NOT_FOUND},
        {"E:\\secure", win::ERROR_NOT_SUPPORTED},  // files go through the C run-time calls
    };
    for (auto& c : cases) {
        // The last error is read straight after the failed open, before another call can replace
        // it.
        EXPECT_EQ(openDevice(c.path), win::INVALID_HANDLE_VALUE) << c.path;
        EXPECT_EQ(win::GetLastError(), c.error) << c.path;
    }
    // Without a description, a letter answers as a plain disk.
    win::HANDLE c = openDevice("\\\\.\\C:");
    ASSERT_NE(c, win::INVALID_HANDLE_VALUE);
    InquiryBlock b;
    win::DWORD returned = 0;
    ASSERT_TRUE(win::DeviceIoControl(c, win::IOCTL_SCSI_PASS_THROUGH, &b, sizeof b.header, &b,
                                     sizeof b, &returned, nullptr));
    // The vendor field is "GENERIC " with its padding space, eight characters, followed by the
    // nine of "Hard Disk".
    EXPECT_EQ(std::memcmp(b.data + 8, "GENERIC Hard Disk", 17), 0);
    win::CloseHandle(c);
}

TEST(PortDriver, AdmitsOneExclusiveHandleAndRefusesOpensOnRequest) {
    // The version has the major number in the low byte and the minor in the high byte: 0x0A04 is
    // 4.10.
    test::TempPc pc("CE", 0x0A04);
    // The 1 is the number of opens the driver refuses before it starts to admit them.
    auto driver = pc.host().attachPortDriver(sim::PortDriverConfig{DeviceConfig::pellix(), 1});
    EXPECT_EQ(openDevice("\\\\.\\TVQMXPRT", 0), win::INVALID_HANDLE_VALUE);  // refused once
    win::HANDLE h = openDevice("\\\\.\\TVQMXPRT", 0);
    ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
    // The first handle was opened with a share mode of 0 and is still open, so a second open is a
    // sharing violation and not a missing device.
    EXPECT_EQ(openDevice("\\\\.\\TVQMXPRT", 0), win::INVALID_HANDLE_VALUE);
    EXPECT_EQ(win::GetLastError(), win::ERROR_SHARING_VIOLATION);
    win::CloseHandle(h);
    h = openDevice("\\\\.\\TVQMXPRT", 0);
    EXPECT_NE(h, win::INVALID_HANDLE_VALUE);
    win::CloseHandle(h);
    // Failed opens count too: one refused on request, one admitted, one sharing violation and one
    // admitted after the close.
    EXPECT_EQ(driver->openAttempts(), 4);
    EXPECT_EQ(driver->openHandles(), 0);
}

TEST(EnumerationKeys, FollowTheDriveIdentification) {
    DeviceConfig d = DeviceConfig::pellix();
    d.serial = "0123456789AB";
    // The port driver's key carries the USB vendor and product numbers and ends in the serial
    // number followed by 00.
    EXPECT_EQ(sim::portDriverEnumKey(d),
              "Enum\\SCSI\\________USB_DISK_DRIVER_0\\TVQMXBUS&DISK&0000USB&VID_0D7A&PID_8888&"
              "0123456789AB00");
    // The ASPI key is built from the INQUIRY names instead: upper case, with underscores for
    // spaces and for padding. "PELLIX" gets ten underscores to fill the 16 characters of the
    // product field.
    EXPECT_EQ(
        sim::aspiEnumKey(d),
        "Enum\\SCSI\\VORNATE_PELLIX__________1\\USBSTOR&DISK&VEN_VORNATE&PROD_PELLIX&REV_1.06&"
        "0123456789AB&000");
    // "PELLIX_MINI" is 11 characters long, so five underscores of padding follow it in the key.
    d.product = "Pellix Mini";
    // The length is passed explicitly because a plain literal would end at the zero byte. The key
    // uses the serial number up to that byte, so "CD" does not appear in it.
    d.serial = std::string("AB\0CD", 5);
    EXPECT_EQ(sim::aspiEnumKey(d),
              "Enum\\SCSI\\VORNATE_PELLIX_MINI_____1\\USBSTOR&DISK&VEN_VORNATE&PROD_PELLIX_MINI&"
              "REV_1.06&AB&000");
}

TEST(Libraries, LoadByNameCountLoadsAndUnloadWithTheLast) {
    test::TempPc pc("CE", 0x5A04);
    // Must come before attachAspi: it checks that the library cannot be loaded from a PC that has
    // no ASPI layer.
    EXPECT_EQ(win::LoadLibraryA("WNASPI32"), nullptr);  // no ASPI layer on this PC yet
    EXPECT_EQ(win::GetLastError(), win::ERROR_MOD_NOT_FOUND);
    auto aspi = pc.host().attachAspi(sim::AspiConfig{});
    win::HMODULE a = win::LoadLibraryA("WNASPI32");
    // A full path, other letter case and an explicit extension must all lead to the module already
    // loaded, with the same handle.
    win::HMODULE b = win::LoadLibraryA("c:\\windows\\system\\wnaspi32.DLL");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_NE(win::GetProcAddress(a, "SendASPI32Command"), nullptr);
    // The name has to match in full; a longer name that starts with an exported one is not found.
    EXPECT_EQ(win::GetProcAddress(a, "SendASPI32CommandX"), nullptr);
    EXPECT_EQ(win::GetLastError(), win::ERROR_PROC_NOT_FOUND);
    // Two loads are outstanding, so this call only lowers the count. The second FreeLibrary
    // unloads the library, and a third has nothing left to free.
    EXPECT_TRUE(win::FreeLibrary(a));
    EXPECT_EQ(aspi->unloads(), 0);
    EXPECT_TRUE(win::FreeLibrary(b));
    EXPECT_EQ(aspi->unloads(), 1);
    EXPECT_FALSE(win::FreeLibrary(a));
    // Two LoadLibraryA calls but one real load, since the second found the library already there.
    EXPECT_EQ(aspi->loads(), 1);
}

// A request block for the layer, with its own data buffer.
struct Exec {
    win::SRB_ExecSCSICmd srb{};
    std::uint8_t data[64]{};
    // Builds an INQUIRY that asks for 36 bytes and is posted when it ends. The request points at
    // the data array of this same object, so an Exec must not be copied or moved, and has to stay
    // alive until its post routine has run.
    Exec(win::ASPI_POSTPROC post, void* tag) {
        srb.SRB_Cmd = win::SC_EXEC_SCSI_CMD;
        // With SRB_POSTING the layer reports the end of the request by calling SRB_PostProc, which
        // is why a request without a routine is malformed.
        srb.SRB_Flags = win::SRB_DIR_IN | win::SRB_POSTING;
        srb.SRB_BufLen = sizeof data;
        srb.SRB_BufPointer = data;
        srb.SRB_SenseLen = win::SENSE_LEN;
        srb.SRB_CDBLen = 6;
        srb.SRB_PostProc = post;
        srb.SRB_Rsvd2 = tag;  // the layer leaves it alone; the test finds its record by it
        srb.CDBByte[0] = 0x12;
        srb.CDBByte[4] = 36;
    }
};

struct Posted {
    // Atomic because the layer's thread sets it while the test's thread reads it.
    std::atomic<bool> done{false};
    std::thread::id thread;
    win::BYTE status = 0;
};

// The post routine gets nothing but the request's address, so it finds the test's record through
// the tag kept in SRB_Rsvd2.
void recordPost(void* srb) {
    auto* s = static_cast<win::SRB_ExecSCSICmd*>(srb);
    auto* p = static_cast<Posted*>(s->SRB_Rsvd2);
    p->thread = std::this_thread::get_id();
    p->status = s->SRB_Status;
    // Set last: a test that sees done as true can then also read the thread and the status written
    // before it.
    p->done = true;
}

// Reaches the layer as a program would, by loading the library and asking for its two entry
// points, while aspi_ lets a test look at the simulated side directly.
class AspiLayer : public ::testing::Test {
  protected:
    void SetUp() override {
        sim::AspiConfig config;
        // One adapter, number 0, with one device at target 0. These are the numbers a zeroed
        // request names, so Exec does not set them.
        config.adapters.resize(1);
        DeviceConfig d = DeviceConfig::pellix();
        // Counted on the PC's clock, so a request stays outstanding until a test sleeps long
        // enough, aborts it or shuts the layer down.
        d.inquiry.delayMs = 2500;
        config.adapters[0].targets[0] = d;
        aspi_ = pc_.host().attachAspi(config);
        win::HMODULE m = win::LoadLibraryA("WNASPI32");
        send_ =
            reinterpret_cast<win::SENDASPI32COMMAND>(win::GetProcAddress(m, "SendASPI32Command"));
        info_ = reinterpret_cast<win::GETASPI32SUPPORTINFO>(
            win::GetProcAddress(m, "GetASPI32SupportInfo"));
        module_ = m;
    }
    // Gives back the one load made in SetUp while pc_ still exists; members are destroyed after
    // TearDown.
    void TearDown() override { win::FreeLibrary(module_); }

    test::TempPc pc_{"CE", 0x5A04};
    std::shared_ptr<sim::SimAspi> aspi_;
    win::SENDASPI32COMMAND send_ = nullptr;
    win::GETASPI32SUPPORTINFO info_ = nullptr;
    win::HMODULE module_ = nullptr;
};

TEST_F(AspiLayer, PostsFromItsOwnThreadOnceThePcClockHasReachedTheDelay) {
    // The high byte is the layer's status and the low byte the number of adapters, here one.
    EXPECT_EQ(info_(), (win::DWORD{win::SS_COMP} << 8) | 1u);
    Posted posted;
    Exec e(&recordPost, &posted);
    EXPECT_EQ(send_(&e.srb), win::SS_PENDING);
    // 2000 of the 2500 ms have passed, so nothing may be posted yet. The next 500 reach the delay
    // exactly, and that already counts as due.
    win::Sleep(2000);
    EXPECT_FALSE(posted.done);
    win::Sleep(500);
    ASSERT_TRUE(posted.done);  // Sleep returns after the post routines that fell due
    // The routine runs on the layer's thread, so whatever it shares with the caller needs the care
    // that Posted takes.
    EXPECT_NE(posted.thread, std::this_thread::get_id());
    EXPECT_EQ(posted.status, win::SS_COMP);
    EXPECT_EQ(std::memcmp(e.data + 8, "Vornate Pellix", 14), 0);
}

TEST_F(AspiLayer, AbortsWhatItStillHasAndReportsAnyOtherAbort) {
    Posted posted;
    Exec e(&recordPost, &posted);
    // Nothing moves the clock on before the abort, so the layer still has this request when it is
    // asked to drop it.
    send_(&e.srb);
    win::SRB_Abort abort{};
    abort.SRB_Cmd = win::SC_ABORT_SRB;
    abort.SRB_ToAbort = &e.srb;
    // The abort answers at once with its own status. The aborted request is reported separately,
    // through its post routine, with SS_ABORTED.
    EXPECT_EQ(send_(&abort), win::SS_COMP);
    // Makes sure the post routine has run before the record is checked.
    aspi_->deliverAll();
    ASSERT_TRUE(posted.done);
    EXPECT_EQ(posted.status, win::SS_ABORTED);
    EXPECT_EQ(aspi_->badAborts(), 0);

    Exec never(&recordPost, &posted);  // never sent
    abort.SRB_ToAbort = &never.srb;
    // The layer has no such request, so the abort fails and is counted. The earlier, proper abort
    // left that count at 0.
    EXPECT_EQ(send_(&abort), win::SS_ABORT_FAIL);
    EXPECT_EQ(aspi_->badAborts(), 1);
}

TEST_F(AspiLayer, RefusesMalformedRequestsAtOnceAndEndsOutstandingOnesWhenThePcGoes) {
    Posted posted;
    Exec badAdapter(&recordPost, &posted);
    // The fixture has adapter 0 alone, so number 3 does not exist.
    badAdapter.srb.SRB_HaId = 3;
    EXPECT_EQ(send_(&badAdapter.srb), win::SS_INVALID_HA);
    // The request asks for posting but names no routine, so there would be no way to report its
    // end.
    Exec noPost(nullptr, &posted);
    EXPECT_EQ(send_(&noPost.srb), win::SS_INVALID_SRB);
    // Neither refused request reached the log, and their status came back from the call itself,
    // not through a post.
    EXPECT_TRUE(aspi_->requests().empty());

    Exec e(&recordPost, &posted);
    send_(&e.srb);
    EXPECT_EQ(aspi_->outstanding(), 1);
    // Ends the outstanding request as aborted, and its post routine has run by the time the call
    // returns, so a program waiting for it is not left hanging.
    aspi_->shutdown();
    ASSERT_TRUE(posted.done);
    EXPECT_EQ(posted.status, win::SS_ABORTED);
    Exec after(&recordPost, &posted);
    // Once shut down, the layer answers a well-formed request with SS_NO_ASPI and does not leave
    // it pending.
    EXPECT_EQ(send_(&after.srb), win::SS_NO_ASPI);
}

TEST(NamedMutexes, ExistWhileAHandleIsOpen) {
    test::TempPc pc;
    EXPECT_EQ(win::OpenMutexA(0, win::FALSE, "VornateSecurePellix"), nullptr);
    EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
    win::HANDLE first = win::CreateMutexA(nullptr, win::TRUE, "VornateSecurePellix");
    ASSERT_NE(first, nullptr);
    // A valid handle comes back whether or not the mutex was there before; the last error tells
    // the two cases apart. Here it is new, while the second creation below gets
    // ERROR_ALREADY_EXISTS.
    EXPECT_EQ(win::GetLastError(), win::ERROR_SUCCESS);
    win::HANDLE opened = win::OpenMutexA(0, win::FALSE, "VornateSecurePellix");
    EXPECT_NE(opened, nullptr);
    win::HANDLE second = win::CreateMutexA(nullptr, win::TRUE, "VornateSecurePellix");
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(win::GetLastError(), win::ERROR_ALREADY_EXISTS);
    // The name lasts until the last of the three handles is closed, the opened one included.
    for (win::HANDLE h : {first, opened, second}) win::CloseHandle(h);
    EXPECT_EQ(win::OpenMutexA(0, win::FALSE, "VornateSecurePellix"), nullptr);
}

// Programs started on one PC description see each other's mutex, and the mutex goes with the
// process that held it.
TEST(NamedMutexes, AreSharedByTheProcessesOfOnePcDescription) {
    PELLIX_POSIX_HOST_ONLY();
    test::TempFolder folder("pellix-mutex");
    const fs::path& dir = folder.path();
    // The description file is what the processes have in common; each one builds its own host from
    // it.
    test::writeHostFile(dir / "pc.json", R"({"windows": "5.1", "drives": {"C": {"folder": "c"}}})");
    // 0 when the named mutex exists, 1 when it does not; with hold, creates it and never lets go.
    auto child = [&](bool hold) {
        // Runs the body in a child process and hands back its exit code, so a child can report
        // whether it saw the mutex.
        return test::exitCodeOfChild([&] {
            installHost(SimHost::fromFile(dir / "pc.json"));
            if (hold) {
                win::CreateMutexA(nullptr, win::TRUE, "VornateSecurePellix");
                // _Exit runs no destructors or exit handlers, so the handle is still open when the
                // process ends.
                std::_Exit(0);
            }
            std::_Exit(win::OpenMutexA(0, win::FALSE, "VornateSecurePellix") ? 0 : 1);
        });
    };
    installHost(SimHost::fromFile(dir / "pc.json"));
    // Checks the starting state, so that the later 0 can be put down to the parent's mutex.
    EXPECT_EQ(child(false), 1);
    win::HANDLE h = win::CreateMutexA(nullptr, win::TRUE, "VornateSecurePellix");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(child(false), 0);
    win::CloseHandle(h);
    EXPECT_EQ(child(false), 1);
    EXPECT_EQ(child(true), 0);  // held by a process that ended without closing it
    EXPECT_EQ(child(false), 1);
    EXPECT_EQ(win::OpenMutexA(0, win::FALSE, "VornateSecurePellix"), nullptr);
    // Takes the host out of use before the temporary folder it works on is deleted.
    takeHost();
}

TEST(PcClock, SleepMovesItOnWithoutWaiting) {
    test::TempPc pc;
    auto before = std::chrono::steady_clock::now();
    win::Sleep(600000);
    // 600000 ms is ten minutes on the PC's clock, which started at 0. The limit of 60 real seconds
    // is generous so that a slow machine does not fail the test.
    EXPECT_EQ(pc.host().devices().clock().now(), 600000u);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(60));
}

class DeviceDescription : public ::testing::Test {
  protected:
    void TearDown() override { takeHost(); }
    test::TempFolder folder_{"pellix-devjson"};
    fs::path dir_ = folder_.path();
};

TEST_F(DeviceDescription, ReadsDrivesPortDriverAndAspi) {
    auto h = SimHost::fromJson(R"({
        "drives": {"E": {"folder": "e", "device": {
            "product": "Pellix Mini", "usbProductId": "0x8889", "serial": "A1\u0000B", "version": "2.0.200",
            "refuseOpens": 2, "refusal": "accessDenied", "answersVendorCommand": false,
            "inquiry": {"fails": true, "delayMs": 30},
            "vendorCommand": {"noData": true, "aspiStatus": "0x04", "accessDenied": true}}},
                   "F": {"folder": "f", "device": null},
                   "G": {"folder": "g", "device": {"kind": "disk"}}},
        "portDriver": {"refuseOpens": 1, "drive": {"serial": "0123456789AB", "letter": "E"}},
        "aspi": {"hostAdapterStatus": 0, "supportStatus": 4, "ignoresAbort": true,
                 "missingEntryPoints": ["SendASPI32Command"],
                 "adapters": [{"targets": {"0": {"letter": "H", "serial": "XYZ"}}}, {}]}
    })",
                               dir_);
    auto e = h->devices().driveDevice('E')->config();
    EXPECT_EQ(e.product, "Pellix Mini");
    EXPECT_EQ(e.usbProductId, 0x8889);
    // The length of 4 keeps the zero byte and the B after it; the serial number must not be cut at
    // the zero.
    EXPECT_EQ(e.serial, std::string("A1\0B", 4));
    EXPECT_EQ(e.version, (std::array<std::uint8_t, 3>{2, 0, 200}));
    EXPECT_EQ(e.refuseOpens, 2);
    EXPECT_EQ(e.refusal, win::ERROR_ACCESS_DENIED);
    // Rights are denied per command: the vendor command has the flag, and the INQUIRY must not
    // pick it up.
    EXPECT_FALSE(e.inquiry.accessDenied);
    EXPECT_TRUE(e.vendorCommand.accessDenied);
    EXPECT_FALSE(e.answersVendorCommand);
    EXPECT_TRUE(e.inquiry.fails);
    EXPECT_EQ(e.inquiry.delayMs, 30u);
    EXPECT_TRUE(e.vendorCommand.noData);
    EXPECT_EQ(e.vendorCommand.aspiStatus, 4);
    // A null device means a letter with nothing behind it, which is different from leaving the
    // member out.
    EXPECT_EQ(h->devices().driveDevice('F'), nullptr);
    EXPECT_FALSE(h->devices().driveDevice('G')->config().answersVendorCommand);
    // G: names no refusal, so this is the default error for a refused open.
    EXPECT_EQ(h->devices().driveDevice('G')->config().refusal, win::ERROR_SHARING_VIOLATION);

    auto driver = h->devices().portDriver();
    ASSERT_NE(driver, nullptr);
    ASSERT_NE(driver->drive(), nullptr);
    // The letter given for the port driver's drive ends up in the registry, under the key made
    // from that drive's own identification.
    EXPECT_EQ(h->registryString(win::HKEY_LOCAL_MACHINE,
                                sim::portDriverEnumKey(driver->drive()->config()),
                                "CurrentDriveLetterAssignment"),
              "E");
    auto aspi = h->devices().aspi();
    ASSERT_NE(aspi, nullptr);
    // The second adapter is described by an empty object and has no targets, but it still counts.
    EXPECT_EQ(aspi->adapterCount(), 2);
    // The status of 4 goes in the high byte and the two adapters in the low byte.
    EXPECT_EQ(aspi->supportInfo(), 0x0402u);
    EXPECT_EQ(
        h->registryString(win::HKEY_LOCAL_MACHINE, sim::aspiEnumKey(aspi->device(0, 0)->config()),
                          "CurrentDriveLetterAssignment"),
        "H");
}

TEST_F(DeviceDescription, RefusesWhatItCannotMeanWithAPlainMessage) {
    // Pairs a description having one mistake with a piece of the message it must cause. Among the
    // limits: "1.10" has two parts, 256 does not fit a byte, 70000 does not fit 16 bits, and the
    // long serial number has 13 characters.
    struct Case {
        const char* json;
        const char* message;
    } cases[] = {
        {R"({"drives": {"E": {"device": {"serail": "x"}}}})", "unknown member \"serail\""},
        {R"({"drives": {"E": {"device": {"version": "1.10"}}}})", "is not three numbers"},
        {R"({"drives": {"E": {"device": {"version": "1.256.0"}}}})", "is not three numbers"},
        {R"({"drives": {"E": {"device": {"usbVendorId": "0x1G"}}}})", "is not a number"},
        {R"({"drives": {"E": {"device": {"usbVendorId": 70000}}}})", "out of range"},
        {R"({"drives": {"E": {"device": {"serial": "0123456789ABC"}}}})", "longer than 12"},
        {R"({"drives": {"E": {"device": {"kind": "floppy"}}}})", "kind must be"},
        {R"({"drives": {"E": {"device": {"refusal": "noRights"}}}})", "refusal must be"},
        {R"({"drives": {"E": {"device": {"refusal": 5}}}})", "refusal must be"},
        {R"({"portDriver": {"drive": {"inquiry": {"late": true}}}})", "unknown member \"late\""},
        {R"({"aspi": {"adapters": [{"targets": {"16": {}}}]}})", "unknown member \"16\""},
        {R"({"aspi": {"adapters": {}}})", "must be a list"},
    };
    for (auto& c : cases) {
        try {
            SimHost::fromJson(c.json, dir_);
            ADD_FAILURE() << "accepted " << c.json;
        } catch (const std::runtime_error& e) {
            // Looks for a fragment, so the rest of the message can be reworded without touching
            // the test.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << c.json << " -> " << e.what();
        }
    }
}

}  // namespace
}  // namespace pellix
