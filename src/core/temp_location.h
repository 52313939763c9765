// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the temporary work file lives and how its name is made. The only writers of tempDir and
// tempFile. Also where the window's plain work files are kept track of.

#include <memory>
#include <string>

#include "src/platform/plain_journal.h"

namespace pellix {

// Sets tempDir from the system folder the registry names ("<SystemRoot>\Temp\"), or falls back
// to "C:\Temp\", creating it when missing; then makes a work file name. Throws pellix::Exception
// "Cannot create C:\Temp\ directory." when the fallback folder cannot be had. The first time in
// a process, before any work file of its own, it removes the work files that an earlier copy
// ended by a kill or a crash left in the folder: names and content of the program's own only,
// and only in the copy that holds the program's single-instance mutex, so that no live copy's
// file goes.
// It also settles the plain work files an earlier copy left (createPlainWorkFile).
void prepareTempLocation();

// Sets tempFile to tempDir + a fresh name from the template "CDXXXXXX". The file is created
// there at once, exclusively, never through a link, readable and writable by its owner only, so
// that nobody can take the name or point it elsewhere before the program writes to it. When no
// file can be created there (the folder is missing), the name is still made, and the first
// writer's open reports the failure.
void makeTempFileName();

// Removes the work file tempFile names, if it is there. It holds nothing of use between two
// commands (each makes a fresh one before it writes), so it goes whenever the program ends or its
// window closes; the process's exit removes it too, once a work file was made.
void removeWorkFile();

// Creates a new, empty file at the program path, exclusively, never through a link and readable
// by its owner only, for plain bytes on their way to their final name; the window's journal notes
// it first. Returns 0 or an errno value. tracked stands for the note: its gone() once the file is
// removed or has its final name.
int createPlainWorkFile(const std::string& path, std::unique_ptr<journal::Tracked>& tracked);

// Overwrites with zeros and removes the plain work files that a copy of the window ended by a
// kill, a crash or a power loss left, as its journal names them: only files still the ones noted,
// the user's own and held by no live process.
journal::Journal::Swept removeLeftoverPlainFiles();

}  // namespace pellix
