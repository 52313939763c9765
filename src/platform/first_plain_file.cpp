// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/platform/first_plain_file.h"

#include "src/platform/crt_files.h"
#include "src/platform/win_types.h"

namespace pellix {

std::optional<std::string> firstPlainFile(const std::string& folder,
                                          const std::function<bool(const std::string& path)>& accept) {
    crt::FindData entry;
    std::intptr_t search = crt::findfirst(folder + "*.*", &entry);
    if (search == -1) return std::nullopt;
    const unsigned skip =
        win::FILE_ATTRIBUTE_DIRECTORY | win::FILE_ATTRIBUTE_HIDDEN | win::FILE_ATTRIBUTE_SYSTEM;
    std::optional<std::string> found;
    do {
        if (entry.attrib & skip) continue;
        std::string path = folder + entry.name;
        if (accept(path)) found = std::move(path);
    } while (!found && crt::findnext(search, &entry) == 0);
    crt::findclose(search);
    return found;
}

}  // namespace pellix
