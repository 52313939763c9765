// SPDX-License-Identifier: GPL-3.0-or-later
// A Pellix drive in user space, for a guest kernel with dummy_hcd: a USB mass-storage function
// (Bulk-Only transport, SCSI commands) through FunctionFS, set up with configfs. The kernel's own
// usb-storage binds it as it would a real drive, so the program's SG_IO requests travel through
// the real USB storage and SCSI stack.
//
//   pellix-drive --image FILE [options]      plugs the drive; SIGTERM or SIGINT unplugs it
//
// The medium is a disk with an MBR and one FAT partition at sector 2048, whose content is FILE.
// Options change what the drive answers, so that one drive plays every device a scan may meet:
//   --usb-ids VVVV:PPPP     the USB descriptor's ids (default 0d7a:8888)
//   --info-ids VVVV:PPPP    the ids in the device information block (default 0d7a:8888)
//   --vendor TEXT           INQUIRY vendor (default "Vornate"), padded to 8 bytes
//   --product TEXT          INQUIRY product (default "Pellix"), padded to 16 bytes
//   --serial TEXT           the twelve serial characters of the information block
//   --fixed                 INQUIRY without the removable bit
//   --block N               the block length READ CAPACITY reports (default 512)
//   --vendor-fails          the vendor command ends with CHECK CONDITION
//   --late MS               the vendor command's reply comes MS milliseconds late
//   --log FILE              one line per INQUIRY and vendor command received
//   --ready FILE            made once the drive is plugged
#define _GNU_SOURCE
#include <endian.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#define GADGET "/sys/kernel/config/usb_gadget/pellix"
#define FFS_DIR "/dev/ffs-pellix"
#define PART_START 2048u  // in 512-byte sectors, as partitioning tools align

struct options {
    const char* image;
    unsigned usb_vid, usb_pid, info_vid, info_pid;
    char vendor[9], product[17], serial[13];
    int removable;
    unsigned block;
    int vendor_fails;
    unsigned late_ms;
    const char* log;
    const char* ready;
};

static struct options opt = {
    .usb_vid = 0x0d7a, .usb_pid = 0x8888, .info_vid = 0x0d7a, .info_pid = 0x8888,
    .vendor = "Vornate", .product = "Pellix", .serial = "PX0123456789",
    .removable = 1, .block = 512,
};

static int image_fd = -1;
static uint64_t image_bytes;
static uint64_t disk_bytes;
static int ep0 = -1, ep_in = -1, ep_out = -1;
static atomic_uint resets;  // bulk-only resets seen; a command in flight when one comes is dropped
static volatile sig_atomic_t stopping;

static void die(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    fputs("pellix-drive: ", stderr);
    vfprintf(stderr, fmt, ap);
    fputs("\n", stderr);
    va_end(ap);
    exit(1);
}

static void put(const char* path, const char* value) {
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) die("%s: %s", path, strerror(errno));
    ssize_t n = write(fd, value, strlen(value));
    if (n < 0) die("writing %s to %s: %s", value, path, strerror(errno));
    close(fd);
}

static void putf(const char* path, const char* fmt, ...) {
    char buf[128];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    put(path, buf);
}

static void logline(const char* what) {
    if (!opt.log) return;
    FILE* f = fopen(opt.log, "a");
    if (!f) return;
    fprintf(f, "%s\n", what);
    fclose(f);
}

// ---- The medium: MBR, gap, partition

static void mbr(unsigned char* s) {
    memset(s, 0, 512);
    unsigned char* e = s + 446;
    uint32_t sectors = (uint32_t)(image_bytes / 512);
    e[0] = 0x00;
    e[1] = 0xFE, e[2] = 0xFF, e[3] = 0xFF;  // CHS fields unused: LBA only
    e[4] = 0x0C;                            // FAT32 with LBA; Linux reads the boot sector anyway
    e[5] = 0xFE, e[6] = 0xFF, e[7] = 0xFF;
    uint32_t start = htole32(PART_START), count = htole32(sectors);
    memcpy(e + 8, &start, 4);
    memcpy(e + 12, &count, 4);
    s[510] = 0x55, s[511] = 0xAA;
}

