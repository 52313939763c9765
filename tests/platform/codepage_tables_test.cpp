// SPDX-License-Identifier: GPL-3.0-or-later
// This machine's code-page conversion against Windows' own, entry by entry: every byte, every
// lead and trail byte pair and every UTF-16 unit of each code page, as cpdump.exe
// (tests/windows) wrote them down. scripts/test has cpdump make a fresh dump under Wine and names
// its folder in PELLIX_WINDOWS_CODEPAGES; without it the tables of the source tree are read, and
// the conversion is held to the data it is made from.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "src/platform/codepage.h"
#include "tests/support/temp_pc.h"

namespace cp = pellix::codepage;
namespace fs = std::filesystem;

namespace {

constexpr unsigned kPages[] = {874,  932,  936,  949,  950,  1250, 1251,
                               1252, 1253, 1254, 1255, 1256, 1257, 1258};

// One code page as the dump has it: what each byte sequence gives, and what each unit gives back.
struct Dump {
    std::array<bool, 256> lead{};
    std::map<std::string, std::optional<unsigned>> decoded;  // bytes -> unit, or none
    std::map<unsigned, std::string> encoded;                 // unit -> bytes; absent: none
};

fs::path dumpFolder() {
    if (const char* given = std::getenv("PELLIX_WINDOWS_CODEPAGES"); given && *given) return given;
    return pellix::test::testData().parent_path() / "src" / "platform" / "codepages";
}

std::string utf8(unsigned u) {
    std::string out;
    if (u < 0x80) {
        out += static_cast<char>(u);
    } else if (u < 0x800) {
        out += static_cast<char>(0xC0 | (u >> 6));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (u >> 12));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    }
    return out;
}

std::string hex(const std::string& bytes) {
    std::string out;
    char b[4];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02X", c);
        out += b;
    }
    return out.empty() ? "(nothing)" : out;
}

std::string unitName(unsigned u) {
    char b[12];
    std::snprintf(b, sizeof b, "U+%04X", u);
    return b;
}

std::string unhex(const std::string& h) {
    std::string out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2)
        out += static_cast<char>(std::stoul(h.substr(i, 2), nullptr, 16));
    return out;
}

// Read with its own small parser, apart from the converter's.
std::optional<Dump> readDump(unsigned page) {
    std::ifstream in(dumpFolder() / ("cp" + std::to_string(page) + ".txt"));
    if (!in) return std::nullopt;
    Dump d;
    std::map<unsigned, std::string> exceptions;
    bool full = false;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first.empty() || first[0] == '#' || first == "codepage") continue;
        if (first == "lead") {
            for (std::string range; words >> range;)
                for (unsigned b = std::stoul(range.substr(0, 2), nullptr, 16);
                     b <= std::stoul(range.substr(3, 2), nullptr, 16); ++b)
                    d.lead[b] = true;
        } else if (first == "=" || first == ">") {
            std::string unit, bytes;
            words >> unit >> bytes;
            unsigned u = static_cast<unsigned>(std::stoul(unit, nullptr, 16));
            if (first == ">") {
                full = true;
                d.encoded[u] = unhex(bytes);
            } else {
                exceptions[u] = bytes == "none" ? std::string() : unhex(bytes);
            }
        } else {
            // A row: "--:" for single bytes, "XX:" for the pairs of lead byte XX.
            std::string prefix;
            if (first != "--:")
                prefix = std::string(1, static_cast<char>(std::stoul(first, nullptr, 16)));
            unsigned at = 0;
            for (std::string t; words >> t;) {
                if (t[0] == '.') {
                    for (unsigned n = std::stoul(t.substr(1)); n > 0; --n, ++at)
                        d.decoded[prefix + static_cast<char>(at)] = std::nullopt;
                    continue;
                }
                auto plus = t.find('+');
                unsigned u = static_cast<unsigned>(std::stoul(t.substr(0, plus), nullptr, 16));
                unsigned more = plus == std::string::npos ? 0 : std::stoul(t.substr(plus + 1));
                for (unsigned k = 0; k <= more; ++k, ++at)
                    d.decoded[prefix + static_cast<char>(at)] = u + k;
            }
            if (at != 256) return std::nullopt;
        }
    }
    if (!full) {
        // The lowest bytes that give a unit are its bytes, unless the dump names others. The
        // map's order is byte order.
        for (const auto& [bytes, unit] : d.decoded) {
            if (!unit || (bytes.size() == 1 && d.lead[static_cast<unsigned char>(bytes[0])]))
                continue;
            d.encoded.emplace(*unit, bytes);
        }
        for (const auto& [u, bytes] : exceptions) {
            if (bytes.empty())
                d.encoded.erase(u);
            else
                d.encoded[u] = bytes;
        }
    }
    return d;
}

