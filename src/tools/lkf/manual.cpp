// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/tools/lkf/manual.h"

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <optional>

namespace lkf::manual {

namespace {

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        if (end == std::string_view::npos) end = text.size();
        out.push_back(text.substr(0, end));
        text.remove_prefix(end < text.size() ? end + 1 : end);
    }
    return out;
}

std::size_t indentOf(std::string_view line) {
    std::size_t n = line.find_first_not_of(' ');
    return n == std::string_view::npos ? 0 : n;
}

bool blank(std::string_view line) { return line.find_first_not_of(' ') == std::string_view::npos; }

struct Section {
    std::string title;
    std::vector<std::string_view> body;
};

std::vector<Section> sections(std::string_view page) {
    std::vector<Section> out;
    for (std::string_view line : lines(page)) {
        if (!line.empty() && line.front() != ' ')
            out.push_back({std::string(line), {}});
        else if (!out.empty())
            out.back().body.push_back(line);
    }
    // The blank lines between sections belong to neither.
    for (Section& s : out)
        while (!s.body.empty() && blank(s.body.back())) s.body.pop_back();
    return out;
}

const Section* findSection(const std::vector<Section>& all, std::string_view title) {
    for (const Section& s : all)
        if (s.title == title) return &s;
    return nullptr;
}

// Lines of SYNOPSIS and EXAMPLES are commands to be typed, shown as they are, unless they begin
// a sentence.
bool typedSection(std::string_view title) { return title == "SYNOPSIS" || title == "EXAMPLES"; }

// "0   done ..." in EXIT STATUS: a heading and its text on one line.
std::optional<std::size_t> inlineHeadingEnd(std::string_view text) {
    std::size_t gap = text.find("   ");
    if (gap == std::string_view::npos || gap == 0 || text.find(' ') != gap) return std::nullopt;
    return gap;
}

// The parts of a section's text, in order, as each output marks them up.
struct Part {
    enum Kind { Paragraph, Heading, Body, Verbatim } kind;
    std::vector<std::string> lines;  // without their indent (Verbatim: less 4 of it beyond its own)
    bool afterHeading = false;       // a Body's or Verbatim's place: under a heading
};

std::vector<Part> parts(const Section& s) {
    std::vector<Part> out;
    bool underHeading = false;
    auto add = [&](Part::Kind kind, std::string text, bool continues) {
        if (continues && !out.empty() && out.back().kind == kind)
            out.back().lines.push_back(std::move(text));
        else
            out.push_back({kind, {std::move(text)}, underHeading});
    };
    bool previousBlank = true;
    for (std::size_t i = 0; i < s.body.size(); ++i) {
        std::string_view line = s.body[i];
        if (blank(line)) {
            previousBlank = true;
            continue;
        }
        const std::size_t indent = indentOf(line);
        std::string_view text = line.substr(indent);
        const bool continues = !previousBlank;
        previousBlank = false;
        if (indent >= 12) {
            add(Part::Verbatim, std::string(line.substr(12)), continues);
            continue;
        }
        if (indent >= 8) {
            add(Part::Body, std::string(text), continues && out.back().kind != Part::Heading);
            continue;
        }
        if (typedSection(s.title) && !std::isupper(static_cast<unsigned char>(text.front()))) {
            underHeading = false;
            add(Part::Verbatim, std::string(text), continues);
            continue;
        }
        if (auto gap = inlineHeadingEnd(text)) {
            underHeading = true;
            out.push_back({Part::Heading, {std::string(text.substr(0, *gap))}, false});
            std::string_view rest = text.substr(*gap);
            out.push_back({Part::Body, {std::string(rest.substr(rest.find_first_not_of(' ')))},
                           true});
            continue;
        }
        const bool nextIsBody = i + 1 < s.body.size() && !blank(s.body[i + 1]) &&
                                indentOf(s.body[i + 1]) >= 8;
        if (nextIsBody && !continues) {
            underHeading = true;
            out.push_back({Part::Heading, {std::string(text)}, false});
            continue;
        }
        underHeading = false;
        add(Part::Paragraph, std::string(text), continues);
    }
    return out;
}

// ---- roff

