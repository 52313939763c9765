// SPDX-License-Identifier: GPL-3.0-or-later
// Drive letters opened as devices on this machine: which node is opened, how a pass-through
// request becomes an SG_IO request and how the answer comes back. The kernel is stood in for by
// the host's replaceable open and ioctl calls; the sysfs tree is a small copy of the real one.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <scsi/sg.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include "src/startup/appstate.h"
#include "src/discovery/device_info.h"
#include "src/discovery/passthrough.h"
#include "src/platform/posix/posix_host.h"
#include "tests/support/temp_pc.h"
#include "src/platform/windows_calls.h"
#include "src/platform/win_devices.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;
using test::writeHostFile;
using Bytes = std::vector<unsigned char>;

// What the fake kernel saw of one SG_IO request, copied while the request was live.
struct SgRequest {
    int fd;
    unsigned long code;
    sg_io_hdr_t hdr;
    Bytes cdb;
    Bytes dataOut;
};

Bytes pellixInquiry() {
    Bytes b(36, 0);
    b[0] = 0x00;  // direct-access device
    b[4] = 31;
    std::memcpy(&b[8], "Vornate Pellix 4G   1.00", 24);
    return b;
}

Bytes pellixInfoBlock() {
    Bytes b(528, 0);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(i * 7 + 1);
    b[8] = 0x7A, b[9] = 0x0D, b[10] = 0x88, b[11] = 0x88;
    return b;
}

// A removable disk on a fake machine, laid out as the kernel lays out sysfs: the block entries
// are links into the device tree, below the USB device that carries the ids.
class PosixDevices : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "pellix-dev-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        fs::create_directories(root_ / "class" / "block");
        fs::create_directories(root_ / "media" / "PELLIX");
        fs::create_directories(root_ / "media" / "CARD");
        fs::create_directories(root_ / "media" / "DATA");
        fs::create_directories(root_ / "class" / "scsi_generic");  // sg is loaded
        ASSERT_EQ(::pipe(nullPipe_), 0);
    }
    void TearDown() override {
        takeHost();
        fs::remove_all(root_);
        ::close(nullPipe_[0]);
        ::close(nullPipe_[1]);
    }

    // usbIds empty: a disk with no USB device above it.
    void disk(const std::string& name, const std::string& usbIds, const std::string& sg,
              const std::vector<std::string>& parts, bool removable = true) {
        fs::path usb = root_ / "devices" / ("usb-" + name);
        if (!usbIds.empty()) {
            writeHostFile(usb / "idVendor", usbIds.substr(0, 4) + "\n");
            writeHostFile(usb / "idProduct", usbIds.substr(5) + "\n");
        }
        fs::path scsi = usb / "1-1:1.0" / "host6" / "target6:0:0" / "6:0:0:0";
        fs::path block = scsi / "block" / name;
        writeHostFile(block / "removable", removable ? "1\n" : "0\n");
        if (!sg.empty()) fs::create_directories(scsi / "scsi_generic" / sg);
        fs::create_directory_symlink(scsi, block / "device");
        fs::create_directory_symlink(block, root_ / "class" / "block" / name);
        for (auto& p : parts) {
            writeHostFile(block / p / "partition", "1\n");
            fs::create_directory_symlink(block / p, root_ / "class" / "block" / p);
        }
    }
    void mounts(const std::string& table) { writeHostFile(root_ / "mounts", table); }
    std::string media(const std::string& name) { return (root_ / "media" / name).string(); }
    std::string node(const std::string& name) { return (root_ / "dev" / name).string(); }

    PosixHost::Options options() {
        PosixHost::Options o;
        o.privateFolder = (root_ / "home" / "C").string();
        o.mountTable = (root_ / "mounts").string();
        o.sysBlock = (root_ / "class" / "block").string();
        o.devFolder = (root_ / "dev").string();
        o.openNode = [this](const std::string& path, int flags) {
            opens_.push_back({path, flags});
            bool writing = (flags & O_ACCMODE) != O_RDONLY;
            if (int e = refuse_.count(path) ? refuse_[path] : 0;
                e && (writing || !refuseWriteOnly_.count(path))) {
                errno = e;
                return -1;
            }
            int fd = ::dup(nullPipe_[0]);
            openFds_.insert(fd);
            return fd;
        };
        o.ioctl = [this](int fd, unsigned long code, void* arg) {
            auto& io = *static_cast<sg_io_hdr_t*>(arg);
            SgRequest r{fd, code, io, Bytes(io.cmdp, io.cmdp + io.cmd_len), {}};
            if (io.dxfer_direction == SG_DXFER_TO_DEV) {
                auto* d = static_cast<unsigned char*>(io.dxferp);
                r.dataOut.assign(d, d + io.dxfer_len);
            }
            requests_.push_back(r);
            return answer_ ? answer_(io) : 0;
        };
        o.notice = [this](const std::string& text) { notices_.push_back(text); };
        o.rawIo = [this] { return rawIo_; };
        o.sysScsiGeneric = (root_ / "class" / "scsi_generic").string();
        return o;
    }
    PosixHost& install() {
        return static_cast<PosixHost&>(*installHost(std::make_unique<PosixHost>(options())));
    }

    // A Pellix drive: INQUIRY and the vendor command answered in full.
    void answerAsPellix() {
        answer_ = [](sg_io_hdr_t& io) {
            Bytes reply = io.cmdp[0] == 0x12 ? pellixInquiry() : pellixInfoBlock();
            std::size_t n = std::min<std::size_t>(reply.size(), io.dxfer_len);
            std::memcpy(io.dxferp, reply.data(), n);
            io.resid = static_cast<int>(io.dxfer_len - n);
            return 0;
        };
    }
    bool stillOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

    struct OpenCall {
        std::string path;
        int flags;
    };
    fs::path root_;
    int nullPipe_[2] = {-1, -1};
    std::vector<OpenCall> opens_;
    std::set<int> openFds_;
    std::map<std::string, int> refuse_;      // path -> errno of open
    std::set<std::string> refuseWriteOnly_;  // of those, the ones that open for reading
    std::vector<SgRequest> requests_;
    std::function<int(sg_io_hdr_t&)> answer_;
    std::vector<std::string> notices_;
    bool rawIo_ = false;  // the process has CAP_SYS_RAWIO
};

