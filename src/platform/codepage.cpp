// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/platform/codepage.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

namespace pellix::codepage {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The ANSI code pages Windows has, and so the only ones a container can have been written in.
constexpr std::array<unsigned, 14> kAnsiPages = {874,  932,  936,  949,  950,  1250, 1251,
                                                 1252, 1253, 1254, 1255, 1256, 1257, 1258};

bool isAnsiPage(unsigned cp) {
    return std::find(kAnsiPages.begin(), kAnsiPages.end(), cp) != kAnsiPages.end();
}

struct Language {
    std::string_view code;
    unsigned cp;
};

// Windows' ANSI code page for each language it does not serve with cp1252.
constexpr Language kLanguages[] = {
    {"ru", 1251}, {"uk", 1251}, {"be", 1251}, {"bg", 1251}, {"mk", 1251}, {"sr", 1251},
    {"kk", 1251}, {"ky", 1251}, {"tt", 1251}, {"mn", 1251}, {"tg", 1251}, {"ba", 1251},
    {"ja", 932},  {"ko", 949},  {"pl", 1250}, {"cs", 1250}, {"sk", 1250}, {"hu", 1250},
    {"sl", 1250}, {"hr", 1250}, {"bs", 1250}, {"ro", 1250}, {"sq", 1250}, {"el", 1253},
    {"tr", 1254}, {"az", 1254}, {"uz", 1254}, {"he", 1255}, {"iw", 1255}, {"ar", 1256},
    {"fa", 1256}, {"ur", 1256}, {"et", 1257}, {"lv", 1257}, {"lt", 1257}, {"vi", 1258},
    {"th", 874},
};

}  // namespace

unsigned forLocale(std::string_view locale) {
    // language[_territory][.codeset][@modifier]
    std::string_view modifier;
    if (auto at = locale.find('@'); at != std::string_view::npos) {
        modifier = locale.substr(at + 1);
        locale = locale.substr(0, at);
    }
    if (auto dot = locale.find('.'); dot != std::string_view::npos) locale = locale.substr(0, dot);
    std::string_view territory;
    std::string_view language = locale;
    if (auto us = locale.find('_'); us != std::string_view::npos) {
        language = locale.substr(0, us);
        territory = locale.substr(us + 1);
    }
    std::string lang = lower(language);
    std::string terr = lower(territory);
    std::string mod = lower(modifier);

    // Scripts that differ from the language's usual one.
    if (lang == "sr" && mod == "latin") return 1250;
    if ((lang == "uz" || lang == "az") && mod == "cyrillic") return 1251;
    if (lang == "zh") return (terr == "tw" || terr == "hk" || terr == "mo") ? 950 : 936;
    for (const auto& l : kLanguages) {
        if (lang == l.code) return l.cp;
    }
    return kWestern;
}

std::optional<unsigned> parse(std::string_view text) {
    std::string t = lower(text);
    if (t == "utf-8" || t == "utf8" || t == "65001") return kUtf8;
    std::string_view digits = t;
    for (std::string_view prefix : {"windows-", "cp", "ms"}) {
        if (digits.substr(0, prefix.size()) == prefix) {
            digits.remove_prefix(prefix.size());
            break;
        }
    }
    if (digits.empty() || digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    unsigned cp = static_cast<unsigned>(std::stoul(std::string(digits)));
    if (!isAnsiPage(cp) || !supported(cp)) return std::nullopt;
    return cp;
}

unsigned fromEnvironment() {
    if (const char* forced = std::getenv("PELLIXLOCK_CODEPAGE"); forced && *forced) {
        if (auto cp = parse(forced)) return *cp;
    }
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(var);
        if (value && *value) return forLocale(value);
    }
    return kWestern;
}

std::string name(unsigned cp) {
    if (cp == kUtf8) return "utf-8";
    return "cp" + std::to_string(cp);
}

Converted toUtf8(unsigned cp, std::string_view bytes) { return toCharset(cp, bytes, "UTF-8"); }
Converted fromUtf8(unsigned cp, std::string_view text) { return fromCharset(cp, text, "UTF-8"); }

}  // namespace pellix::codepage
