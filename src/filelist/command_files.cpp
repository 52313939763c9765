#include "command_files.h"

#include <algorithm>
#include <cerrno>
#include <random>
#include <vector>

#include "crt.h"
#include "engine.h"
#include "win_types.h"
#include "host.h"
#include "win.h"

namespace pellix {

namespace {

// A few tries are plenty: 36^6 names, and a clash means only that a name is taken.
constexpr int kNameAttempts = 64;

std::string freshHiddenName() {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    static std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    std::string name = ".CDXXXXXX.part";
    for (std::size_t i = 3; i < 9; ++i) name[i] = letters[pick(generator)];
    return name;
}

std::string folderOf(const std::string& path) {
    auto cut = path.find_last_of('\\');
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

}  // namespace

std::string folderText(std::string folder) {
    if (folder.empty() || folder.back() != '\\') folder += '\\';
    return folder;
}

std::string hiddenWorkName(const std::string& folder) {
    return folder + freshHiddenName();
}

std::string createHiddenWorkFile(const std::string& folder) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string path = hiddenWorkName(folder);
        crt::FILE* f = crt::fopenFlags(path, kWrite | kCreate | kExclusive | kNoFollow);
        if (f) {
            if (crt::fclose(f) == 0) return path;
            crt::remove(path);
            return {};
        }
        if (errno != EEXIST) return {};
    }
    return {};
}

namespace {

bool sameContent(const std::string& a, const std::string& b) {
    crt::FILE* fa = crt::fopen(a, "rb");
    crt::FILE* fb = fa ? crt::fopen(b, "rb") : nullptr;
    bool same = fa && fb;
    std::vector<unsigned char> ba(1 << 16), bb(1 << 16);
    while (same) {
        std::size_t na = crt::fread(ba.data(), 1, ba.size(), fa);
        std::size_t nb = crt::fread(bb.data(), 1, bb.size(), fb);
        same = na == nb && std::equal(ba.begin(), ba.begin() + static_cast<std::ptrdiff_t>(na),
                                      bb.begin()) &&
               !crt::ferror(fa) && !crt::ferror(fb);
        if (na < ba.size()) break;
    }
    if (fa) crt::fclose(fa);
    if (fb) crt::fclose(fb);
    return same;
}

}  // namespace

void settleStagedContainers(const std::string& folder) {
    std::vector<std::string> staged;
    crt::FindData entry;
    std::intptr_t search = crt::findfirst(folder + ".CD??????.part", &entry);
    if (search == -1) return;
    do {
        if (!(entry.attrib & win::FILE_ATTRIBUTE_DIRECTORY)) staged.push_back(folder + entry.name);
    } while (crt::findnext(search, &entry) == 0);
    crt::findclose(search);

    for (auto& path : staged) {
        ContainerHeader header;
        HeaderStatus status = readContainerHeader(path, header);
        if (status == HeaderStatus::CannotOpen) continue;
        // No header, no stored name: nothing in it could be decrypted to anything.
        if (status == HeaderStatus::NotContainer || status == HeaderStatus::Truncated) {
            crt::remove(path);
            continue;
        }
        const std::string name = lastComponent(header.name);
        if (status != HeaderStatus::Ok || !usableName(name)) continue;
        const std::string final = folder + name + ".lkf";
        if (win::GetFileAttributesA(final.c_str()) == win::INVALID_FILE_ATTRIBUTES) {
            if (moveIntoPlace(path, final, false)) makeDurable(final);
        } else if (sameContent(path, final)) {
            crt::remove(path);
        }
    }
}

bool sameFile(const std::string& a, const std::string& b) {
    auto ia = host().identity(a);
    return ia && ia == host().identity(b);
}

std::string lastComponent(const std::string& stored) {
    std::string name(stored.c_str());
    auto cut = name.find_last_of("\\/:");
    return cut == std::string::npos ? name : name.substr(cut + 1);
}

bool usableName(const std::string& name) {
    return name.find_first_not_of('.') != std::string::npos;
}

bool syncToDisk(const std::string& path) {
    // Windows flushes a file only through a handle that may write to it.
    int fd = crt::open(path, kRead | kWrite);
    if (fd < 0) return false;
    bool synced = crt::commit(fd) == 0;
    crt::close(fd);
    return synced;
}

bool makeDurable(const std::string& path) {
    return syncToDisk(path) && host().syncFolder(folderOf(path)) == 0;
}

bool moveIntoPlace(const std::string& from, const std::string& to, bool replacing) {
    return replacing ? win::MoveFileExA(from.c_str(), to.c_str(), win::MOVEFILE_REPLACE_EXISTING)
                     : win::MoveFileA(from.c_str(), to.c_str());
}

bool stageAndMoveIntoPlace(const std::string& from, const std::string& destination,
                           bool replacing) {
    const std::string folder = folderOf(destination);
    // A move to another drive copies; a copy that fails half way is removed by the move itself.
    std::string staged;
    for (int attempt = 0; attempt < kNameAttempts && staged.empty(); ++attempt) {
        std::string candidate = hiddenWorkName(folder);
        if (crt::rename(from, candidate) == 0)
            staged = candidate;
        else if (errno != EEXIST)
            return false;
    }
    if (staged.empty()) return false;
    if (moveIntoPlace(staged, destination, replacing)) return true;
    crt::remove(staged);
    return false;
}

}  // namespace pellix
