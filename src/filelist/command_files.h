// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// File steps that the Encrypt and Decrypt commands share. Both make a new file (a container, a
// plain file) that may take the place of an older one of the same name; the older file goes only
// when the new one is complete, on the disk and in place, in one step. Until then the new file
// lies beside it under a hidden work name (".CDxxxxxx.part"), which the window's lists never
// show.

#include <cstdint>
#include <string>

#include "src/crypto/engine.h"
#include "src/core/staged_output.h"

namespace pellix {

// The folder text with a backslash appended unless it already ends with one.
std::string folderText(std::string folder);

// folder (ending in a backslash) + a fresh hidden work name. Nothing is created.
std::string hiddenWorkName(const std::string& folder);

// Settles the hidden work files that a command ended by a crash, a kill or a power loss left in
// the secure folder (ending in a backslash). Such a file is a container on its way to its final
// name (its stored name + ".lkf"), and it may be the only copy left of its file, so it goes only
// when it is of no use.
// - Whole (its size is the one its stage note records and the one its header states under
//   password): it takes the final name when that is free, and goes when the container there has
//   the same bytes. A different container at the final name may be older or newer: it stays.
// - Cut short in its body: it never takes a name. It goes when the plain file it was made from
//   is still there as it was (the stage note tells which), or when the container at the final
//   name holds all its bytes; otherwise it stays, hidden, for lkf decrypt --allow-short.
// - Cut short in its header, or no container: it holds nothing of any file, and goes.
// A stage note whose staged file is gone goes too.
void settleStagedContainers(const std::string& folder, const char* password);


// Whether two program paths reach the same file or folder on the host, however they are spelt
// (another drive letter on the same folder, a linked folder, a hard link). False when either
// reaches nothing.
bool sameFile(const std::string& a, const std::string& b);

// Forces a file's data to the disk (core::syncFile).
inline core::StageResult syncToDisk(const std::string& path) {
    return core::syncFile(path);
}

// Makes a file that has just taken its final name durable: its data and the entries of the
// folder of its program path are forced to the disk (core::makeDurable). Only then may the other
// copy (the plain file, the container) go: without the folder's flush a power loss could keep
// the deletion and lose the new name.
core::StageResult makeDurable(const std::string& path);

// Moves a complete container from anywhere (another drive too) into the folder of destination
// under a hidden work name first, then into place as core::commitName does. Beside the hidden name
// it leaves a stage note for the time of the move: the size of the whole container and the plain
// file it was made from (source), so that settleStagedContainers can tell a copy that a crash cut
// short and whether it may go. On failure nothing of it is left in that folder; the file at from
// may still be there, for the caller to remove.
// From another drive the move is a copy, which on a slow stick takes as long as the cipher: it
// reports its bytes to progress as it goes (as the engine's hook does), and progress returning
// false stops it. A stopped copy fails like any other: the older file at destination and the
// file at from stay as they were.
bool stageAndMoveIntoPlace(const std::string& from, const std::string& destination, bool replacing,
                           const std::string& source, const EngineProgress& progress = {});

// The stage note of a staged file: ".CDxxxxxx.part" -> ".CDxxxxxx.note".
using core::stageNoteName;
// Writes the stage note for a container of wholeSize bytes about to be copied to the hidden name
// staged, made from the plain file source (measured now; a source that cannot be measured is
// recorded as not known). 0, or the errno of the failure: EEXIST when the note's name is taken.
int writeStageNote(const std::string& staged, std::uint64_t wholeSize, const std::string& source);

}  // namespace pellix
