// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where a program's unfinished plain work files are. A file that holds decrypted bytes on its way
// to its final name is noted in a small journal in the user's state folder before it is made, and
// the note is struck once the file is gone or has taken its final name. A run ended by a kill, a
// crash or a power loss leaves its notes behind; the next run of the same kind overwrites the
// files they name with zeros and removes them, so that plain bytes do not outlive it.
//
// One journal per program kind ("window", "lkf"), so that one program never touches another's
// work. A writer holds an advisory lock on each of its files for as long as it has them: a file
// whose lock is held belongs to a live process and is left alone, whatever its notes say. Only a
// file that is still the one noted (same device and inode), a regular file and the user's own is
// ever wiped.
//
// Host paths throughout. On Windows nothing is noted and nothing swept (see plain_journal.cpp in
// win32/).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace pellix::journal {

// The per-user folder the journals live in: $XDG_STATE_HOME/pellixlock, else
// ~/.local/state/pellixlock. "" when the user has neither: nothing is then noted.
std::string stateFolder();

// A plain work file the journal knows of, held by this process.
class Tracked {
public:
    virtual ~Tracked() = default;
    // The file was removed or took its final name: its note is struck and its lock let go.
    // Also done when the object goes.
    virtual void gone() = 0;
};

class Journal {
public:
    // folder "": stateFolder(), looked up afresh at each use.
    explicit Journal(std::string kind, std::string folder = {});

    // Notes hostPath, then runs create, which makes the file there (exclusively) and returns 0 or
    // an errno value; then locks the file and notes which file it is. Returns what create
    // returned. With a journal that cannot be written (no state folder, a full disk) the file is
    // made all the same and tracked is an object that notes nothing: the work goes on, only its
    // remains after a crash are not known.
    int track(const std::string& hostPath, const std::function<int()>& create,
              std::unique_ptr<Tracked>& tracked);

    struct Swept {
        int wiped = 0;      // overwritten with zeros and removed
        int held = 0;       // a live process holds it: left, and its note kept
        int leftAlone = 0;  // no longer the file noted, or not the user's: left, note struck
    };
    // Settles the notes an earlier run left: see the top of this file.
    Swept sweep();

    // The journal file; "" when there is none to be had.
    std::string path() const;

private:
    std::string folder() const;

    std::string kind_;
    std::string folder_;
};

}  // namespace pellix::journal
