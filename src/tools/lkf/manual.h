// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// lkf's manual is one page on every system; the paragraphs that tell of the system (its
// examples, the kinds of files it has, where names and passwords come from) are pieces of
// posix/ or win32/ manual_pieces.h, each put in place of the page's line "{name}".

#include <span>
#include <string>
#include <string_view>

namespace lkf::manual {

struct Piece {
    std::string_view name;
    // Whole lines, each with its line end; a first line end only opens the raw string. Empty:
    // the marker's line goes.
    std::string_view text;
};

inline std::string fill(std::string_view page, std::span<const Piece> pieces) {
    std::string out;
    while (!page.empty()) {
        std::size_t end = page.find('\n');
        end = end == std::string_view::npos ? page.size() : end + 1;
        std::string_view line = page.substr(0, end);
        page.remove_prefix(end);
        std::string_view bare = line.substr(0, line.find('\n'));
        bool replaced = false;
        if (bare.size() > 2 && bare.front() == '{' && bare.back() == '}')
            for (const Piece& p : pieces)
                if (p.name == bare.substr(1, bare.size() - 2)) {
                    std::string_view text = p.text;
                    if (!text.empty() && text.front() == '\n') text.remove_prefix(1);
                    out += text;
                    replaced = true;
                    break;
                }
        if (!replaced) out += line;
    }
    return out;
}

}  // namespace lkf::manual
