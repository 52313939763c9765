// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/platform/dbcs.h"

namespace pellix::dbcs {

bool isLeadByte(unsigned cp, unsigned char b) {
    switch (cp) {
        case 932:  // Shift JIS: 0xA1 to 0xDF are the single-byte katakana
            return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
        case 936:
        case 949:
        case 950:
            return b >= 0x81 && b <= 0xFE;
        default:
            return false;
    }
}

bool isDoubleByte(unsigned cp) {
    return cp == 932 || cp == 936 || cp == 949 || cp == 950;
}

namespace {

bool inSet(std::string_view set, char c) {
    return set.find(c) != std::string_view::npos;
}

// Calls f(offset, byte, single) for each character of text; a two-byte one comes with single
// false. A lead byte at the very end has no second byte and stands alone, as Windows' own walk
// takes it.
template <class F>
void eachCharacter(unsigned cp, std::string_view text, F f) {
    const bool dbcs = isDoubleByte(cp);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (dbcs && i + 1 < text.size() && isLeadByte(cp, static_cast<unsigned char>(text[i]))) {
            f(i, '\0', false);
            ++i;
            continue;
        }
        f(i, text[i], true);
    }
}

}  // namespace

std::size_t findFirstOf(unsigned cp, std::string_view text, std::string_view set,
                        std::size_t from) {
    if (!isDoubleByte(cp)) return text.find_first_of(set, from);
    for (std::size_t i = from; i < text.size(); ++i) {
        if (i + 1 < text.size() && isLeadByte(cp, static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        if (inSet(set, text[i])) return i;
    }
    return npos;
}

std::size_t findLastOf(unsigned cp, std::string_view text, std::string_view set) {
    if (!isDoubleByte(cp)) return text.find_last_of(set);
    std::size_t found = npos;
    eachCharacter(cp, text, [&](std::size_t i, char c, bool single) {
        if (single && inSet(set, c)) found = i;
    });
    return found;
}

std::size_t countAtEnd(unsigned cp, std::string_view text, std::string_view set) {
    std::size_t run = 0;
    eachCharacter(cp, text, [&](std::size_t, char c, bool single) {
        run = single && inSet(set, c) ? run + 1 : 0;
    });
    return run;
}

std::string joinPath(unsigned cp, std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (!endsWithOneOf(cp, folder, "\\")) out += '\\';
    out += name;
    return out;
}

}  // namespace pellix::dbcs
