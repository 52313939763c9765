// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// lkf stands between two encodings: the user's, in which file names and typed passwords come
// (the locale's), and the containers', the ANSI code page of the Windows system that wrote them,
// in which stored names and hashed passwords are bytes. Everything typed is converted here on
// its way in, and every stored name on its way out; nothing else in lkf converts.

#include <optional>
#include <string>
#include <string_view>

namespace lkf {

struct Conversion {
    std::string bytes;
    std::optional<std::string> problem;  // why it could not be converted exactly
};

class Encodings {
  public:
    // codePage: what --codepage said, or the environment's (PELLIXLOCK_CODEPAGE, the locale).
    // userCharset: the locale's encoding, as iconv names it.
    Encodings(unsigned codePage, std::string userCharset);

    unsigned codePage() const { return codePage_; }
    std::string codePageName() const;
    // --codepage utf-8: names and passwords are taken and written as their bytes.
    bool asBytes() const;

    // Typed text (a password, a file name of this machine) as code-page bytes.
    Conversion toCodePage(std::string_view typed) const;
    // A password as code-page bytes: as toCodePage, but the letters as the same keys type them
    // on Windows (cp1258: a toned letter as its letter and a combining tone mark).
    Conversion passwordToCodePage(std::string_view typed) const;
    // Code-page bytes as UTF-8 text, the form names are cut and checked in.
    Conversion codePageToText(std::string_view bytes) const;
    // UTF-8 text as the user's encoding, for a file name of this machine.
    Conversion textToUser(std::string_view text) const;

  private:
    Conversion convertTyped(std::string_view typed, bool keyboard) const;

    unsigned codePage_;
    std::string userCharset_;
};

}  // namespace lkf
