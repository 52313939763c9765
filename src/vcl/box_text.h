// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The text of a message box, broken into lines that fit its width. A box's text often holds a
// path ("File E:\secure\reports\2024\...\summary.doc.lkf encrypt failed!"), one long word to a
// line breaker that breaks only at blanks: it would be cut inside a name, or run off the box.
// Here a line may also end after a path's separator ("\" or "/"), so that a path is broken
// between its folders and each name stays whole; only a name wider than the box by itself runs
// past its line. The lines the text already has are kept. Both backends break their boxes'
// text with it, in their own characters and their own font's measure.

#include <cstddef>

namespace vcl::detail {

// text: a standard string of the backend's characters (std::u16string, std::wstring);
// width(piece): the piece's width when shown. The text with '\n' where a line ends.
template <class String, class Width>
String breakBoxText(const String& text, int maxWidth, Width width) {
    using Char = typename String::value_type;
    auto isBreakAfter = [](Char c) { return c == Char(' ') || c == Char('\\') || c == Char('/'); };
    String out;
    String line;
    // A line ends without its trailing blanks; what ends in a separator keeps it.
    auto trimmed = [](String s) {
        while (!s.empty() && s.back() == Char(' ')) s.pop_back();
        return s;
    };
    auto endLine = [&] {
        out += trimmed(line);
        out += Char('\n');
        line = String();
    };
    std::size_t i = 0;
    const std::size_t n = static_cast<std::size_t>(text.size());
    while (i < n) {
        if (text[i] == Char('\n')) {
            out += trimmed(line);
            out += Char('\n');
            line = String();
            ++i;
            continue;
        }
        // The next piece: up to and with the next break opportunity, or the line's end.
        std::size_t end = i;
        while (end < n && text[end] != Char('\n') && !isBreakAfter(text[end])) ++end;
        while (end < n && text[end] == Char(' ')) ++end;
        if (end < n && (text[end] == Char('\\') || text[end] == Char('/'))) ++end;
        String piece = String(text.substr(i, end - i));
        if (!line.empty() && width(trimmed(line + piece)) > maxWidth) {
            endLine();
            // A new line does not start with the blanks that ended the last one.
            std::size_t lead = 0;
            while (lead < piece.size() && piece[lead] == Char(' ')) ++lead;
            piece = String(piece.substr(lead));
        }
        line += piece;
        i = end;
    }
    out += trimmed(line);
    return out;
}

}  // namespace vcl::detail
