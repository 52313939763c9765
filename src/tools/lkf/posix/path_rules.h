#pragma once
// How paths of this system are cut and joined, and which names it cannot create.

#include <optional>
#include <string>
#include <string_view>

namespace lkf::system {

inline constexpr std::string_view kSeparators = "/";
inline constexpr char kSeparator = '/';

// Every byte but '/' and NUL may be in a name here; those are refused before this is asked.
inline std::optional<std::string> nameProblem(std::string_view) {
    return std::nullopt;
}

}  // namespace lkf::system
