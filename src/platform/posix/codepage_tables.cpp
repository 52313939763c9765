// SPDX-License-Identifier: GPL-3.0-or-later
// Code-page conversion through Windows' own tables.
//
// The tables are what MultiByteToWideChar and WideCharToMultiByte gave for every byte, every lead
// and trail byte pair and every UTF-16 unit, kept as data (src/platform/codepages), so a name or a
// password converts here exactly as the Windows program converts it: character by character,
// nothing composed or decomposed on the way (cp1258 keeps "a" + U+0300 as 61 CC, cp1255 its
// vowel points as points), the characters Windows has no bytes for taken as '?', as
// WC_NO_BEST_FIT_CHARS with the default character '?' gives them, never as look-alikes.
// The C library's iconv is left only for a locale's own encoding that is no Windows code page.

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "src/platform/codepage.h"
#include "src/platform/posix/codepage_data.h"
#include "src/platform/secure_zero.h"
#include "src/platform/posix/utf8_text.h"
#include "src/platform/posix/vietnamese_keyboard.h"

namespace pellix::codepage {

// ---- UTF-8, the text this side speaks

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

// Well-formed UTF-8 only: a byte that starts no character (or a sequence cut short, too long,
// or naming a surrogate) is U+FFFD and the text not exact.
std::u32string fromUtf8Text(std::string_view s, bool& exact) {
    std::u32string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        }
        std::size_t n = b0 >= 0xC2 && b0 <= 0xDF   ? 2
                        : b0 >= 0xE0 && b0 <= 0xEF ? 3
                        : b0 >= 0xF0 && b0 <= 0xF4 ? 4
                                                   : 0;
        char32_t c = n == 2 ? b0 & 0x1F : n == 3 ? b0 & 0x0F : b0 & 0x07;
        bool good = n != 0 && i + n <= s.size();
        for (std::size_t k = 1; good && k < n; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) good = false;
            c = (c << 6) | (b & 0x3F);
        }
        if (good) {
            const char32_t least = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
            good = c >= least && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
        }
        if (!good) {
            out.push_back(kReplacement);
            exact = false;
            ++i;
            continue;
        }
        out.push_back(c);
        i += n;
    }
    return out;
}

std::string toUtf8Text(const std::u32string& text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) appendUtf8(out, c);
    return out;
}