std::string roffText(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else if (byte >= 0xC0) {
            // Beyond ASCII as groff's own escape, so that the page needs no input encoding.
            const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
            unsigned code = byte & (0x7Fu >> length);
            for (std::size_t k = 1; k < length && i + 1 < text.size(); ++k)
                code = (code << 6) | (static_cast<unsigned char>(text[++i]) & 0x3Fu);
            char escape[16];
            std::snprintf(escape, sizeof escape, "\\[u%04X]", code);
            out += escape;
        } else {
            out += c;
        }
    }
    if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
    return out;
}

bool placeholder(std::string_view word) {
    bool letter = false;
    for (char c : word) {
        if (std::islower(static_cast<unsigned char>(c))) return false;
        letter = letter || std::isupper(static_cast<unsigned char>(c));
    }
    return letter;
}

// A heading: what is typed in bold, what stands for something (CONTAINER, CP) in italics.
std::string roffHeading(std::string_view heading) {
    std::string out;
    std::size_t at = 0;
    while (at < heading.size()) {
        std::size_t end = heading.find(' ', at);
        if (end == std::string_view::npos) end = heading.size();
        std::string_view word = heading.substr(at, end - at);
        std::string_view bare = word;
        std::string trail;
        if (!bare.empty() && (bare.back() == ',')) {
            bare.remove_suffix(1);
            trail = ",";
        }
        if (at) out += ' ';
        out += (placeholder(bare) ? "\\fI" : "\\fB") + roffText(bare) + "\\fR" + trail;
        at = end + 1;
    }
    return out;
}

// ---- Markdown

std::string markdownText(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '*' || c == '_' || c == '`' || c == '[' || c == ']' || c == '<')
            out += '\\';
        out += c;
    }
    return out;
}

std::string sentenceCase(std::string_view title) {
    std::string out(title);
    for (std::size_t i = 1; i < out.size(); ++i)
        out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
    return out;
}

std::vector<std::string> optionsOf(std::string_view synopsisLine) {
    std::vector<std::string> out;
    for (std::size_t at = 0; (at = synopsisLine.find("[-", at)) != std::string_view::npos;) {
        std::size_t end = synopsisLine.find(']', at);
        // "[--jobs N]": the option is its name, without its value.
        std::size_t name = std::min(end, synopsisLine.find(' ', at));
        out.emplace_back(synopsisLine.substr(at + 1, name - at - 1));
        at = end;
    }
    out.emplace_back("--codepage");
    out.emplace_back("--help");
    return out;
}

}  // namespace

std::string page(std::string_view source, System system) {
    std::string out;
    // Whose lines these are: both systems', or one system's between its mark and [end].
    bool mine = true;
    for (std::string_view line : lines(source)) {
        if (!line.empty() && line.front() == '%') continue;
        if (line == "[posix]") {
            mine = system == System::Posix;
        } else if (line == "[win32]") {
            mine = system == System::Windows;
        } else if (line == "[end]") {
            mine = true;
        } else if (mine) {
            out += line;
            out += '\n';
        }
    }
    return out;
}

std::vector<std::string> synopsis(std::string_view page, std::string_view command) {
    std::vector<std::string> out;
    const auto all = sections(page);
    const Section* s = findSection(all, "SYNOPSIS");
    if (!s) return out;
    const std::string prefix = "lkf " + std::string(command) + " ";
    for (std::string_view line : s->body) {
        if (blank(line)) break;
        std::string_view text = line.substr(indentOf(line));
        if (command.empty() || text.substr(0, prefix.size()) == prefix) out.emplace_back(text);
    }
    return out;
}

