// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/tools/lkf/names.h"

#include <cstdint>
#include <cstdio>

#include "src/platform/dbcs.h"
#include "src/tools/lkf/path_rules.h"

namespace lkf {

namespace {

// The folder part of a path ends where its last separator does.
std::size_t folderEnd(std::string_view path) {
    auto cut = system::lastSeparator(path);
    return cut == std::string_view::npos ? 0 : cut + 1;
}

}  // namespace

std::string folderPart(std::string_view path) {
    return std::string(path.substr(0, folderEnd(path)));
}

bool endsInSeparator(std::string_view path) {
    return system::separatorsAtEnd(path) > 0;
}

std::size_t nameLength(std::string_view name) {
    return system::nameLength(name);
}

const char* nameUnits() {
    return system::kNameUnits;
}

std::string joinPath(std::string_view folder, std::string_view name) {
    std::string out(folder);
    // The first of the separators typed at the end stays, so that "out\\" and "out//" give
    // the same path as "out\" and "out/", and a root ("C:\", "/") stays one.
    if (std::size_t run = system::separatorsAtEnd(folder); run > 1)
        out.resize(out.size() - run + 1);
    else if (run == 0 && !out.empty() && !system::joinsWithoutSeparator(folder))
        out += system::kSeparator;
    out += name;
    return out;
}

std::optional<std::string> storedNameProblemHere(std::string_view reduced) {
    return system::nameProblem(reduced);
}

bool isTemporaryOutputName(std::string_view name) {
    constexpr std::string_view prefix = ".lkf-", suffix = ".part";
    constexpr std::size_t digits = 12;
    if (name.size() != prefix.size() + digits + suffix.size()) return false;
    if (name.substr(0, prefix.size()) != prefix || name.substr(prefix.size() + digits) != suffix)
        return false;
    for (char c : name.substr(prefix.size(), digits))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

namespace {

// Length of the well-formed UTF-8 sequence at s[i] that is no control character, or 0.
std::size_t printableUtf8(std::string_view s, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b = byte(i);
    std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (len == 0 || b > 0xF4 || b == 0xC0 || b == 0xC1 || i + len > s.size()) return 0;
    std::uint32_t cp = b & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    static constexpr std::uint32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kSmallest[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    if (cp <= 0x9F) return 0;  // C1 controls, which terminals act on
    return len;
}

}  // namespace

std::string escapeBytes(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            ++i;
        } else if (std::size_t n = printableUtf8(s, i)) {
            out += system::shownCharacter(s.substr(i, n));
            i += n;
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
            ++i;
        }
    }
    return out;
}

std::string escapeLocal(std::string_view name) {
    if (system::localNamesAreUtf8()) return escapeBytes(name);
    const unsigned cp = system::pathCodePage();
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (i + 1 < name.size() && pellix::dbcs::isLeadByte(cp, c)) {
            out.append(name.substr(i, 2));
            ++i;
        } else if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace lkf
