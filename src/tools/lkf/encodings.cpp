// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/tools/lkf/encodings.h"

#include "src/platform/codepage.h"
#include "src/tools/lkf/native_host.h"
#include "src/platform/secure_zero.h"

namespace lkf {

namespace cp = pellix::codepage;

namespace {

bool isUtf8Charset(const std::string& charset) {
    return charset == "UTF-8" || charset == "utf-8" || charset == "UTF8" || charset == "utf8";
}

}  // namespace

Encodings::Encodings(unsigned codePage, std::string userCharset)
    : codePage_(codePage), userCharset_(std::move(userCharset)) {}

std::string Encodings::codePageName() const {
    return cp::name(codePage_);
}

bool Encodings::asBytes() const {
    return codePage_ == cp::kUtf8;
}

Conversion Encodings::toCodePage(std::string_view typed) const {
    return convertTyped(typed, false);
}

Conversion Encodings::passwordToCodePage(std::string_view typed) const {
    return convertTyped(typed, true);
}

Conversion Encodings::convertTyped(std::string_view typed, bool keyboard) const {
    if (asBytes()) return {std::string(typed), std::nullopt};
    // Two steps, so that the reason can tell a typo in the encoding from a missing character.
    cp::Converted text = cp::fromCharset(cp::kUtf8, typed, userCharset_);
    if (!text.exact) return {{}, "it is no text in " + userEncodingName(userCharset_)};
    cp::Converted bytes =
        keyboard ? cp::fromTypedUtf8(codePage_, text.bytes) : cp::fromUtf8(codePage_, text.bytes);
    pellix::secureZero(text.bytes.data(), text.bytes.size());
    if (!bytes.exact) return {{}, codePageName() + " has no character for some of it"};
    return {std::move(bytes.bytes), std::nullopt};
}

Conversion Encodings::codePageToText(std::string_view bytes) const {
    if (asBytes()) return {std::string(bytes), std::nullopt};
    cp::Converted text = cp::toUtf8(codePage_, bytes);
    if (!text.exact) return {{}, "its bytes are no text of " + codePageName()};
    return {std::move(text.bytes), std::nullopt};
}

Conversion Encodings::textToUser(std::string_view text) const {
    if (asBytes() || isUtf8Charset(userCharset_)) return {std::string(text), std::nullopt};
    cp::Converted out = cp::toCharset(cp::kUtf8, text, userCharset_);
    if (!out.exact)
        return {{}, userEncodingName(userCharset_) + " has no character for " +
                        "some of it"};
    return {std::move(out.bytes), std::nullopt};
}

}  // namespace lkf