namespace {

// A unit no bytes give, and bytes no unit has: neither occurs in any of the tables (0xFFFF is no
// character, and FF is no lead byte).
constexpr std::uint16_t kNoUnit = 0xFFFF;
constexpr std::uint16_t kNoBytes = 0xFFFF;

// One code page: what each byte and each lead and trail pair gives, and back.
struct Table {
    std::array<bool, 256> lead{};
    std::array<std::uint16_t, 256> singles{};
    std::map<unsigned, std::array<std::uint16_t, 256>> pairs;  // by lead byte
    std::vector<std::uint16_t> bytesOf = std::vector<std::uint16_t>(0x10000, kNoBytes);
};

unsigned hexValue(std::string_view s, bool& ok) {
    if (s.empty() || s.size() > 4) ok = false;
    unsigned v = 0;
    for (char c : s) {
        v <<= 4;
        if (c >= '0' && c <= '9')
            v |= static_cast<unsigned>(c - '0');
        else if (c >= 'A' && c <= 'F')
            v |= static_cast<unsigned>(c - 'A' + 10);
        else
            ok = false;
    }
    return v;
}

unsigned decimalValue(std::string_view s, bool& ok) {
    if (s.empty() || s.size() > 3) ok = false;
    unsigned v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') ok = false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    return v;
}

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        std::size_t j = i;
        while (j < line.size() && line[j] != ' ') ++j;
        if (j > i) out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

// A row: 256 entries of HHHH, HHHH+N (N more consecutive units) and .N (N bytes that give none).
bool readRow(const std::vector<std::string_view>& tokens, std::array<std::uint16_t, 256>& row) {
    bool ok = true;
    unsigned at = 0;
    for (std::size_t k = 1; k < tokens.size() && ok; ++k) {
        std::string_view t = tokens[k];
        if (t[0] == '.') {
            unsigned n = decimalValue(t.substr(1), ok);
            if (at + n > 256) return false;
            for (unsigned i = 0; i < n; ++i) row[at++] = kNoUnit;
            continue;
        }
        std::size_t plus = t.find('+');
        unsigned first = hexValue(t.substr(0, plus), ok);
        unsigned more = plus == std::string_view::npos ? 0 : decimalValue(t.substr(plus + 1), ok);
        for (unsigned i = 0; i <= more && ok; ++i) {
            if (at >= 256 || first + i >= kNoUnit)
                ok = false;
            else
                row[at++] = static_cast<std::uint16_t>(first + i);
        }
    }
    return ok && at == 256;
}

std::unique_ptr<Table> readTable(const char* text) {
    auto table = std::make_unique<Table>();
    std::vector<std::pair<unsigned, std::uint16_t>> exceptions;
    bool ok = true;
    bool haveSingles = false;
    std::string_view rest(text);
    while (!rest.empty() && ok) {
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        auto tokens = words(line);
        if (tokens.empty() || tokens[0][0] == '#' || tokens[0] == "codepage") continue;
        if (tokens[0] == "lead") {
            for (std::size_t k = 1; k < tokens.size(); ++k) {
                std::string_view range = tokens[k];
                if (range.size() != 5 || range[2] != '-') {
                    ok = false;
                    break;
                }
                unsigned from = hexValue(range.substr(0, 2), ok);
                unsigned to = hexValue(range.substr(3, 2), ok);
                for (unsigned b = from; ok && b <= to && b < 256; ++b) table->lead[b] = true;
            }
        } else if (tokens[0] == "--:") {
            ok = readRow(tokens, table->singles);
            haveSingles = true;
        } else if (tokens[0] == "=" && tokens.size() == 3) {
            unsigned unit = hexValue(tokens[1], ok);
            unsigned bytes = tokens[2] == "none" ? kNoBytes : hexValue(tokens[2], ok);
            exceptions.emplace_back(unit, static_cast<std::uint16_t>(bytes));
        } else if (tokens[0].size() == 3 && tokens[0][2] == ':') {
            unsigned lead = hexValue(tokens[0].substr(0, 2), ok);
            ok = ok && table->lead[lead] && readRow(tokens, table->pairs[lead]);
        } else {
            ok = false;
        }
    }
    if (!ok || !haveSingles) return nullptr;

    // Back from text: each unit takes the lowest bytes that give it, as Windows does but for the
    // few its table names otherwise.
    for (unsigned b = 0; b < 256; ++b) {
        if (!table->lead[b]) {
            std::uint16_t u = table->singles[b];
            if (u != kNoUnit && table->bytesOf[u] == kNoBytes)
                table->bytesOf[u] = static_cast<std::uint16_t>(b);
            continue;
        }
        auto row = table->pairs.find(b);
        if (row == table->pairs.end()) continue;
        for (unsigned t = 0; t < 256; ++t) {
            std::uint16_t u = row->second[t];
            if (u != kNoUnit && table->bytesOf[u] == kNoBytes)
                table->bytesOf[u] = static_cast<std::uint16_t>((b << 8) | t);
        }
    }
    for (auto [unit, bytes] : exceptions) table->bytesOf[unit] = bytes;
    return table;
}

// The table of a code page, read from the compiled-in text the first time it is asked for.
const Table* tableOf(unsigned cp) {
    static std::once_flag once[16];
    static std::unique_ptr<Table> tables[16];
    for (std::size_t i = 0; i < data::kPageCount && i < 16; ++i) {
        if (data::kPages[i].codePage != cp) continue;
        std::call_once(once[i], [i] { tables[i] = readTable(data::kPages[i].text); });
        return tables[i].get();
    }
    return nullptr;
}


// ---- the code pages

std::u32string decodePage(const Table& t, std::string_view bytes, bool& exact) {
    std::u32string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        std::uint16_t u = kNoUnit;
        if (!t.lead[b]) {
            u = t.singles[b];
        } else if (i + 1 < bytes.size()) {
            auto row = t.pairs.find(b);
            if (row != t.pairs.end()) {
                u = row->second[static_cast<unsigned char>(bytes[i + 1])];
                // A pair that is no character leaves its second byte to stand for itself.
                if (u != kNoUnit) ++i;
            }
        }
        if (u == kNoUnit) {
            exact = false;
            out.push_back(kReplacement);
        } else {
            out.push_back(u);
        }
    }
    return out;
}