// Reads or writes the disk at a byte offset; the partition's bytes are the image's.
static int disk_io(int writing, uint64_t off, unsigned char* buf, size_t len) {
    while (len) {
        uint64_t sector = off / 512;
        size_t within = off % 512;
        size_t chunk = 512 - within;
        if (chunk > len) chunk = len;
        if (sector >= PART_START) {
            uint64_t at = off - (uint64_t)PART_START * 512;
            size_t n = len;
            if (at + n > image_bytes) n = at < image_bytes ? image_bytes - at : 0;
            if (n == 0) {
                if (!writing) memset(buf, 0, len);
                return 0;
            }
            ssize_t r = writing ? pwrite(image_fd, buf, n, (off_t)at)
                                : pread(image_fd, buf, n, (off_t)at);
            if (r != (ssize_t)n) return -1;
            off += n, buf += n, len -= n;
            continue;
        }
        if (!writing) {
            unsigned char s[512];
            if (sector == 0)
                mbr(s);
            else
                memset(s, 0, sizeof s);
            memcpy(buf, s + within, chunk);
        }
        // Writes before the partition are taken and forgotten: the table stays as it is.
        off += chunk, buf += chunk, len -= chunk;
    }
    return 0;
}

// ---- SCSI

struct sense {
    unsigned char key, asc, ascq;
};
static struct sense pending;

static void fail(unsigned char key, unsigned char asc, unsigned char ascq) {
    pending.key = key, pending.asc = asc, pending.ascq = ascq;
}

enum { GOOD = 0, CHECK = 1 };

static void padded(char* dst, const char* src, size_t n) {
    memset(dst, ' ', n);
    memcpy(dst, src, strnlen(src, n));
}

static size_t inquiry(const unsigned char* cdb, unsigned char* r, int* status) {
    if (cdb[1] & 1) {  // no vital product data pages
        fail(5, 0x24, 0);
        *status = CHECK;
        return 0;
    }
    memset(r, 0, 36);
    r[0] = 0x00;  // direct-access block device
    r[1] = opt.removable ? 0x80 : 0;
    r[2] = 0x04;  // SPC-2
    r[3] = 0x02;
    r[4] = 31;
    padded((char*)r + 8, opt.vendor, 8);
    padded((char*)r + 16, opt.product, 16);
    memcpy(r + 32, "1.00", 4);
    logline("inquiry");
    return 36;
}

static size_t info_block(unsigned char* r) {
    memset(r, 0, 528);
    r[8] = opt.info_vid & 0xFF, r[9] = opt.info_vid >> 8;
    r[10] = opt.info_pid & 0xFF, r[11] = opt.info_pid >> 8;
    for (int k = 0; k < 12; ++k) {
        r[98 + 2 * k] = (unsigned char)opt.serial[k];
        r[99 + 2 * k] = 0xA5;  // the bytes between the serial's are not the serial's
    }
    r[151] = 1, r[152] = 2, r[153] = 3;
    return 528;
}

static void sleep_ms(unsigned ms) {
    struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR && !stopping) {
    }
}

// ---- Bulk-Only transport

struct __attribute__((packed)) cbw {
    uint32_t signature, tag, length;
    uint8_t flags, lun, cb_length, cb[16];
};
struct __attribute__((packed)) csw {
    uint32_t signature, tag, residue;
    uint8_t status;
};

static int write_all(int fd, const unsigned char* p, size_t n) {
    while (n) {
        ssize_t w = write(fd, p, n > 65536 ? 65536 : n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        p += w, n -= (size_t)w;
    }
    return 0;
}

static int read_all(int fd, unsigned char* p, size_t n) {
    while (n) {
        ssize_t r = read(fd, p, n > 65536 ? 65536 : n);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) return -1;
        p += r, n -= (size_t)r;
    }
    return 0;
}

static unsigned char* data;  // one transfer's data, up to the largest the host sends
#define DATA_MAX (1u << 20)

