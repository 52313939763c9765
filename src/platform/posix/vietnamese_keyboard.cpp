// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/platform/posix/vietnamese_keyboard.h"

#include <iterator>

#include "src/platform/posix/utf8_text.h"

namespace pellix::codepage {

namespace {

// The tones in the order of the layout's keys 5 to 9.
constexpr char32_t kTones[5] = {0x0300, 0x0309, 0x0303, 0x0301, 0x0323};

struct TonedVowel {
    char32_t letter;    // as the layout types it
    char32_t toned[5];  // that letter composed with each tone (Unicode's canonical compositions)
};

constexpr TonedVowel kVowels[] = {
    {0x0061, {0x00E0, 0x1EA3, 0x00E3, 0x00E1, 0x1EA1}},  // a
    {0x0103, {0x1EB1, 0x1EB3, 0x1EB5, 0x1EAF, 0x1EB7}},  // a with breve
    {0x00E2, {0x1EA7, 0x1EA9, 0x1EAB, 0x1EA5, 0x1EAD}},  // a with circumflex
    {0x0065, {0x00E8, 0x1EBB, 0x1EBD, 0x00E9, 0x1EB9}},  // e
    {0x00EA, {0x1EC1, 0x1EC3, 0x1EC5, 0x1EBF, 0x1EC7}},  // e with circumflex
    {0x0069, {0x00EC, 0x1EC9, 0x0129, 0x00ED, 0x1ECB}},  // i
    {0x006F, {0x00F2, 0x1ECF, 0x00F5, 0x00F3, 0x1ECD}},  // o
    {0x00F4, {0x1ED3, 0x1ED5, 0x1ED7, 0x1ED1, 0x1ED9}},  // o with circumflex
    {0x01A1, {0x1EDD, 0x1EDF, 0x1EE1, 0x1EDB, 0x1EE3}},  // o with horn
    {0x0075, {0x00F9, 0x1EE7, 0x0169, 0x00FA, 0x1EE5}},  // u
    {0x01B0, {0x1EEB, 0x1EED, 0x1EEF, 0x1EE9, 0x1EF1}},  // u with horn
    {0x0079, {0x1EF3, 0x1EF7, 0x1EF9, 0x00FD, 0x1EF5}},  // y
    {0x0041, {0x00C0, 0x1EA2, 0x00C3, 0x00C1, 0x1EA0}},  // A
    {0x0102, {0x1EB0, 0x1EB2, 0x1EB4, 0x1EAE, 0x1EB6}},  // A with breve
    {0x00C2, {0x1EA6, 0x1EA8, 0x1EAA, 0x1EA4, 0x1EAC}},  // A with circumflex
    {0x0045, {0x00C8, 0x1EBA, 0x1EBC, 0x00C9, 0x1EB8}},  // E
    {0x00CA, {0x1EC0, 0x1EC2, 0x1EC4, 0x1EBE, 0x1EC6}},  // E with circumflex
    {0x0049, {0x00CC, 0x1EC8, 0x0128, 0x00CD, 0x1ECA}},  // I
    {0x004F, {0x00D2, 0x1ECE, 0x00D5, 0x00D3, 0x1ECC}},  // O
    {0x00D4, {0x1ED2, 0x1ED4, 0x1ED6, 0x1ED0, 0x1ED8}},  // O with circumflex
    {0x01A0, {0x1EDC, 0x1EDE, 0x1EE0, 0x1EDA, 0x1EE2}},  // O with horn
    {0x0055, {0x00D9, 0x1EE6, 0x0168, 0x00DA, 0x1EE4}},  // U
    {0x01AF, {0x1EEA, 0x1EEC, 0x1EEE, 0x1EE8, 0x1EF0}},  // U with horn
    {0x0059, {0x1EF2, 0x1EF6, 0x1EF8, 0x00DD, 0x1EF4}},  // Y
};

// The layout's own letters as a decomposed text spells them: letter + circumflex, breve or horn.
struct ModifiedVowel {
    char32_t letter, mark, modified;
};
constexpr ModifiedVowel kModified[] = {
    {0x61, 0x0302, 0x00E2}, {0x61, 0x0306, 0x0103}, {0x65, 0x0302, 0x00EA}, {0x6F, 0x0302, 0x00F4},
    {0x6F, 0x031B, 0x01A1}, {0x75, 0x031B, 0x01B0}, {0x41, 0x0302, 0x00C2}, {0x41, 0x0306, 0x0102},
    {0x45, 0x0302, 0x00CA}, {0x4F, 0x0302, 0x00D4}, {0x4F, 0x031B, 0x01A0}, {0x55, 0x031B, 0x01AF},
};

bool combining(char32_t c) {
    return c >= 0x0300 && c <= 0x036F;
}

}  // namespace

std::string asVietnameseKeyboardTypes(std::string_view utf8) {
    bool exact = true;
    const std::u32string in = fromUtf8Text(utf8, exact);
    if (!exact) return std::string(utf8);

    // A toned letter: its letter, then its tone.
    std::u32string split;
    for (char32_t c : in) {
        bool toned = false;
        for (const auto& v : kVowels) {
            for (int t = 0; t < 5 && !toned; ++t) {
                if (v.toned[t] != c) continue;
                split.push_back(v.letter);
                split.push_back(kTones[t]);
                toned = true;
            }
            if (toned) break;
        }
        if (!toned) split.push_back(c);
    }

    // A plain vowel whose marks hold a circumflex, breve or horn: the layout's letter for it,
    // the other marks after it as they came.
    std::u32string typed;
    for (std::size_t i = 0; i < split.size(); ++i) {
        char32_t c = split[i];
        std::size_t end = i + 1;
        while (end < split.size() && combining(split[end])) ++end;
        std::size_t used = end;
        for (std::size_t k = i + 1; k < end && used == end; ++k)
            for (const auto& m : kModified)
                if (m.letter == c && m.mark == split[k]) {
                    c = m.modified;
                    used = k;
                    break;
                }
        typed.push_back(c);
        for (std::size_t k = i + 1; k < end; ++k)
            if (k != used) typed.push_back(split[k]);
        i = end - 1;
    }

    return toUtf8Text(typed);
}

}  // namespace pellix::codepage