TEST_F(PosixDevices, TheNodesOfADriveLeadToItsDiskBestFirst) {
    disk("sdb", "0d7a:8888", "sg2", {"sdb1"});
    disk("sdc", "", "", {});  // a whole disk mounted, no sg node
    disk("sdd", "", "sg3", {});
    mounts("/dev/sdb1 " + media("PELLIX") + " vfat rw 0 0\n" + "/dev/sdc " + media("CARD") +
           " vfat rw 0 0\n" + "/dev/sdd " + root_.string() + "/media/x vfat rw 0 0\n");
    PosixHost& h = install();
    // Mount points sort: CARD (D:), PELLIX (E:), x (F:).
    EXPECT_EQ(h.deviceNodes('E'),
              (std::vector<std::string>{node("sg2"), node("sdb"), node("sdb1")}));
    EXPECT_EQ(h.deviceNodes('D'), std::vector<std::string>{node("sdc")});
    EXPECT_EQ(h.deviceNodes('F'), (std::vector<std::string>{node("sg3"), node("sdd")}));
    for (char letter : {'C', 'Z', 'G', 'A'}) EXPECT_TRUE(h.deviceNodes(letter).empty()) << letter;
}

TEST_F(PosixDevices, NamesWithoutARemovableMediumAreNoDevice) {
    disk("sdb", "0d7a:8888", "sg2", {"sdb1"});
    mounts("/dev/sdb1 " + media("PELLIX") + " vfat rw 0 0\n");
    PosixHost& h = install();
    for (const char* name : {"C:", "Z:", "E:", "TVQMXPRT", "D", "D:\\", "", "1:"}) {
        win::DWORD error = 0;
        EXPECT_EQ(h.openDevice(name, win::GENERIC_READ | win::GENERIC_WRITE, 3, 0, error), nullptr)
            << name;
        EXPECT_EQ(error, win::ERROR_FILE_NOT_FOUND) << name;
    }
    EXPECT_TRUE(opens_.empty());
    win::DWORD error = 0;
    EXPECT_NE(h.openDevice("d:", win::GENERIC_READ, 0, 0, error), nullptr);
}