static void serve_command(const struct cbw* c) {
    const unsigned char* cdb = c->cb;
    const uint32_t length = le32toh(c->length);
    const int to_host = (c->flags & 0x80) != 0;
    int status = GOOD;
    size_t reply = 0;      // bytes of meaning sent to the host
    size_t taken = 0;      // bytes taken from the host
    const unsigned blocks_per_lba = opt.block / 512 ? opt.block / 512 : 1;
    const uint64_t last_lba = disk_bytes / opt.block - 1;
    (void)blocks_per_lba;
    unsigned gen = atomic_load(&resets);

    if (length > DATA_MAX) {
        fail(5, 0x24, 0);
        status = CHECK;
        goto data_phase;
    }
    switch (cdb[0]) {
        case 0x00:  // TEST UNIT READY
        case 0x1E:  // PREVENT ALLOW MEDIUM REMOVAL
        case 0x1B:  // START STOP UNIT
        case 0x35:  // SYNCHRONIZE CACHE(10)
        case 0x2F:  // VERIFY(10)
            break;
        case 0x03: {  // REQUEST SENSE
            memset(data, 0, 18);
            data[0] = 0x70;
            data[2] = pending.key;
            data[7] = 10;
            data[12] = pending.asc;
            data[13] = pending.ascq;
            pending = (struct sense){0, 0, 0};
            reply = 18;
            break;
        }
        case 0x12:
            reply = inquiry(cdb, data, &status);
            break;
        case 0x1A:  // MODE SENSE(6): no pages, not write-protected
            memset(data, 0, 4);
            data[0] = 3;
            reply = 4;
            break;
        case 0x5A:  // MODE SENSE(10)
            memset(data, 0, 8);
            data[1] = 6;
            reply = 8;
            break;
        case 0x25: {  // READ CAPACITY(10)
            uint32_t lba = htobe32((uint32_t)last_lba), len = htobe32(opt.block);
            memcpy(data, &lba, 4);
            memcpy(data + 4, &len, 4);
            reply = 8;
            break;
        }
        case 0x28:    // READ(10)
        case 0x2A: {  // WRITE(10)
            uint32_t lba = (uint32_t)cdb[2] << 24 | (uint32_t)cdb[3] << 16 | cdb[4] << 8 | cdb[5];
            uint32_t count = (uint32_t)cdb[7] << 8 | cdb[8];
            uint64_t bytes = (uint64_t)count * opt.block;
            if ((uint64_t)lba + count > last_lba + 1 || bytes != length) {
                fail(5, 0x21, 0);  // logical block address out of range
                status = CHECK;
                break;
            }
            uint64_t off = (uint64_t)lba * opt.block;
            if (cdb[0] == 0x28) {
                if (disk_io(0, off, data, bytes) != 0) {
                    fail(3, 0x11, 0);
                    status = CHECK;
                    break;
                }
                reply = bytes;
            } else {
                if (read_all(ep_out, data, bytes) != 0) return;
                taken = bytes;
                if (disk_io(1, off, data, bytes) != 0) {
                    fail(3, 0x0C, 0);
                    status = CHECK;
                }
            }
            break;
        }
        case 0x06:
            if (cdb[1] != 0x05) {
                fail(5, 0x24, 0);
                status = CHECK;
                break;
            }
            logline("vendor");
            if (opt.late_ms) {
                for (unsigned waited = 0; waited < opt.late_ms && !stopping; waited += 10)
                    sleep_ms(10);
                logline("vendor-reply");
            }
            if (opt.vendor_fails) {
                fail(5, 0x20, 0);
                status = CHECK;
                break;
            }
            reply = info_block(data);
            break;
        default:
            fail(5, 0x20, 0);  // invalid command operation code
            status = CHECK;
            break;
    }

data_phase:
    // A reset while the command was under way: the host has given up on it.
    if (atomic_load(&resets) != gen) return;
    if (status == CHECK) reply = 0;
    if (length) {
        if (to_host) {
            size_t send = reply < length ? reply : length;
            // A short reply ends on a short packet; one of whole packets would leave the host
            // waiting for more, so it is filled up to what was asked.
            if (send < length && send % 64 == 0) {
                memset(data + send, 0, length - send);
                if (write_all(ep_in, data, length) != 0) return;
            } else if (write_all(ep_in, data, send) != 0) {
                return;
            }
            reply = send;
        } else if (taken < length) {
            if (read_all(ep_out, data, length - taken) != 0) return;
        }
    }
    struct csw s = {htole32(0x53425355), c->tag, 0, (uint8_t)status};
    s.residue = htole32(to_host ? length - (uint32_t)reply : (status == GOOD ? 0 : length));
    if (atomic_load(&resets) != gen) return;
    write_all(ep_in, (const unsigned char*)&s, sizeof s);
}

static void serve(void) {
    unsigned char buf[512];
    while (!stopping) {
        ssize_t n = read(ep_out, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Not configured yet, or being reset: the endpoints come back.
            sleep_ms(20);
            continue;
        }
        struct cbw c;
        if (n != 31) continue;
        memcpy(&c, buf, sizeof c);
        if (le32toh(c.signature) != 0x43425355) continue;
        serve_command(&c);
    }
}

// ---- Control endpoint: class requests