std::string commandPage(std::string_view page, std::string_view command) {
    const auto all = sections(page);
    const Section* commands = findSection(all, "COMMANDS");
    const std::vector<std::string> usage = synopsis(page, command);
    if (!commands || usage.empty()) return {};
    // The command's text: the lines under its heading, up to the next heading.
    std::vector<std::string_view> text;
    bool in = false;
    const std::string heading = std::string(command) + " ";
    for (std::string_view line : commands->body) {
        if (!blank(line) && indentOf(line) == 4) {
            in = line.substr(4, heading.size()) == heading;
            continue;
        }
        if (in) text.push_back(line);
    }
    while (!text.empty() && blank(text.back())) text.pop_back();
    std::string description, exit;
    bool exitParagraph = false;
    bool previousBlank = true;
    for (std::string_view line : text) {
        if (blank(line)) {
            previousBlank = true;
            (exitParagraph ? exit : description) += '\n';
            continue;
        }
        if (previousBlank) exitParagraph = line.substr(indentOf(line)).rfind("Exit status:", 0) == 0;
        previousBlank = false;
        std::string_view at4 = line.substr(4);
        if (exitParagraph) {
            // Under its own title the paragraph needs no "Exit status:" of its own.
            constexpr std::string_view kLead = "Exit status: ";
            if (exit.empty() && at4.substr(4, kLead.size()) == kLead)
                exit = "    " + std::string(at4.substr(4 + kLead.size())) + '\n';
            else
                exit += std::string(at4) + '\n';
        } else {
            description += std::string(at4) + '\n';
        }
    }
    while (description.size() > 1 && description.substr(description.size() - 2) == "\n\n")
        description.pop_back();
    while (exit.size() > 1 && exit.substr(exit.size() - 2) == "\n\n") exit.pop_back();
    std::string out = "SYNOPSIS\n";
    for (const std::string& u : usage) out += "    " + u + "\n";
    out += "\nDESCRIPTION\n" + description;
    if (const Section* options = findSection(all, "OPTIONS")) {
        std::string chosen;
        bool take = false;
        const std::vector<std::string> wanted = optionsOf(usage.front());
        for (std::string_view line : options->body) {
            if (!blank(line) && indentOf(line) == 4) {
                // The heading names the option and its short form ("--jobs N, -j"); the
                // synopsis may give either.
                take = false;
                for (std::size_t at = 4; at < line.size();) {
                    const std::size_t comma = std::min(line.find(", ", at), line.size());
                    std::string_view part = line.substr(at, comma - at);
                    std::string_view name = part.substr(0, part.find(' '));
                    for (const std::string& w : wanted) take = take || name == w;
                    at = comma + 2;
                }
                if (take && !chosen.empty()) chosen += '\n';
            }
            if (take && !blank(line)) chosen += std::string(line) + '\n';
        }
        out += "\nOPTIONS\n" + chosen;
    }
    if (!exit.empty()) out += "\nEXIT STATUS\n" + exit;
    out += "\n'lkf --help' shows the whole manual.\n";
    return out;
}

std::string manPage(std::string_view page, std::string_view version, std::string_view date) {
    std::string out = ".\\\" Made from src/tools/lkf/manual.txt, the text of lkf --help.\n";
    out += ".TH LKF 1 \"" + std::string(date) + "\" \"PellixLock " + std::string(version) +
           "\" \"User Commands\"\n";
    for (const Section& s : sections(page)) {
        out += ".SH " + s.title + "\n";
        bool started = false;
        for (const Part& p : parts(s)) {
            switch (p.kind) {
                case Part::Heading:
                    out += ".TP\n" + roffHeading(p.lines.front()) + "\n";
                    started = false;
                    break;
                case Part::Body:
                    if (started) out += ".IP\n";
                    for (const auto& l : p.lines) out += roffText(l) + "\n";
                    started = true;
                    break;
                case Part::Paragraph:
                    if (started) out += ".PP\n";
                    for (const auto& l : p.lines) out += roffText(l) + "\n";
                    started = true;
                    break;
                case Part::Verbatim:
                    if (started) out += p.afterHeading ? ".IP\n" : ".PP\n";
                    out += ".nf\n";
                    for (const auto& l : p.lines) out += roffText(l) + "\n";
                    out += ".fi\n";
                    started = true;
                    break;
            }
        }
    }
    return out;
}

std::string markdown(std::string_view page) {
    std::string out;
    for (const Section& s : sections(page)) {
        if (s.title == "NAME") continue;
        out += "### " + sentenceCase(s.title) + "\n";
        for (const Part& p : parts(s)) {
            const std::string indent = p.afterHeading ? "  " : "";
            out += '\n';
            switch (p.kind) {
                case Part::Heading:
                    out += "- `" + p.lines.front() + "`";
                    break;
                case Part::Body:
                case Part::Paragraph:
                    for (std::size_t i = 0; i < p.lines.size(); ++i)
                        out += (i ? "\n" + indent : indent) + markdownText(p.lines[i]);
                    break;
                case Part::Verbatim:
                    out += indent + "```\n";
                    for (const auto& l : p.lines) out += indent + l + "\n";
                    out += indent + "```";
                    break;
            }
            out += '\n';
        }
        out += '\n';
    }
    while (out.size() > 1 && out.substr(out.size() - 2) == "\n\n") out.pop_back();
    return out;
}

}  // namespace lkf::manual
