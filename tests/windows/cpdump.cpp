// SPDX-License-Identifier: GPL-3.0-or-later
// Writes down how this Windows converts each ANSI code page the program knows: what
// MultiByteToWideChar gives for every byte and every lead and trail byte pair, and what
// WideCharToMultiByte gives back for every UTF-16 unit, with the flags the program's own
// conversion uses (WC_NO_BEST_FIT_CHARS, '?' for what has no counterpart).
//
//   cpdump FOLDER          FOLDER/cpNNN.txt, the form kept in src/platform/codepages/
//   cpdump --full FOLDER   and every unit's bytes listed, for the cross-check of the Linux tables
//
// The Linux build carries these files as its conversion tables; tests/platform/codepage_tables_test
// reads the same form.

#include <windows.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr unsigned kPages[] = {874,  932,  936,  949,  950,  1250, 1251,
                               1252, 1253, 1254, 1255, 1256, 1257, 1258};
constexpr int kNone = -1;

std::string hex4(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04X", v & 0xFFFF);
    return b;
}
std::string hex2(unsigned v) {
    char b[4];
    std::snprintf(b, sizeof b, "%02X", v & 0xFF);
    return b;
}

// Which system wrote the dump: Wine says its version, Windows its own.
std::string systemName() {
    if (HMODULE ntdll = ::GetModuleHandleA("ntdll.dll")) {
        using WineVersion = const char*(__cdecl*)();
        auto version = reinterpret_cast<WineVersion>(
            reinterpret_cast<void*>(::GetProcAddress(ntdll, "wine_get_version")));
        if (version) return std::string("Wine ") + version();
    }
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    ::GetVersionExA(&info);
#pragma GCC diagnostic pop
    return "Windows " + std::to_string(info.dwMajorVersion) + "." +
           std::to_string(info.dwMinorVersion) + " build " + std::to_string(info.dwBuildNumber);
}

// The unit the bytes give, or kNone when they are not exactly one character.
int decode(unsigned cp, const char* bytes, int n) {
    wchar_t out[4];
    int got = ::MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, bytes, n, out, 4);
    return got == 1 ? static_cast<int>(static_cast<unsigned short>(out[0])) : kNone;
}

// The bytes the unit gives, empty when the code page has none for it.
std::string encode(unsigned cp, unsigned unit) {
    wchar_t in = static_cast<wchar_t>(unit);
    char out[8];
    BOOL usedDefault = FALSE;
    int got =
        ::WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, &in, 1, out, sizeof out, "?", &usedDefault);
    if (got <= 0 || usedDefault) return {};
    return std::string(out, static_cast<std::size_t>(got));
}

// One row of 256 entries: units as HHHH, runs of consecutive units as HHHH+N, runs of bytes that
// give nothing as .N.
std::string row(const std::array<int, 256>& units) {
    std::string out;
    for (int i = 0; i < 256;) {
        int j = i + 1;
        if (units[i] == kNone) {
            while (j < 256 && units[j] == kNone) ++j;
            out += " .";
            out += std::to_string(j - i);
        } else {
            while (j < 256 && units[j] != kNone && units[j] == units[j - 1] + 1) ++j;
            out += ' ';
            out += hex4(static_cast<unsigned>(units[i]));
            if (j - i > 1) {
                out += '+';
                out += std::to_string(j - i - 1);
            }
        }
        i = j;
    }
    return out;
}

std::string bytesHex(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) out += hex2(c);
    return out;
}