// A few of the differences, and how many there were.
struct Differences {
    std::size_t count = 0;
    std::string shown;
    void add(const std::string& what) {
        if (++count <= 8) shown += "\n  " + what;
    }
};

TEST(CodePageTables, EveryByteAndPairGivesTheTextWindowsGivesAndBackTheSameBytes) {
    for (unsigned page : kPages) {
        SCOPED_TRACE("cp" + std::to_string(page) + " from " + dumpFolder().string());
        auto dump = readDump(page);
        ASSERT_TRUE(dump) << "no readable dump";
        Differences diff;
        std::size_t characters = 0, notBack = 0;
        for (const auto& [bytes, unit] : dump->decoded) {
            const bool loneLead =
                bytes.size() == 1 && dump->lead[static_cast<unsigned char>(bytes[0])];
            cp::Converted text = cp::toUtf8(page, bytes);
            if (!unit || loneLead) {
                if (text.exact) diff.add(hex(bytes) + " gives text here, none on Windows");
                continue;
            }
            ++characters;
            if (!text.exact || text.bytes != utf8(*unit)) {
                diff.add(hex(bytes) + " gives " + hex(text.bytes) + ", on Windows " +
                         unitName(*unit));
                continue;
            }
            // Back to bytes: the same bytes, but where Windows itself gives others (a character
            // a double-byte code page has twice takes the bytes Windows gives it).
            cp::Converted back = cp::fromUtf8(page, text.bytes);
            const std::string windows = dump->encoded.count(*unit) ? dump->encoded.at(*unit) : "";
            if (!back.exact || back.bytes != windows)
                diff.add(hex(bytes) + " comes back as " + hex(back.bytes) + ", on Windows " +
                         hex(windows));
            if (windows != bytes) ++notBack;
        }
        EXPECT_EQ(diff.count, 0u) << diff.shown;
        EXPECT_GT(characters, 120u);
        // Only a double-byte code page has characters twice, and few of them.
        EXPECT_LT(notBack, page < 1250 ? 600u : 1u);
    }
}

TEST(CodePageTables, EveryUnitGivesTheBytesWindowsGivesOrAQuestionMark) {
    for (unsigned page : kPages) {
        SCOPED_TRACE("cp" + std::to_string(page) + " from " + dumpFolder().string());
        auto dump = readDump(page);
        ASSERT_TRUE(dump) << "no readable dump";
        Differences diff;
        for (unsigned u = 0; u < 0x10000; ++u) {
            if (u >= 0xD800 && u <= 0xDFFF) continue;
            cp::Converted bytes = cp::fromUtf8(page, utf8(u));
            auto windows = dump->encoded.find(u);
            if (windows == dump->encoded.end()) {
                if (bytes.exact || bytes.bytes != "?")
                    diff.add(unitName(u) + " gives " + hex(bytes.bytes) + ", on Windows none");
            } else if (!bytes.exact || bytes.bytes != windows->second) {
                diff.add(unitName(u) + " gives " + hex(bytes.bytes) + ", on Windows " +
                         hex(windows->second));
            }
        }
        EXPECT_EQ(diff.count, 0u) << diff.shown;
    }
}

}  // namespace