std::string encodePage(const Table& t, const std::u32string& text, bool& exact) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        std::uint16_t bytes = c < 0x10000 ? t.bytesOf[c] : kNoBytes;
        if (bytes == kNoBytes) {
            exact = false;
            out.push_back('?');
        } else if (bytes > 0xFF) {
            out.push_back(static_cast<char>(bytes >> 8));
            out.push_back(static_cast<char>(bytes & 0xFF));
        } else {
            out.push_back(static_cast<char>(bytes));
        }
    }
    return out;
}

// ---- a locale's encoding that is neither UTF-8 nor a Windows code page, through iconv

constexpr char kWide[] = "UTF-32LE";

class Descriptors {
  public:
    ~Descriptors() {
        for (auto& [key, cd] : open_) ::iconv_close(cd);
    }
    // (iconv_t)-1 when the system has no such conversion.
    iconv_t get(const std::string& to, const std::string& from) {
        auto key = std::make_pair(to, from);
        auto it = open_.find(key);
        if (it == open_.end())
            it = open_.emplace(key, ::iconv_open(to.c_str(), from.c_str())).first;
        iconv_t cd = it->second;
        if (cd != reinterpret_cast<iconv_t>(-1)) ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
        return cd;
    }

  private:
    std::map<std::pair<std::string, std::string>, iconv_t> open_;
};

Descriptors& descriptors() {
    thread_local Descriptors d;
    return d;
}

bool invalidDescriptor(iconv_t cd) {
    return cd == reinterpret_cast<iconv_t>(-1);
}

// Runs one conversion to its end; onError consumes some of the input iconv stopped at and
// appends what stands in for it.
template <class OnError>
bool run(iconv_t cd, std::string_view input, std::string& out, OnError onError) {
    std::vector<char> buffer(4096);
    char* in = const_cast<char*>(input.data());
    std::size_t inLeft = input.size();
    bool flushing = false;
    for (;;) {
        char* to = buffer.data();
        std::size_t toLeft = buffer.size();
        std::size_t r = flushing ? ::iconv(cd, nullptr, nullptr, &to, &toLeft)
                                 : ::iconv(cd, &in, &inLeft, &to, &toLeft);
        out.append(buffer.data(), buffer.size() - toLeft);
        if (r != static_cast<std::size_t>(-1)) {
            if (flushing) return true;
            flushing = true;
            continue;
        }
        if (errno == E2BIG) continue;
        if ((errno == EILSEQ || errno == EINVAL) && inLeft > 0) {
            onError(in, inLeft, out);
            continue;
        }
        return false;
    }
}

std::u32string fromWide(const std::string& wide) {
    std::u32string out;
    for (std::size_t i = 0; i + 4 <= wide.size(); i += 4) {
        char32_t c = 0;
        for (int k = 3; k >= 0; --k)
            c = (c << 8) | static_cast<unsigned char>(wide[i + static_cast<std::size_t>(k)]);
        out.push_back(c);
    }
    return out;
}

std::string toWide(const std::u32string& text) {
    std::string out;
    for (char32_t c : text)
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((c >> (8 * k)) & 0xFF));
    return out;
}

// How text is spelt on one side of a conversion.
struct Side {
    enum Kind { Utf8, Page, Iconv, Unknown } kind = Unknown;
    const Table* table = nullptr;
    std::string charset;
};

