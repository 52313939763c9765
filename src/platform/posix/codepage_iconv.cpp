// Code-page conversion through the C library's iconv.
//
// Conversions go through UTF-32 in two steps, because iconv reports a malformed input and a
// character the target cannot hold with the same error: the first step can only meet the former,
// the second only the latter.

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "codepage.h"

namespace pellix::codepage {

namespace {

constexpr char kWide[] = "UTF-32LE";
constexpr std::uint32_t kReplacement = 0xFFFD;

std::string iconvName(unsigned cp) {
    if (cp == kUtf8) return "UTF-8";
    return "CP" + std::to_string(cp);
}

// Opened descriptors, one set per thread (a descriptor carries state and is not shared).
class Descriptors {
public:
    ~Descriptors() {
        for (auto& [key, cd] : open_) ::iconv_close(cd);
    }
    // (iconv_t)-1 when the system has no such conversion.
    iconv_t get(const std::string& to, const std::string& from) {
        auto key = std::make_pair(to, from);
        auto it = open_.find(key);
        if (it == open_.end()) it = open_.emplace(key, ::iconv_open(to.c_str(), from.c_str())).first;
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

bool invalidDescriptor(iconv_t cd) { return cd == reinterpret_cast<iconv_t>(-1); }

// Runs one conversion to its end. onError is called with the remaining input when iconv stops
// on a sequence it cannot take; it consumes some of it and appends what stands in for it.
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
            flushing = true;  // stateful code pages (cp1258) may hold a character back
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

void appendWide(std::string& out, std::uint32_t c) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((c >> (8 * i)) & 0xFF));
}

bool ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

Converted convert(const std::string& to, const std::string& from, std::string_view input) {
    Converted result;
    // Every ANSI code page and every locale encoding in use agrees with ASCII, and most names
    // are ASCII: those need no trip through iconv.
    if (ascii(input)) {
        result.bytes = std::string(input);
        return result;
    }
    iconv_t decode = descriptors().get(kWide, from);
    iconv_t encode = descriptors().get(to, kWide);
    if (invalidDescriptor(decode) || invalidDescriptor(encode)) {
        result.exact = false;
        return result;
    }
    std::string wide;
    bool ok = run(decode, input, wide, [&](char*& in, std::size_t& left, std::string& out) {
        // A byte that starts no character of the source: skip it, mark the gap.
        ++in;
        --left;
        appendWide(out, kReplacement);
        result.exact = false;
    });
    ok = ok && run(encode, wide, result.bytes, [&](char*& in, std::size_t& left, std::string& out) {
        // A character the target cannot hold: one '?' for it, as Windows does.
        std::size_t step = left < 4 ? left : 4;
        in += step;
        left -= step;
        out.push_back('?');
        result.exact = false;
    });
    if (!ok) result.exact = false;
    return result;
}

}  // namespace

bool supported(unsigned cp) {
    return !invalidDescriptor(descriptors().get(kWide, iconvName(cp))) &&
           !invalidDescriptor(descriptors().get(iconvName(cp), kWide));
}

Converted toCharset(unsigned cp, std::string_view bytes, const std::string& charset) {
    return convert(charset, iconvName(cp), bytes);
}

Converted fromCharset(unsigned cp, std::string_view text, const std::string& charset) {
    return convert(iconvName(cp), charset, text);
}

}  // namespace pellix::codepage
