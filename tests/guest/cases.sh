# The cases of the guest, run by its init as root. Each plugs the drive with the behaviour it
# needs, asks the program's discovery (pellix-find) as root or as a user, and unplugs it.
passed=0
failed=0
ok() { echo "ok $1"; passed=$((passed + 1)); }
bad() { echo "FAIL $1: $2"; failed=$((failed + 1)); }

IMG=/tmp/fat.img
MNT=/media/pellix
LOG=/tmp/drive.log
chown pellix:pellix /home/pellix
chown diskuser:diskuser /home/diskuser
dd if=/dev/zero of=$IMG bs=1M count=8 2>/dev/null
mkdosfs -n PELLIX $IMG >/dev/null

# Waits up to $2 tenths of a second for the test $1.
wait_for() {
    n=0
    while ! eval "$1"; do
        n=$((n + 1))
        [ $n -ge "$2" ] && return 1
        usleep 100000
    done
}

DRIVE=
plug() {
    rm -f /tmp/ready
    : > $LOG
    pellix-drive --image $IMG --ready /tmp/ready --log $LOG "$@" 2>/tmp/drive.err &
    DRIVE=$!
    wait_for '[ -e /tmp/ready ]' 100 || { cat /tmp/drive.err; return 1; }
    wait_for '[ -e /sys/class/block/sda ]' 200 || return 1
    # The partition comes once the kernel has read the table, if it can read the disk at all.
    wait_for '[ -e /sys/class/block/sda1 ]' 30 && mount -t vfat /dev/sda1 $MNT 2>/dev/null
    # The scan's own commands are over; from here the log shows what the program sent.
    usleep 200000
    : > $LOG
    return 0
}
unplug() {
    umount $MNT 2>/dev/null
    [ -n "$DRIVE" ] && kill -TERM $DRIVE && wait $DRIVE
    DRIVE=
    wait_for '[ ! -e /sys/class/block/sda ]' 100
}

# ask USER: the program's discovery as that user; its answer in /tmp/out, notices in /tmp/err.
ask() {
    if [ "$1" = root ]; then
        pellix-find >/tmp/out 2>/tmp/err
    else
        su "$1" -s /bin/sh -c "HOME=/home/$1 pellix-find" >/tmp/out 2>/tmp/err
    fi
}

# expect NAME ANSWER [NOTICE]: the answer, and the notice (none when not given).
expect() {
    got=$(cat /tmp/out)
    notice=$(cat /tmp/err)
    if [ "$got" != "$2" ]; then
        bad "$1" "answer '$got', wanted '$2'; notices: $notice"
    elif [ "$notice" != "${3:-}" ]; then
        bad "$1" "notice '$notice', wanted '${3:-}'"
    else
        ok "$1"
    fi
}
vendor_commands() { grep -c '^vendor$' $LOG; }

FOUND="found D: $MNT PX0123456789"
RIGHTS_SG0="pellixlock: no rights to talk to /dev/sg0, the device of drive D:; to let PellixLock find a Pellix drive without root, install 70-pellixlock.rules in /usr/lib/udev/rules.d (the pellixlock package and cmake --install with prefix /usr do this), then unplug the drive and plug it in again."
NO_SG="pellixlock: drive D: has no SCSI generic node (/dev/sg*), because the kernel's sg module is not loaded; PellixLock needs it to ask the drive who it is. Load it with \"sudo modprobe sg\" (70-pellixlock.rules in /usr/lib/udev/rules.d loads it when a Pellix drive is plugged in), then unplug the drive and plug it in again."

