// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Paths of this machine as the user typed them, and the names stored in containers.

#include <optional>
#include <string>
#include <string_view>

namespace lkf {

// What follows the last separator of a path of this machine ("dir/a.txt" -> "a.txt"; on
// Windows '\', '/' and a drive's ':' separate).
std::string lastComponent(std::string_view path);

// The folder part of a typed path, with its trailing separator, or "" for a bare name: the temporary
// output goes there so that it is renamed within one file system.
std::string folderPart(std::string_view path);

// Whether a typed path ends in a separator, and so names a folder ("out/", "out\\" on Windows;
// there not the second byte of a double-byte character of the ANSI code page).
bool endsInSeparator(std::string_view path);

// A file name's length as this system's file systems count it (bytes here, UTF-16 units on
// Windows), and what it counts ("bytes", "characters").
std::size_t nameLength(std::string_view name);
const char* nameUnits();

// folder, one separator and name: the system's separator when folder ends in none, the first of
// those it ends in otherwise ("out//" + "a" is "out/a"). A bare drive ("C:") takes none.
std::string joinPath(std::string_view folder, std::string_view name);

// A stored name, as UTF-8 text, cut down to what follows its last '\', '/' or ':'. Containers
// written on Windows hold a single component, but a damaged or hostile one may hold a path. It
// is cut as text, not as code-page bytes, where the second byte of a character may be 0x5C.
std::string reduceStoredName(std::string_view stored);

// Why a reduced stored name cannot be a file name in the destination folder, or nothing when it
// can, by the rules of this system. The destination file system's own length limit is not known
// here.
std::optional<std::string> storedNameProblem(std::string_view reduced);

// Whether a file name is that of a temporary output lkf writes before renaming it into place
// (".lkf-" + 12 hexadecimal digits + ".part"): one found later was left by a run that was killed.
bool isTemporaryOutputName(std::string_view name);

// The bytes of a stored name or version field, printable: valid UTF-8 and printable ASCII as
// they are, '\' and '"' escaped, every other byte as \xNN. On Windows, where messages are in the
// ANSI code page, each character of the UTF-8 text is given in it, or as \uXXXX when it has none.
std::string escapeBytes(std::string_view bytes);

// A file name of this machine (as typed, or as lkf makes it from a stored name), printable in
// the same way: its characters as they are, control characters and '\' and '"' escaped. Names
// are UTF-8 here; on Windows they are in the ANSI code page and are walked by its characters.
std::string escapeLocal(std::string_view name);

}  // namespace lkf
