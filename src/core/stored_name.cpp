// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/core/stored_name.h"

#include "src/platform/dbcs.h"
#include "src/platform/host.h"

namespace pellix::core {

std::string lastComponent(unsigned codePage, std::string_view path, std::string_view separators) {
    return std::string(dbcs::afterLastOf(codePage, path, separators));
}

const char* refusalText(NameRefusal refusal) {
    switch (refusal) {
        case NameRefusal::None:
            return "it can be used";
        case NameRefusal::Empty:
            return "it is empty";
        case NameRefusal::DotsOnly:
            return "it consists of dots only";
        case NameRefusal::TooLong:
            return "it is 512 bytes or longer";
        case NameRefusal::HoldsNul:
            return "it holds a NUL byte";
        case NameRefusal::HoldsControl:
            return "it holds control characters";
        case NameRefusal::NotUsableHere:
            return "this system cannot use it as a file name";
        case NameRefusal::TooLongHere:
            return "the name is too long for this system";
    }
    return "";
}

namespace {

// Byte by byte: no character of a double-byte code page has a control byte for its second byte,
// so one there is no text of the code page either.
bool holdsControl(std::string_view name) {
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

}  // namespace

StoredFileName storedNameAsFileName(unsigned codePage, std::string_view stored) {
    StoredFileName out;
    std::string name = lastComponent(codePage, stored);
    out.cut = name.size() != stored.size();
    if (name.empty())
        out.refusal = NameRefusal::Empty;
    else if (name.find_first_not_of('.') == std::string::npos)
        out.refusal = NameRefusal::DotsOnly;
    else if (name.size() > kLongestStoredName)
        out.refusal = NameRefusal::TooLong;
    else if (name.find('\0') != std::string::npos)
        out.refusal = NameRefusal::HoldsNul;
    else if (holdsControl(name))
        out.refusal = NameRefusal::HoldsControl;
    if (out.usable()) out.name = std::move(name);
    return out;
}

StoredFileName storedNameIn(Host& host, std::string_view stored, std::string_view folder) {
    StoredFileName out = storedNameAsFileName(host.ansiCodePage(), stored);
    if (!out.usable()) return out;
    if (!host.nameUsable(out.name))
        out.refusal = NameRefusal::NotUsableHere;
    else if (host.pathTooLong(std::string(folder) + out.name))
        out.refusal = NameRefusal::TooLongHere;
    if (!out.usable()) out.name.clear();
    return out;
}

}  // namespace pellix::core