# ---- What the drive answers: one line a behaviour, as root. The log shows how many vendor
# commands reached the drive (none when the identity already failed), and the time the program's
# scan took shows that a late reply was waited for, or given up at the time-out.
uptime_cs() { read -r up _ </proc/uptime; echo "${up%.*}${up#*.}"; }
# name | drive options | answer | vendor commands that reach the drive
while IFS='|' read -r name options answer vendor; do
    [ -z "$name" ] && continue
    eval "set -- $options"
    if ! plug "$@"; then
        bad "$name" "the drive did not appear"
        unplug
        continue
    fi
    t0=$(uptime_cs)
    ask root
    t1=$(uptime_cs)
    n=$(vendor_commands)
    expect "$name" "$answer"
    [ "$n" = "$vendor" ] || bad "$name" "$n vendor commands reached the drive, wanted $vendor"
    case $options in *--late*)
        took=$((t1 - t0))
        echo "note $name: the scan took $((took / 100)).$((took % 100 / 10)) s"
        late=${options#*--late }
        late=${late%% *}
        # Given up at the time-out, before the reply came; or waited for it to come.
        if [ "$answer" = none ]; then
            [ $((took * 10)) -lt "$late" ] || bad "$name" "the scan took ${took}0 ms, not cut short"
        else
            [ $((took * 10)) -ge "$late" ] || bad "$name" "the scan took ${took}0 ms, before the reply"
        fi ;;
    esac
    unplug
done <<'TABLE'
a Pellix drive||found D: /media/pellix PX0123456789|1
its serial read from the block|--serial AB12CD34EF56|found D: /media/pellix AB12CD34EF56|1
a longer product name|--product "Pellix 16G Pro"|found D: /media/pellix PX0123456789|1
the vendor in capitals|--vendor VORNATE|none|0
another product|--product Pellex|none|0
other ids in the information block|--info-ids 0d7a:8889|none|1
another maker's id in the block|--info-ids 0781:8888|none|1
other USB ids, a Pellix block|--usb-ids 0781:5567|found D: /media/pellix PX0123456789|1
another maker's stick|--usb-ids 0781:5567 --vendor SanDisk --product Cruzer --info-ids 0781:5567|none|0
the vendor command fails|--vendor-fails|none|1
not removable|--fixed|found D: /media/pellix PX0123456789|1
528-byte blocks: the kernel reads no partition, so there is no drive|--block 528|none|0
a reply 1.2 s late|--late 1200|found D: /media/pellix PX0123456789|1
a reply 6 s late|--late 6000|none|1
TABLE

# ---- lkf onto the drive's FAT, and back after the drive was unplugged and plugged again.
name="lkf writes containers on the drive and reads them back after a replug"
if plug; then
    mkdir -p /tmp/plain
    printf 'quarterly figures\n' > /tmp/plain/report.txt
    dd if=/dev/urandom of=/tmp/plain/photo.bin bs=1k count=300 2>/dev/null
    mkdir -p $MNT/secure
    if printf 'pellix-pw\n' | lkf encrypt --password-stdin /tmp/plain/report.txt /tmp/plain/photo.bin $MNT/secure/ >/tmp/lkf.out 2>&1; then
        unplug
        plug
        mkdir -p /tmp/back
        if printf 'pellix-pw\n' | lkf decrypt --password-stdin $MNT/secure /tmp/back/ >>/tmp/lkf.out 2>&1 &&
            cmp /tmp/plain/report.txt /tmp/back/report.txt && cmp /tmp/plain/photo.bin /tmp/back/photo.bin &&
            printf 'pellix-pw\n' | lkf verify --password-stdin $MNT/secure >>/tmp/lkf.out 2>&1; then
            ok "$name"
        else
            bad "$name" "$(cat /tmp/lkf.out)"
        fi
    else
        bad "$name" "$(cat /tmp/lkf.out)"
    fi
    unplug
else
    bad "$name" "the drive did not appear"
fi

# ---- A user without root: which node the vendor command goes to, and what the user is told.
# The stock modes are those Debian's udev gives: root:disk 0660 on the disk and its sg node.
stock() { chgrp disk /dev/sg0 /dev/sda /dev/sda1 2>/dev/null; chmod 660 /dev/sg0 /dev/sda /dev/sda1 2>/dev/null; }
# name | user | node setup | answer | the notice's variable | vendor commands that reach the drive
while IFS='|' read -r name user setup answer notice vendor; do
    [ -z "$name" ] && continue
    case $setup in *"rmmod sg"*) rmmod sg ;; esac
    if ! plug; then
        bad "$name" "the drive did not appear"
        unplug
        continue
    fi
    stock
    eval "$setup"
    ask "$user"
    n=$(vendor_commands)
    want=
    [ -n "$notice" ] && eval "want=\$$notice"
    expect "$name" "$answer" "$want"
    [ "$n" = "$vendor" ] || bad "$name" "$n vendor commands reached the drive, wanted $vendor"
    unplug
    case $setup in *"rmmod sg"*) insmod "/lib/modules/$(grep -o '[^ ]*/sg.ko' /modules.list)" ;; esac
done <<'TABLE'
stock modes: the user is told of the sg node and the rule|pellix|:|none|RIGHTS_SG0|0
the rule's access to the sg node|pellix|chown pellix /dev/sg0|found D: /media/pellix PX0123456789||1
a member of the group disk|diskuser|:|found D: /media/pellix PX0123456789||1
the disk open to the user, not the sg node: no vendor command on the disk|pellix|chown pellix /dev/sda /dev/sda1|none|RIGHTS_SG0|0
the sg node readable only: no vendor command on it|pellix|chmod 664 /dev/sg0; chown pellix /dev/sg0; chmod 400 /dev/sg0|none|RIGHTS_SG0|0
sg not loaded: the user is told so|pellix|: rmmod sg; chown pellix /dev/sda /dev/sda1|none|NO_SG|0
sg not loaded, root asks the disk itself|root|: rmmod sg|found D: /media/pellix PX0123456789||1
TABLE

