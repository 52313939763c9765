// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// lkf's manual is one text, manual.txt, written as --help prints it, with the lines that differ
// between the systems marked. The build puts it into the program (manual_text.h) and, on Linux,
// makes the man page from it; the README's section on lkf is made from it by scripts/lkf-readme.
// These functions are the one reading of that text, for all of them.

#include <string>
#include <string_view>
#include <vector>

namespace lkf::manual {

enum class System { Posix, Windows };

// The page of one system, as --help prints it: the other system's lines and the notes left out.
std::string page(std::string_view source, System system);

// The synopsis of command ("" for all of it), each line without its indent.
std::vector<std::string> synopsis(std::string_view page, std::string_view command);

// What `lkf COMMAND --help` shows: the command's synopsis, its text, the options it takes and
// its exit status. "" when the page tells of no such command.
std::string commandPage(std::string_view page, std::string_view command);

// The page as a man page (roff, man macros), with the program's version in its header.
std::string manPage(std::string_view page, std::string_view version, std::string_view date);

// The page in Markdown, for the README.
std::string markdown(std::string_view page);

}  // namespace lkf::manual