bool dump(unsigned cp, const std::string& folder, bool full, const std::string& system) {
    CPINFO info;
    if (!::GetCPInfo(cp, &info)) {
        std::fprintf(stderr, "cpdump: this system has no code page %u\n", cp);
        return false;
    }
    std::vector<std::pair<unsigned, unsigned>> leadRanges;
    std::array<bool, 256> lead{};
    for (int i = 0; i + 1 < MAX_LEADBYTES && info.LeadByte[i]; i += 2) {
        leadRanges.emplace_back(info.LeadByte[i], info.LeadByte[i + 1]);
        for (unsigned b = info.LeadByte[i]; b <= info.LeadByte[i + 1]; ++b) lead[b] = true;
    }

    std::string text;
    text += "# Code page " + std::to_string(cp) +
            " as Windows converts it, written by cpdump.exe " + "(tests/windows) under " + system +
            ".\n";
    text +=
        "# Bytes to text: MultiByteToWideChar with MB_ERR_INVALID_CHARS, for every byte and every\n"
        "# lead and trail byte pair. Text to bytes: WideCharToMultiByte with WC_NO_BEST_FIT_CHARS\n"
        "# and the default character '?', for every UTF-16 unit but the surrogates.\n"
        "# Row \"--:\" gives what each byte 00 to FF gives alone, row \"XX:\" what the lead byte "
        "XX\n"
        "# followed by each byte 00 to FF gives: HHHH a UTF-16 unit, HHHH+N that unit and the N\n"
        "# units after it on the bytes that follow, .N N bytes that give no character.\n"
        "# \"= HHHH BYTES\": a unit whose bytes are not the lowest bytes (in byte order) that give "
        "it\n"
        "# back (\"none\": the code page has no bytes for it); every other unit takes those.\n";
    if (full) text += "# \"> HHHH BYTES\": every unit that has bytes, as the system gave them.\n";
    text += "codepage " + std::to_string(cp) + "\n";
    if (!leadRanges.empty()) {
        text += "lead";
        for (auto [a, b] : leadRanges) text += " " + hex2(a) + "-" + hex2(b);
        text += "\n";
    }

    // What decoding gives, and for each unit the first bytes that give it.
    std::map<unsigned, std::string> firstBytes;
    std::array<int, 256> singles{};
    for (unsigned b = 0; b < 256; ++b) {
        char c = static_cast<char>(b);
        singles[b] = lead[b] ? kNone : decode(cp, &c, 1);
    }
    // In byte order: single bytes before pairs with the same first byte, pairs by lead.
    std::map<unsigned, std::string> ordered;  // sequence as a number -> its bytes, for the order
    for (unsigned b = 0; b < 256; ++b)
        if (singles[b] != kNone) ordered[b << 8] = std::string(1, static_cast<char>(b));
    text += "--:" + row(singles) + "\n";
    std::map<unsigned, int> unitOf;
    for (unsigned b = 0; b < 256; ++b)
        if (singles[b] != kNone) unitOf[b << 8] = singles[b];
    for (unsigned l = 0; l < 256; ++l) {
        if (!lead[l]) continue;
        std::array<int, 256> pairs{};
        for (unsigned t = 0; t < 256; ++t) {
            char two[2] = {static_cast<char>(l), static_cast<char>(t)};
            pairs[t] = decode(cp, two, 2);
            if (pairs[t] != kNone) {
                ordered[(l << 8) | t] = std::string(two, 2);
                unitOf[(l << 8) | t] = pairs[t];
            }
        }
        text += hex2(l) + ":" + row(pairs) + "\n";
    }
    for (const auto& [key, bytes] : ordered) {
        unsigned unit = static_cast<unsigned>(unitOf[key]);
        if (!firstBytes.count(unit)) firstBytes[unit] = bytes;
    }

    std::string listed;
    for (unsigned u = 0; u < 0x10000; ++u) {
        if (u >= 0xD800 && u <= 0xDFFF) continue;
        std::string bytes = encode(cp, u);
        auto first = firstBytes.find(u);
        std::string expected = first == firstBytes.end() ? std::string() : first->second;
        if (bytes != expected)
            text += "= " + hex4(u) + " " + (bytes.empty() ? "none" : bytesHex(bytes)) + "\n";
        if (full && !bytes.empty()) listed += "> " + hex4(u) + " " + bytesHex(bytes) + "\n";
    }
    text += listed;

    std::string path = folder + "\\cp" + std::to_string(cp) + ".txt";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "cpdump: cannot write %s\n", path.c_str());
        return false;
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok) std::fprintf(stderr, "cpdump: cannot write %s\n", path.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    bool full = false;
    std::string folder;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--full") == 0)
            full = true;
        else
            folder = argv[i];
    }
    if (folder.empty()) {
        std::fprintf(stderr, "usage: cpdump [--full] FOLDER\n");
        return 2;
    }
    const std::string system = systemName();
    bool ok = true;
    for (unsigned cp : kPages) ok = dump(cp, folder, full, system) && ok;
    return ok ? 0 : 1;
}