# ---- The udev rule, against the kernel's own devices: udevadm works out what the rule does
# to the Pellix drive's sg node, disk and SCSI device, and to another maker's stick. (The access
# that the uaccess tag stands for is given by logind to the user at the seat; the guest has none.)
sg_module=/lib/modules/$(grep -o '[^ ]*/sg.ko' /modules.list)
# name | drive options | sg loaded | device | what udevadm must show, or !what it must not
if [ -x /bin/udevadm ]; then
    while IFS='|' read -r name options loaded device want; do
        [ -z "$name" ] && continue
        eval "set -- $options"
        [ "$loaded" = no ] && rmmod sg
        if ! plug "$@"; then
            bad "$name" "the drive did not appear"
        else
            # Tags stay with a device number from one device to the next in udev's database.
            rm -rf /run/udev
            udevadm test --action=add "$(eval echo "$device")" >/tmp/udev.out 2>&1
            case $want in
                !*) ! grep -qF -- "${want#!}" /tmp/udev.out ;;
                *) grep -qF -- "$want" /tmp/udev.out ;;
            esac && ok "$name" || bad "$name" "udevadm: $(grep -E 'TAGS|RUN|Run|run' /tmp/udev.out)"
        fi
        unplug
        [ "$loaded" = no ] && insmod "$sg_module"
    done <<'TABLE'
the rule opens a Pellix drive's sg node to the user at the seat||yes|/sys/class/scsi_generic/sg0|TAGS=:uaccess:
the rule opens a Pellix drive's disk to the user at the seat||yes|/sys/class/block/sda|TAGS=:uaccess:
the rule loads sg for a Pellix drive where nothing did||no|$(readlink -f /sys/class/block/sda/device)|kmod load sg
the rule leaves another maker's sg node alone|--usb-ids 0781:5567|yes|/sys/class/scsi_generic/sg0|!uaccess
the rule leaves another maker's disk alone|--usb-ids 0781:5567|yes|/sys/class/block/sda|!uaccess
the rule loads no sg for another maker's stick|--usb-ids 0781:5567|no|$(readlink -f /sys/class/block/sda/device)|!kmod load sg
TABLE
fi

# ---- The window, hot-plugged: started with no drive it asks for one; the drive is plugged, OK
# is pressed (by the host, through QEMU's keyboard), and the front dialog opens. The host takes
# a screenshot at each "window:" line; the guest tells a new picture by the framebuffer's hash.
fbhash() { md5sum /dev/fb0 | cut -c1-32; }
# Prints the hash of a picture that stayed the same for a second and differs from $1.
settled() {
    prev=
    same=0
    for _ in $(seq 120); do
        h=$(fbhash)
        if [ "$h" = "$prev" ] && [ "$h" != "$1" ]; then
            same=$((same + 1))
            if [ $same -ge 2 ]; then
                echo "$h"
                return 0
            fi
        else
            same=0
        fi
        prev=$h
        usleep 500000
    done
    return 1
}
name="the window: no drive, the drive plugged, OK, the front dialog"
if [ -x /bin/pellixlock ] && wait_for '[ -e /dev/fb0 ]' 100; then
    keyboard=
    for e in /sys/class/input/event*; do
        case $(cat "$e/device/name") in *[Kk]eyboard*) keyboard=/dev/input/${e##*/} ;; esac
    done
    mkdir -p /tmp/root-home /var/cache/fontconfig
    blank=$(fbhash)
    HOME=/tmp/root-home QT_QPA_PLATFORM=linuxfb:fb=/dev/fb0 \
        QT_QPA_FB_NO_LIBINPUT=1 QT_QPA_EVDEV_KEYBOARD_PARAMETERS=$keyboard QT_QPA_FB_HIDECURSOR=1 \
        pellixlock >/tmp/window.out 2>&1 &
    window=$!
    if ! box=$(settled "$blank"); then
        bad "$name" "no box on the screen; the program said: $(cat /tmp/window.out)"
    else
        echo "window: no drive"
        sleep 2
        if ! plug; then
            bad "$name" "the drive did not appear"
        else
            echo "window: press OK"
            # OK scans again: the drive is asked, then the front dialog is drawn.
            wait_for "grep -q '^vendor\$' $LOG" 300
            if ! front=$(settled "$box"); then
                bad "$name" "the screen did not change after OK"
            else
                echo "window: front dialog"
                sleep 2
                inquiries=$(grep -c '^inquiry$' $LOG)
                vendors=$(vendor_commands)
                if ! kill -0 $window 2>/dev/null; then
                    bad "$name" "the program ended: $(cat /tmp/window.out)"
                elif [ "$inquiries" != 1 ] || [ "$vendors" != 1 ]; then
                    bad "$name" "$inquiries INQUIRY and $vendors vendor commands reached the drive, wanted 1 and 1"
                else
                    ok "$name"
                fi
            fi
        fi
    fi
    kill $window 2>/dev/null
    wait $window 2>/dev/null
    unplug
elif [ -x /bin/pellixlock ]; then
    bad "$name" "no framebuffer"
fi

echo "guest: $passed passed, $failed failed"