static void* control(void* arg) {
    (void)arg;
    struct usb_functionfs_event ev[4];
    for (;;) {
        ssize_t n = read(ep0, ev, sizeof ev);
        if (n < 0) {
            if (errno == EINTR) continue;
            return NULL;
        }
        for (size_t i = 0; i < (size_t)n / sizeof ev[0]; ++i) {
            if (ev[i].type != FUNCTIONFS_SETUP) continue;
            const struct usb_ctrlrequest* r = &ev[i].u.setup;
            if (r->bRequestType & USB_DIR_IN) {
                if (r->bRequest == 0xFE) {  // GET MAX LUN: one unit
                    unsigned char lun = 0;
                    if (write(ep0, &lun, 1) < 0) {
                    }
                } else if (read(ep0, NULL, 0) < 0) {  // stalls
                }
            } else {
                if (r->bRequest == 0xFF) atomic_fetch_add(&resets, 1);  // BULK-ONLY RESET
                if (read(ep0, NULL, 0) < 0) {                            // acknowledges
                }
            }
        }
    }
}

// ---- Plugging

static void write_descriptors(void) {
    struct __attribute__((packed)) speed {
        struct usb_interface_descriptor intf;
        struct usb_endpoint_descriptor_no_audio in, out;
    };
    struct __attribute__((packed)) {
        struct usb_functionfs_descs_head_v2 head;
        uint32_t fs_count, hs_count;
        struct speed fs, hs;
    } d;
    memset(&d, 0, sizeof d);
    d.head.magic = htole32(FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
    d.head.flags = htole32(FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC);
    d.head.length = htole32(sizeof d);
    d.fs_count = d.hs_count = htole32(3);
    struct speed* both[2] = {&d.fs, &d.hs};
    for (int i = 0; i < 2; ++i) {
        struct speed* s = both[i];
        uint16_t packet = i == 0 ? 64 : 512;
        s->intf = (struct usb_interface_descriptor){
            .bLength = sizeof s->intf, .bDescriptorType = USB_DT_INTERFACE, .bNumEndpoints = 2,
            .bInterfaceClass = USB_CLASS_MASS_STORAGE, .bInterfaceSubClass = 0x06,
            .bInterfaceProtocol = 0x50, .iInterface = 1};
        s->in = (struct usb_endpoint_descriptor_no_audio){
            .bLength = sizeof s->in, .bDescriptorType = USB_DT_ENDPOINT,
            .bEndpointAddress = 1 | USB_DIR_IN, .bmAttributes = USB_ENDPOINT_XFER_BULK,
            .wMaxPacketSize = htole16(packet)};
        s->out = (struct usb_endpoint_descriptor_no_audio){
            .bLength = sizeof s->out, .bDescriptorType = USB_DT_ENDPOINT,
            .bEndpointAddress = 2 | USB_DIR_OUT, .bmAttributes = USB_ENDPOINT_XFER_BULK,
            .wMaxPacketSize = htole16(packet)};
    }
    if (write(ep0, &d, sizeof d) != (ssize_t)sizeof d) die("descriptors: %s", strerror(errno));

    static const char name[] = "Pellix storage";
    struct __attribute__((packed)) {
        struct usb_functionfs_strings_head head;
        uint16_t lang;
        char str[sizeof name];
    } s;
    s.head.magic = htole32(FUNCTIONFS_STRINGS_MAGIC);
    s.head.length = htole32(sizeof s);
    s.head.str_count = htole32(1);
    s.head.lang_count = htole32(1);
    s.lang = htole16(0x0409);
    memcpy(s.str, name, sizeof name);
    if (write(ep0, &s, sizeof s) != (ssize_t)sizeof s) die("strings: %s", strerror(errno));
}

static void unplug(void) {
    // Each step undoes one of plug's; what was never made fails quietly.
    int fd = open(GADGET "/UDC", O_WRONLY);
    if (fd >= 0) {
        if (write(fd, "\n", 1) < 0) {
        }
        close(fd);
    }
    if (ep_in >= 0) close(ep_in);
    if (ep_out >= 0) close(ep_out);
    if (ep0 >= 0) close(ep0);
    umount(FFS_DIR);
    rmdir(FFS_DIR);
    unlink(GADGET "/configs/c.1/ffs.pellix");
    rmdir(GADGET "/configs/c.1/strings/0x409");
    rmdir(GADGET "/configs/c.1");
    rmdir(GADGET "/functions/ffs.pellix");
    rmdir(GADGET "/strings/0x409");
    rmdir(GADGET);
}

static void plug(void) {
    if (mkdir(GADGET, 0755) != 0) die("%s: %s", GADGET, strerror(errno));
    putf(GADGET "/idVendor", "0x%04x", opt.usb_vid);
    putf(GADGET "/idProduct", "0x%04x", opt.usb_pid);
    put(GADGET "/bcdUSB", "0x0200");
    mkdir(GADGET "/strings/0x409", 0755);
    put(GADGET "/strings/0x409/manufacturer", "Vornate");
    put(GADGET "/strings/0x409/product", "Pellix");
    put(GADGET "/strings/0x409/serialnumber", opt.serial);
    mkdir(GADGET "/configs/c.1", 0755);
    mkdir(GADGET "/configs/c.1/strings/0x409", 0755);
    put(GADGET "/configs/c.1/strings/0x409/configuration", "storage");
    put(GADGET "/configs/c.1/MaxPower", "100");
    if (mkdir(GADGET "/functions/ffs.pellix", 0755) != 0)
        die("functions/ffs.pellix: %s", strerror(errno));
    if (symlink(GADGET "/functions/ffs.pellix", GADGET "/configs/c.1/ffs.pellix") != 0)
        die("config link: %s", strerror(errno));
    mkdir(FFS_DIR, 0755);
    if (mount("pellix", FFS_DIR, "functionfs", 0, NULL) != 0)
        die("mount functionfs: %s", strerror(errno));
    ep0 = open(FFS_DIR "/ep0", O_RDWR);
    if (ep0 < 0) die("ep0: %s", strerror(errno));
    write_descriptors();
    ep_in = open(FFS_DIR "/ep1", O_RDWR);
    ep_out = open(FFS_DIR "/ep2", O_RDWR);
    if (ep_in < 0 || ep_out < 0) die("endpoints: %s", strerror(errno));
    put(GADGET "/UDC", "dummy_udc.0");
}

static void on_signal(int sig) {
    (void)sig;
    stopping = 1;
}

static unsigned ids(const char* s, unsigned* pid) {
    unsigned v, p;
    if (sscanf(s, "%x:%x", &v, &p) != 2 || v > 0xFFFF || p > 0xFFFF) die("bad ids: %s", s);
    *pid = p;
    return v;
}

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : NULL;
#define ARG() (v ? (++i, v) : (die("%s needs a value", a), ""))
        if (!strcmp(a, "--image")) opt.image = ARG();
        else if (!strcmp(a, "--usb-ids")) opt.usb_vid = ids(ARG(), &opt.usb_pid);
        else if (!strcmp(a, "--info-ids")) opt.info_vid = ids(ARG(), &opt.info_pid);
        else if (!strcmp(a, "--vendor")) snprintf(opt.vendor, sizeof opt.vendor, "%s", ARG());
        else if (!strcmp(a, "--product")) snprintf(opt.product, sizeof opt.product, "%s", ARG());
        else if (!strcmp(a, "--serial")) {
            const char* s = ARG();
            if (strlen(s) != 12) die("a serial has twelve characters");
            memcpy(opt.serial, s, 13);
        } else if (!strcmp(a, "--fixed")) opt.removable = 0;
        else if (!strcmp(a, "--block")) opt.block = (unsigned)atoi(ARG());
        else if (!strcmp(a, "--vendor-fails")) opt.vendor_fails = 1;
        else if (!strcmp(a, "--late")) opt.late_ms = (unsigned)atoi(ARG());
        else if (!strcmp(a, "--log")) opt.log = ARG();
        else if (!strcmp(a, "--ready")) opt.ready = ARG();
        else die("unknown option %s", a);
#undef ARG
    }
    if (!opt.image) die("--image FILE is needed");
    if (opt.block < 512 || opt.block > 4096) die("block length out of range");
    image_fd = open(opt.image, O_RDWR | O_CLOEXEC);
    if (image_fd < 0) die("%s: %s", opt.image, strerror(errno));
    struct stat st;
    fstat(image_fd, &st);
    image_bytes = (uint64_t)st.st_size / 512 * 512;
    disk_bytes = (uint64_t)PART_START * 512 + image_bytes;
    data = malloc(DATA_MAX);
    if (!data) die("out of memory");

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;  // no SA_RESTART: a blocked read returns and the loop ends
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGINT, &sa, NULL);
    atexit(unplug);
    plug();
    // The signals are the serving thread's: its blocked read is what they must cut short.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    pthread_t t;
    pthread_create(&t, NULL, control, NULL);
    pthread_detach(t);
    pthread_sigmask(SIG_SETMASK, &old, NULL);
    if (opt.ready) close(open(opt.ready, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    serve();
    return 0;
}
