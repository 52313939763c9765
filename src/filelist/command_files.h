#pragma once
// File steps that the Encrypt and Decrypt commands share. Both make a new file (a container, a
// plain file) that may take the place of an older one of the same name; the older file goes only
// when the new one is complete, on the disk and in place, in one step. Until then the new file
// lies beside it under a hidden work name (".CDxxxxxx.part"), which the window's lists never
// show.

#include <string>

namespace pellix {

// The folder text with a backslash appended unless it already ends with one.
std::string folderText(std::string folder);

// folder (ending in a backslash) + a fresh hidden work name. Nothing is created.
std::string hiddenWorkName(const std::string& folder);

// Creates a new, empty file with a fresh hidden work name in folder (ending in a backslash),
// exclusively and never through a link. Returns its path, or "" when no file can be made there
// (the folder is read-only or missing).
std::string createHiddenWorkFile(const std::string& folder);

// Removes the hidden work files that a command ended by a crash left in folder (ending in a
// backslash). They are never the only copy of anything: a staged container takes its name only
// in the last step, before which the older container and the source are both still there.
void removeLeftoverWorkFiles(const std::string& folder);

// Forces a file's data to the disk. False when the file cannot be opened or the flush fails.
bool syncToDisk(const std::string& path);

// Moves a complete file to its final name in one step. With replacing, it takes the place of a
// file the user agreed to replace (or of none, if that one has gone meanwhile); without, it
// never replaces anything, so a file that appeared meanwhile is not clobbered. On failure the
// file stays where it was.
bool moveIntoPlace(const std::string& from, const std::string& to, bool replacing);

// Moves a complete file from anywhere (another drive too) into the folder of destination under
// a hidden work name first, then into place as moveIntoPlace does. On failure nothing of it is
// left in that folder; the file at from may still be there, for the caller to remove.
bool stageAndMoveIntoPlace(const std::string& from, const std::string& destination, bool replacing);

}  // namespace pellix