// The sg node opened for writing carries the vendor command; a node the user may only read is
// the next best, then the disk and the partition.
TEST_F(PosixDevices, OpensTheBestNodeTheUserMayUse) {
    disk("sdb", "0d7a:8888", "sg2", {"sdb1"});
    mounts("/dev/sdb1 " + media("PELLIX") + " vfat rw 0 0\n");
    const int rw = O_RDWR | O_NONBLOCK | O_CLOEXEC, ro = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    struct Case {
        const char* name;
        std::map<std::string, int> refuse;
        std::set<std::string> writeOnly;
        win::DWORD access;
        std::vector<std::pair<std::string, int>> opens;  // the last one succeeds
    } cases[] = {
        {"sg for writing", {}, {}, win::GENERIC_READ | win::GENERIC_WRITE, {{"sg2", rw}}},
        {"sg read-only",
         {{"sg2", EACCES}},
         {"sg2"},
         win::GENERIC_READ | win::GENERIC_WRITE,
         {{"sg2", rw}, {"sg2", ro}}},
        {"reading asked only", {}, {}, win::GENERIC_READ, {{"sg2", ro}}},
        {"no sg node, the disk",
         {{"sg2", ENOENT}},
         {},
         win::GENERIC_READ | win::GENERIC_WRITE,
         {{"sg2", rw}, {"sdb", rw}}},
        {"a write-protected disk",
         {{"sg2", ENXIO}, {"sdb", EROFS}},
         {"sdb"},
         win::GENERIC_READ | win::GENERIC_WRITE,
         {{"sg2", rw}, {"sdb", rw}, {"sdb", ro}}},
        {"only the partition",
         {{"sg2", EACCES}, {"sdb", EPERM}},
         {},
         win::GENERIC_READ | win::GENERIC_WRITE,
         {{"sg2", rw}, {"sg2", ro}, {"sdb", rw}, {"sdb", ro}, {"sdb1", rw}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        opens_.clear();
        refuse_.clear();
        for (auto& [n, e] : c.refuse) refuse_[node(n)] = e;
        refuseWriteOnly_.clear();
        for (auto& n : c.writeOnly) refuseWriteOnly_.insert(node(n));
        PosixHost& h = install();
        win::DWORD error = 99;
        auto device = h.openDevice("D:", c.access, 3, 0, error);
        EXPECT_NE(device, nullptr);
        EXPECT_EQ(error, win::ERROR_SUCCESS);
        ASSERT_EQ(opens_.size(), c.opens.size());
        for (std::size_t i = 0; i < c.opens.size(); ++i) {
            EXPECT_EQ(opens_[i].path, node(c.opens[i].first)) << i;
            EXPECT_EQ(opens_[i].flags, c.opens[i].second) << i;
        }
    }
    EXPECT_TRUE(notices_.empty());
}

TEST_F(PosixDevices, LackOfRightsIsToldOnceAndTheDriveDoesNotAnswer) {
    disk("sdb", "0d7a:8888", "sg2", {"sdb1"});
    disk("sdc", "0781:5567", "sg3", {"sdc1"});  // another maker's stick: the rule is not for it
    mounts("/dev/sdb1 " + media("PELLIX") + " vfat rw 0 0\n/dev/sdc1 " + media("CARD") +
           " vfat rw 0 0\n");
    for (auto n : {"sg2", "sdb", "sdb1", "sg3", "sdc", "sdc1"}) refuse_[node(n)] = EACCES;
    PosixHost& h = install();
    for (int scan = 0; scan < 3; ++scan) {
        for (const char* name : {"D:", "E:"}) {
            win::DWORD error = 0;
            EXPECT_EQ(h.openDevice(name, win::GENERIC_READ | win::GENERIC_WRITE, 3, 0, error),
                      nullptr);
            EXPECT_EQ(error, win::ERROR_ACCESS_DENIED);
        }
    }
    ASSERT_EQ(notices_.size(), 1u);
    // The note is all the user is told: the program's own box, which speaks of Windows' rights,
    // is not for this host.
    EXPECT_TRUE(h.tellsAboutDeviceRights());
    EXPECT_EQ(notices_[0], PosixHost::rightsNotice(node("sg2"), 'E'));
    EXPECT_EQ(notices_[0],
              "pellixlock: no rights to talk to " + node("sg2") +
                  ", the device of drive E:; to let PellixLock find a Pellix drive without root, "
                  "install 70-pellixlock.rules in /usr/lib/udev/rules.d (the pellixlock package "
                  "and cmake --install with prefix /usr do this), then unplug the drive and plug "
                  "it in again.");
}

// The kernel would refuse the vendor command on a node opened read-only, so the host does not
// send it there; that is the same lack of rights, and the user hears of it the same way.
TEST_F(PosixDevices, ACommandRefusedForLackOfRightsIsToldOnce) {
    disk("sdb", "", "sg2", {"sdb1"});  // no USB ids to read: it may be a Pellix drive
    mounts("/dev/sdb1 " + media("PELLIX") + " vfat rw 0 0\n");
    refuse_[node("sg2")] = EACCES;
    refuseWriteOnly_.insert(node("sg2"));
    answer_ = [](sg_io_hdr_t&) {
        errno = EPERM;
        return -1;
    };
    PosixHost& h = install();
    for (int scan = 0; scan < 2; ++scan) {
        win::DWORD error = 0;
        auto device = h.openDevice("D:", win::GENERIC_READ | win::GENERIC_WRITE, 3, 0, error);
        ASSERT_NE(device, nullptr);
        std::uint8_t block[608] = {};
        win::SCSI_PASS_THROUGH spt{};
        spt.Length = sizeof spt;
        spt.CdbLength = 12;
        spt.DataIn = win::SCSI_IOCTL_DATA_IN;
        spt.DataTransferLength = 528;
        spt.DataBufferOffset = 80;
        spt.TimeOutValue = 2;
        spt.Cdb[0] = 0x06;
        std::memcpy(block, &spt, sizeof spt);
        win::DWORD returned = 7;
        EXPECT_EQ(device->control(win::IOCTL_SCSI_PASS_THROUGH, block, 44, block, 608, returned),
                  win::ERROR_ACCESS_DENIED);
        EXPECT_EQ(returned, 0u);
    }
    ASSERT_EQ(notices_.size(), 1u);
    EXPECT_EQ(notices_[0], PosixHost::rightsNotice(node("sg2"), 'D'));
}

// The whole road: discovery's two requests through the Windows calls into SG_IO, byte for byte,
// and the replies back into the reply buffer.
TEST_F(PosixDevices, DiscoveryFindsAPellixDriveThroughScsiGeneric) {
    disk("sdb", "0d7a:8888", "sg2", {"sdb1"});
    mounts("/dev/sdb1 " + media("PELLIX") + " vfat rw 0 0\n");
    answerAsPellix();
    install();
    resetAppState();
    std::vector<std::uint8_t> reply(kReplyBufferSize, 0);
    replyBuffer = reply.data();

    EXPECT_EQ(discoverByPassThrough(), 'D');
    EXPECT_EQ(std::memcmp(reply.data(), pellixInfoBlock().data(), 528), 0);
    replyBuffer = nullptr;

    struct Expected {
        unsigned dxferLen;
        Bytes cdb;
    } expected[] = {
        {36, {0x12, 0x00, 0x00, 0x00, 0x24, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {528, {0x06, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}},
    };
    ASSERT_EQ(requests_.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const sg_io_hdr_t& io = requests_[i].hdr;
        EXPECT_EQ(requests_[i].code, static_cast<unsigned long>(SG_IO));
        EXPECT_EQ(io.interface_id, 'S');
        EXPECT_EQ(io.dxfer_direction, SG_DXFER_FROM_DEV);
        EXPECT_EQ(io.cmd_len, 12);
        EXPECT_EQ(requests_[i].cdb, expected[i].cdb);
        EXPECT_EQ(io.dxfer_len, expected[i].dxferLen);
        EXPECT_NE(io.dxferp, nullptr);
        EXPECT_EQ(io.mx_sb_len, 24);
        EXPECT_NE(io.sbp, nullptr);
        EXPECT_EQ(io.timeout, 2000u);
        EXPECT_EQ(io.iovec_count, 0);
        EXPECT_EQ(io.flags, 0u);
    }
    // One handle for both requests, closed when the scan is over.
    EXPECT_EQ(requests_[0].fd, requests_[1].fd);
    EXPECT_FALSE(stillOpen(requests_[0].fd));
    ASSERT_EQ(opens_.size(), 1u);
    EXPECT_EQ(opens_[0].path, node("sg2"));
}

TEST_F(PosixDevices, DiscoverySkipsADriveTheUserMayNotOpen) {
    disk("sdb", "0d7a:8888", "sg2", {"sdb1"});
    mounts("/dev/sdb1 " + media("PELLIX") + " vfat rw 0 0\n");
    for (auto n : {"sg2", "sdb", "sdb1"}) refuse_[node(n)] = EACCES;
    install();
    resetAppState();
    std::vector<std::uint8_t> reply(kReplyBufferSize, 0);
    replyBuffer = reply.data();
    EXPECT_EQ(discoverByPassThrough(), 0);
    EXPECT_EQ(discoverByPassThrough(), 0);
    replyBuffer = nullptr;
    EXPECT_TRUE(requests_.empty());
    EXPECT_EQ(notices_.size(), 1u);
}

// Only the sg node opened for writing carries the vendor command for every user, any node for a
// process with CAP_SYS_RAWIO. Elsewhere the identity is still asked, the vendor command is never
// sent, and the user hears of the node that would carry it, or that sg is not loaded.
TEST_F(PosixDevices, TheVendorCommandGoesOnlyToANodeThatCarriesIt) {
    struct Case {
        const char* name;
        bool generic;  // the disk has an sg node
        bool loaded;   // sg is loaded
        bool rawIo;
        std::map<std::string, int> refuse;
        std::set<std::string> writeOnly;
        char found;
        std::string node;                    // where both requests went
        std::vector<unsigned char> opcodes;  // what reached the kernel
        std::string notice;                  // empty: none
    } cases[] = {
        {"sg for writing", true, true, false, {}, {}, 'D', "sg2", {0x12, 0x06}, ""},
        {"sg read-only",
         true,
         true,
         false,
         {{"sg2", EACCES}},
         {"sg2"},
         0,
         "sg2",
         {0x12},
         PosixHost::rightsNotice(node("sg2"), 'D')},
        {"the disk the user's, not sg",
         true,
         true,
         false,
         {{"sg2", EACCES}},
         {},
         0,
         "sdb",
         {0x12},
         PosixHost::rightsNotice(node("sg2"), 'D')},
        {"sg not loaded",
         false,
         false,
         false,
         {},
         {},
         0,
         "sdb",
         {0x12},
         PosixHost::noGenericNotice('D')},
        {"sg not loaded, nothing open to the user",
         false,
         false,
         false,
         {{"sdb", EACCES}, {"sdb1", EACCES}},
         {},
         0,
         "",
         {},
         PosixHost::noGenericNotice('D')},
        {"sg not loaded, CAP_SYS_RAWIO", false, false, true, {}, {}, 'D', "sdb", {0x12, 0x06}, ""},
        {"sg read-only, CAP_SYS_RAWIO",
         true,
         true,
         true,
         {{"sg2", EACCES}},
         {"sg2"},
         'D',
         "sg2",
         {0x12, 0x06},
         ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root_ / "devices");
        fs::remove_all(root_ / "class" / "block");
        fs::create_directories(root_ / "class" / "block");
        disk("sdb", "0d7a:8888", c.generic ? "sg2" : "", {"sdb1"});
        fs::remove_all(root_ / "class" / "scsi_generic");
        if (c.loaded) fs::create_directories(root_ / "class" / "scsi_generic");
        mounts("/dev/sdb1 " + media("PELLIX") + " vfat rw 0 0\n");
        refuse_.clear();
        for (auto& [n, e] : c.refuse) refuse_[node(n)] = e;
        refuseWriteOnly_.clear();
        for (auto& n : c.writeOnly) refuseWriteOnly_.insert(node(n));
        rawIo_ = c.rawIo;
        requests_.clear();
        notices_.clear();
        answerAsPellix();
        install();
        resetAppState();
        std::vector<std::uint8_t> reply(kReplyBufferSize, 0);
        replyBuffer = reply.data();
        EXPECT_EQ(discoverByPassThrough(), c.found);
        EXPECT_EQ(discoverByPassThrough(), c.found);  // told once for both scans
        replyBuffer = nullptr;
        std::vector<unsigned char> opcodes;
        for (auto& r : requests_) opcodes.push_back(r.cdb[0]);
        opcodes.resize(std::min(opcodes.size(), c.opcodes.size()));
        EXPECT_EQ(opcodes, c.opcodes);
        if (!c.node.empty()) {
            ASSERT_FALSE(opens_.empty());
            EXPECT_EQ(opens_.back().path, node(c.node));
        }
        if (c.notice.empty())
            EXPECT_TRUE(notices_.empty());
        else
            EXPECT_EQ(notices_, std::vector<std::string>{c.notice});
    }
}

// Windows asks every drive letter, and gives every USB drive one: a USB disk that clears the
// removable bit is a fixed drive that is asked too. A fixed disk on another bus is the machine's
// own and gets no letter; a removable one (a card reader) does.
TEST_F(PosixDevices, EveryUsbDiskIsAskedOtherBusesAreNot) {
    disk("sdb", "0d7a:8888", "sg2", {"sdb1"}, false);
    disk("sdc", "", "sg3", {"sdc1"}, false);
    disk("mmcblk0", "", "", {}, true);
    mounts("/dev/sdb1 " + media("PELLIX") + " vfat rw 0 0\n/dev/sdc1 " + media("DATA") +
           " ext4 rw 0 0\n/dev/mmcblk0 " + media("CARD") + " vfat rw 0 0\n");
    answerAsPellix();
    PosixHost& h = install();
    EXPECT_EQ(h.logicalDrives(), (1u << 2) | (1u << 3) | (1u << 4) | (1u << 25));
    EXPECT_EQ(h.hostPath("D:\\").value_or(""), media("CARD"));
    EXPECT_EQ(h.hostPath("E:\\").value_or(""), media("PELLIX"));
    EXPECT_EQ(h.driveKind('D'), DriveKind::Removable);
    EXPECT_EQ(h.driveKind('E'), DriveKind::Fixed);
    resetAppState();
    std::vector<std::uint8_t> reply(kReplyBufferSize, 0);
    replyBuffer = reply.data();
    EXPECT_EQ(discoverByPassThrough(), 'E');
    replyBuffer = nullptr;
    for (auto& o : opens_) EXPECT_EQ(o.path.find("sg3"), std::string::npos) << o.path;
}

// The pass-through block as discovery lays it out: header, sense area at 48, data at 80.
class PassThroughBlock : public PosixDevices {
  protected:
    void SetUp() override {
        PosixDevices::SetUp();
        disk("sdb", "0d7a:8888", "sg2", {"sdb1"});
        mounts("/dev/sdb1 " + media("PELLIX") + " vfat rw 0 0\n");
        win::DWORD error = 0;
        device_ = install().openDevice("D:", win::GENERIC_READ | win::GENERIC_WRITE, 3, 0, error);
        ASSERT_NE(device_, nullptr);
        std::memset(block_, 0, sizeof block_);
        spt_.Length = sizeof spt_;
        spt_.TargetId = 1;
        spt_.CdbLength = 12;
        spt_.SenseInfoLength = 24;
        spt_.DataIn = win::SCSI_IOCTL_DATA_IN;
        spt_.DataTransferLength = 36;
        spt_.TimeOutValue = 2;
        spt_.DataBufferOffset = 80;
        spt_.SenseInfoOffset = 48;
        spt_.Cdb[0] = 0x12;
        spt_.Cdb[4] = 0x24;
    }
    void TearDown() override {
        device_.reset();
        PosixDevices::TearDown();
    }
    win::DWORD send(win::DWORD inSize = 44, win::DWORD outSize = 116) {
        std::memcpy(block_, &spt_, sizeof spt_);
        returned_ = 12345;
        return device_->control(win::IOCTL_SCSI_PASS_THROUGH, block_, inSize, block_, outSize,
                                returned_);
    }
    win::SCSI_PASS_THROUGH header() const {
        win::SCSI_PASS_THROUGH h;
        std::memcpy(&h, block_, sizeof h);
        return h;
    }

    std::unique_ptr<HostDevice> device_;
    win::SCSI_PASS_THROUGH spt_{};
    std::uint8_t block_[608];
    win::DWORD returned_ = 0;
};

// A short answer with sense data: the status, the sense bytes and the count moved come back, and
// the data area beyond what was moved keeps what the caller put there.
TEST_F(PassThroughBlock, TheReplyComesBackIntoTheBlock) {
    const unsigned char sense[18] = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24};
    answer_ = [&](sg_io_hdr_t& io) {
        std::memset(io.dxferp, 0xAB, 20);
        io.resid = 16;
        io.status = 0x02;
        io.masked_status = 0x01;
        io.driver_status = 0x08;  // sense data came with the status
        std::memcpy(io.sbp, sense, sizeof sense);
        io.sb_len_wr = sizeof sense;
        return 0;
    };
    std::memset(block_ + 80, 0x11, 36);
    std::memcpy(block_, &spt_, sizeof spt_);
    std::uint8_t before[608];
    std::memcpy(before, block_, sizeof before);
    returned_ = 0;
    ASSERT_EQ(device_->control(win::IOCTL_SCSI_PASS_THROUGH, block_, 44, block_, 116, returned_),
              win::ERROR_SUCCESS);
    win::SCSI_PASS_THROUGH h = header();
    EXPECT_EQ(h.ScsiStatus, 0x02);
    EXPECT_EQ(h.SenseInfoLength, sizeof sense);
    EXPECT_EQ(h.DataTransferLength, 20u);
    EXPECT_EQ(returned_, 100u);
    EXPECT_EQ(std::memcmp(block_ + 48, sense, sizeof sense), 0);
    EXPECT_EQ(std::memcmp(block_ + 48 + sizeof sense, before + 48 + sizeof sense, 6), 0);
    EXPECT_EQ(Bytes(block_ + 80, block_ + 100), Bytes(20, 0xAB));
    EXPECT_EQ(Bytes(block_ + 100, block_ + 116), Bytes(16, 0x11));
    EXPECT_EQ(std::memcmp(block_ + 116, before + 116, 608 - 116), 0);
    // Everything else in the header is the caller's.
    h.ScsiStatus = spt_.ScsiStatus;
    h.SenseInfoLength = spt_.SenseInfoLength;
    h.DataTransferLength = spt_.DataTransferLength;
    EXPECT_EQ(std::memcmp(&h, &spt_, sizeof h), 0);
}

// A resid the driver got wrong cannot make the host copy more than the data area holds.
TEST_F(PassThroughBlock, AnImpossibleResidueMovesNothingOrEverything) {
    for (int resid : {-5, 37, 1 << 30}) {
        answer_ = [resid](sg_io_hdr_t& io) {
            std::memset(io.dxferp, 0xCD, io.dxfer_len);
            io.resid = resid;
            return 0;
        };
        ASSERT_EQ(send(), win::ERROR_SUCCESS) << resid;
        EXPECT_EQ(header().DataTransferLength, resid < 0 ? 36u : 0u) << resid;
    }
}

// Windows fails the call when the transport does, and reports the device's own status otherwise;
// a failed call leaves the block as it was.
TEST_F(PassThroughBlock, FailuresOfTheCallAndOfTheTransport) {
    struct Case {
        const char* name;
        int result;  // errno when the ioctl fails
        unsigned short hostStatus, driverStatus;
        win::DWORD expected;
    } cases[] = {
        {"I/O error", EIO, 0, 0, win::ERROR_IO_DEVICE},
        {"no SG_IO on this node", ENOTTY, 0, 0, win::ERROR_INVALID_FUNCTION},
        {"the device went away", ENODEV, 0, 0, win::ERROR_NOT_READY},
        {"out of memory", ENOMEM, 0, 0, win::ERROR_NOT_ENOUGH_MEMORY},
        {"timed out in the host adapter", 0, 0x03, 0, win::ERROR_SEM_TIMEOUT},
        {"timed out in the driver", 0, 0, 0x06, win::ERROR_SEM_TIMEOUT},
        {"no connection", 0, 0x01, 0, win::ERROR_IO_DEVICE},
        {"transport error", 0, 0x07, 0, win::ERROR_IO_DEVICE},
        {"driver error", 0, 0, 0x04, win::ERROR_IO_DEVICE},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer_ = [&c](sg_io_hdr_t& io) {
            std::memset(io.dxferp, 0xEE, io.dxfer_len);
            io.host_status = c.hostStatus;
            io.driver_status = c.driverStatus;
            if (c.result) errno = c.result;
            return c.result ? -1 : 0;
        };
        std::memcpy(block_, &spt_, sizeof spt_);
        std::uint8_t before[608];
        std::memcpy(before, block_, sizeof before);
        EXPECT_EQ(send(), c.expected);
        EXPECT_EQ(returned_, 0u);
        EXPECT_EQ(std::memcmp(block_, before, sizeof before), 0);
    }
    EXPECT_TRUE(notices_.empty());
}

// The kernel writes wherever the request points: a request whose areas leave the caller's
// blocks, or that is malformed, never reaches it.
TEST_F(PassThroughBlock, BadRequestsNeverReachTheKernel) {
    struct Case {
        const char* name;
        void (*change)(win::SCSI_PASS_THROUGH&);
        win::DWORD inSize, outSize;
    } cases[] = {
        {"data beyond the output", [](auto&) {}, 44, 115},
        {"data in the header", [](auto& s) { s.DataBufferOffset = 40; }, 44, 116},
        {"huge data offset", [](auto& s) { s.DataBufferOffset = 0xFFFFFFF0u; }, 44, 116},
        {"huge length", [](auto& s) { s.DataTransferLength = 0xFFFFFFF0u; }, 44, 116},
        {"sense beyond the output", [](auto& s) { s.SenseInfoOffset = 100; }, 44, 116},
        {"sense in the header", [](auto& s) { s.SenseInfoOffset = 20; }, 44, 116},
        {"data out beyond the input", [](auto& s) { s.DataIn = win::SCSI_IOCTL_DATA_OUT; }, 44,
         116},
        {"no command", [](auto& s) { s.CdbLength = 0; }, 44, 116},
        {"command too long", [](auto& s) { s.CdbLength = 17; }, 44, 116},
        {"wrong header length", [](auto& s) { s.Length = 40; }, 44, 116},
        {"unknown direction", [](auto& s) { s.DataIn = 3; }, 44, 116},
        {"input shorter than the header", [](auto&) {}, 43, 116},
        {"output shorter than the header", [](auto& s) { s.DataTransferLength = 0; }, 44, 43},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        win::SCSI_PASS_THROUGH saved = spt_;
        c.change(spt_);
        EXPECT_EQ(send(c.inSize, c.outSize), win::ERROR_INVALID_PARAMETER);
        spt_ = saved;
    }
    std::memcpy(block_, &spt_, sizeof spt_);
    EXPECT_EQ(device_->control(0x2D1400, block_, 44, block_, 116, returned_),
              win::ERROR_INVALID_FUNCTION);
    EXPECT_TRUE(requests_.empty());
}

TEST_F(PassThroughBlock, DataOutAndNoDataGoTheirWays) {
    spt_.DataIn = win::SCSI_IOCTL_DATA_OUT;
    spt_.DataTransferLength = 8;
    std::memcpy(block_ + 80, "\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    std::uint8_t in[88];
    std::memcpy(block_, &spt_, sizeof spt_);
    std::memcpy(in, block_, sizeof in);
    std::uint8_t out[80] = {};
    ASSERT_EQ(device_->control(win::IOCTL_SCSI_PASS_THROUGH, in, 88, out, 80, returned_),
              win::ERROR_SUCCESS);
    ASSERT_EQ(requests_.size(), 1u);
    EXPECT_EQ(requests_[0].hdr.dxfer_direction, SG_DXFER_TO_DEV);
    EXPECT_EQ(requests_[0].dataOut, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(returned_, 44u);

    spt_.DataIn = win::SCSI_IOCTL_DATA_UNSPECIFIED;
    spt_.DataTransferLength = 36;
    spt_.TimeOutValue = 0xFFFFFFFFu;  // longer than the kernel can wait: its longest wait
    ASSERT_EQ(send(44, 80), win::ERROR_SUCCESS);
    ASSERT_EQ(requests_.size(), 2u);
    EXPECT_EQ(requests_[1].hdr.dxfer_direction, SG_DXFER_NONE);
    EXPECT_EQ(requests_[1].hdr.dxfer_len, 0u);
    EXPECT_EQ(requests_[1].hdr.dxferp, nullptr);
    EXPECT_EQ(requests_[1].hdr.timeout, 0xFFFFFFFFu);
    EXPECT_EQ(header().DataTransferLength, 0u);
}

}  // namespace
}  // namespace pellix