Side pageSide(unsigned cp) {
    if (cp == kUtf8) return {Side::Utf8, nullptr, {}};
    if (const Table* t = tableOf(cp)) return {Side::Page, t, {}};
    return {};
}

bool sameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

Side charsetSide(const std::string& charset) {
    if (sameText(charset, "UTF-8") || sameText(charset, "UTF8")) return {Side::Utf8, nullptr, {}};
    // A locale in a Windows code page (ru_RU.CP1251) speaks it as Windows does.
    for (std::string_view prefix : {"cp", "windows-"}) {
        if (charset.size() > prefix.size() && sameText(charset.substr(0, prefix.size()), prefix)) {
            std::string digits = charset.substr(prefix.size());
            if (std::all_of(digits.begin(), digits.end(),
                            [](char c) { return c >= '0' && c <= '9'; }) &&
                digits.size() <= 4)
                if (const Table* t = tableOf(static_cast<unsigned>(std::stoul(digits))))
                    return {Side::Page, t, {}};
        }
    }
    return {Side::Iconv, nullptr, charset};
}

std::u32string readSide(const Side& side, std::string_view in, bool& exact) {
    switch (side.kind) {
        case Side::Utf8:
            return fromUtf8Text(in, exact);
        case Side::Page:
            return decodePage(*side.table, in, exact);
        case Side::Iconv: {
            iconv_t cd = descriptors().get(kWide, side.charset);
            std::string wide;
            if (invalidDescriptor(cd) ||
                !run(cd, in, wide, [&](char*& p, std::size_t& left, std::string& out) {
                    // A byte that starts no character: skipped, the gap marked.
                    ++p;
                    --left;
                    out += toWide(std::u32string(1, kReplacement));
                    exact = false;
                })) {
                exact = false;
                return {};
            }
            return fromWide(wide);
        }
        case Side::Unknown:
            break;
    }
    exact = false;
    return {};
}

std::string writeSide(const Side& side, const std::u32string& text, bool& exact) {
    switch (side.kind) {
        case Side::Utf8:
            return toUtf8Text(text);
        case Side::Page:
            return encodePage(*side.table, text, exact);
        case Side::Iconv: {
            iconv_t cd = descriptors().get(side.charset, kWide);
            std::string out;
            const std::string wide = toWide(text);
            if (invalidDescriptor(cd) ||
                !run(cd, wide, out, [&](char*& p, std::size_t& left, std::string& o) {
                    // A character the encoding cannot hold: one '?' for it.
                    std::size_t step = left < 4 ? left : 4;
                    p += step;
                    left -= step;
                    o.push_back('?');
                    exact = false;
                })) {
                exact = false;
                return {};
            }
            return out;
        }
        case Side::Unknown:
            break;
    }
    exact = false;
    return {};
}

Converted convert(const Side& to, const Side& from, std::string_view input) {
    Converted result;
    if (to.kind == Side::Unknown || from.kind == Side::Unknown) {
        result.exact = false;
        return result;
    }
    std::u32string text = readSide(from, input, result.exact);
    result.bytes = writeSide(to, text, result.exact);
    return result;
}

}  // namespace

bool supported(unsigned cp) {
    return cp == kUtf8 || tableOf(cp) != nullptr;
}

Converted toCharset(unsigned cp, std::string_view bytes, const std::string& charset) {
    return convert(charsetSide(charset), pageSide(cp), bytes);
}

Converted fromCharset(unsigned cp, std::string_view text, const std::string& charset) {
    return convert(pageSide(cp), charsetSide(charset), text);
}

Converted fromTypedUtf8(unsigned cp, std::string_view text) {
    if (cp != kVietnamese) return fromUtf8(cp, text);
    std::string typed = asVietnameseKeyboardTypes(text);
    Converted bytes = fromUtf8(cp, typed);
    secureZero(typed.data(), typed.size());  // a password
    return bytes;
}

}  // namespace pellix::codepage
