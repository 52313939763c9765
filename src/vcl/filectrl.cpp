// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/vcl/filectrl.h"

#include <algorithm>
#include <cctype>

#include "src/platform/crt_files.h"
#include "src/platform/dbcs.h"
#include "src/vcl/guard.h"
#include "src/platform/host.h"
#include "src/vcl/host_paths.h"
#include "src/vcl/sysutils.h"
#include "src/vcl/widgetset.h"
#include "src/platform/windows_calls.h"

namespace vcl {

namespace {
char upper(char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}
char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Names sorted with case ignored, as the VCL's sorted lists do; names equal but for case keep a
// fixed order. Keys are made once per name, so large folders sort in n log n.
std::vector<std::string> sortedByName(std::vector<std::string> names) {
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& n = names[i];
        bool ascii = std::all_of(n.begin(), n.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        std::string key;
        if (ascii) {
            key = n;
            for (char& c : key) c = lower(c);
        } else {
            key = ws::sortKey(n);
        }
        keys.emplace_back(std::move(key), i);
    }
    std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return names[a.second] < names[b.second];
    });
    std::vector<std::string> out;
    out.reserve(names.size());
    for (auto& k : keys) out.push_back(std::move(names[k.second]));
    return out;
}

// The full path of a folder to move to; raises EInOutError when it is no reachable folder.
std::string folderToEnter(const std::string& path, const std::string& base) {
    auto full = detail::fullPath(path, base);
    if (!full) throw EInOutError(static_cast<int>(win::ERROR_PATH_NOT_FOUND));
    if (int e = detail::folderError(*full)) throw EInOutError(e);
    return *full;
}

// Where a list starts: the current drive's current folder, or its root.
std::string startFolder() {
    char d = detail::currentDrive();
    if (!d) return {};
    std::string root = detail::rootOf(d);
    auto current = detail::fullPath(std::string(1, d) + ":", root);
    if (current && detail::folderError(*current) == 0) return *current;
    return root;
}

std::string join(const std::string& folder, const std::string& name) {
    return pellix::dbcs::joinPath(win::GetACP(), folder, name);
}
}  // namespace

// ---- TDriveComboBox

TDriveComboBox::TDriveComboBox(TComponent* AOwner)
    : TWinControl(AOwner, [](ws::Events& events) -> std::unique_ptr<ws::Control> {
          return ws::createComboBox(events);
      }) {
    combo().showDriveIcons();
    buildList();
    setDrive(detail::currentDrive());
}

ws::ComboBox& TDriveComboBox::combo() const {
    return static_cast<ws::ComboBox&>(*Backend());
}

// The drives are read again just before the list drops down, so a medium mounted since shows up
// when the user goes to choose a drive.
void TDriveComboBox::droppingDown() {
    detail::guarded(this, [&] { Update(); });
}

void TDriveComboBox::itemPicked(int index) {
    detail::guarded(this, [&] { picked(index); });
}

char TDriveComboBox::cased(char letter) const {
    return textCase_ == tcUpperCase ? upper(letter) : lower(letter);
}

void TDriveComboBox::buildList() {
    letters_.clear();
    win::DWORD mask = win::GetLogicalDrives();
    for (int i = 0; i < 26; ++i)
        if (mask & (1u << i)) letters_ += static_cast<char>('A' + i);
    std::vector<std::string> texts;
    for (char l : letters_) texts.push_back(std::string(1, cased(l)) + ":");
    combo().setItems(texts);
    auto at = drive_ ? letters_.find(upper(drive_)) : std::string::npos;
    combo().setCurrent(at == std::string::npos ? -1 : static_cast<int>(at));
}

void TDriveComboBox::Update() { buildList(); }

void TDriveComboBox::setDrive(char d) {
    if (combo().current() >= 0 && d && upper(d) == upper(drive_)) return;
    if (!d) {
        drive_ = 0;
        combo().setCurrent(-1);
    } else {
        drive_ = cased(d);
        auto at = letters_.find(upper(d));
        if (at != std::string::npos) combo().setCurrent(static_cast<int>(at));
    }
    Change();
}

void TDriveComboBox::setTextCase(TTextCase t) {
    textCase_ = t;
    buildList();
    if (drive_) drive_ = cased(drive_);
}

void TDriveComboBox::picked(int index) {
    if (index < 0 || index >= static_cast<int>(letters_.size())) return;
    // As the VCL's box: its own Drive first (a change fires OnChange), then OnChange again.
    setDrive(letters_[static_cast<std::size_t>(index)]);
    Change();
}

void TDriveComboBox::Change() {
    if (OnChange) OnChange(this);
}

// ---- TDirectoryListBox

TDirectoryListBox::TDirectoryListBox(TComponent* AOwner) : TCustomListBox(AOwner) {
    useFolderIcons();
    directory_ = startFolder();
    buildList();
}

void TDirectoryListBox::setDirectory(const std::string& d) {
    if (d.empty()) return;
    std::string full = folderToEnter(d, directory_);
    directory_ = full;
    // A change of directory on Windows: the drive remembers it, and it is the current drive.
    pellix::host().setCurrentFolder(full[0], full);
    detail::setCurrentDrive(full[0]);
    buildList();
    Change();
}

void TDirectoryListBox::setDrive(char d) {
    d = upper(d);
    if (d == getDrive()) return;
    if (d < 'A' || d > 'Z') throw EInOutError(15);  // ERROR_INVALID_DRIVE
    std::string root = detail::rootOf(d);
    auto current = detail::fullPath(std::string(1, d) + ":", root);
    // A remembered folder that has gone leaves the drive at its root, rather than out of reach.
    if (!current || detail::folderError(*current) != 0) {
        if (int e = detail::folderError(root)) throw EInOutError(e);
        current = root;
    }
    setDirectory(*current);
}

void TDirectoryListBox::buildList() {
    std::vector<ListRow> rows;
    if (directory_.empty()) {
        setRows({});
        return;
    }
    // The chain: the root, each folder on the way down, the current folder.
    std::string path = detail::rootOf(directory_[0]);
    rows.push_back(ListRow{path, 0, kOpenFolderRow, path});
    std::size_t i = 3;
    while (i < directory_.size()) {
        std::size_t j = pellix::dbcs::findFirstOf(win::GetACP(), directory_, "\\", i);
        if (j == std::string::npos) j = directory_.size();
        std::string name = directory_.substr(i, j - i);
        path = directory_.substr(0, j);
        rows.push_back(ListRow{name, static_cast<int>(rows.size()), kOpenFolderRow, path});
        i = j + 1;
    }
    int current = static_cast<int>(rows.size()) - 1;
    int level = static_cast<int>(rows.size());
    std::vector<std::string> names;
    if (auto entries = pellix::host().list(directory_)) {
        for (auto& e : *entries)
            if (e.directory && !e.hidden && !e.system) names.push_back(e.name);
    }
    for (auto& n : sortedByName(std::move(names))) {
        std::string sub = join(directory_, n);
        rows.push_back(ListRow{std::move(n), level, kClosedFolderRow, std::move(sub)});
    }
    setRows(std::move(rows));
    ItemIndex = current;
}

void TDirectoryListBox::Update() {
    buildList();
    Change();
}

std::string TDirectoryListBox::GetItemPath(int Index) const {
    if (Index < 0 || Index >= rowCount()) return {};
    return row(Index).path;
}

void TDirectoryListBox::OpenCurrent() {
    std::string path = GetItemPath(ItemIndex);
    if (!path.empty() && path != directory_) Directory = path;
}

void TDirectoryListBox::DblClick() {
    TCustomListBox::DblClick();
    OpenCurrent();
}

void TDirectoryListBox::Change() {
    if (OnChange) OnChange(this);
}

// ---- TFileListBox

TFileListBox::TFileListBox(TComponent* AOwner) : TCustomListBox(AOwner) {
    directory_ = startFolder();
    readFileNames();
}

void TFileListBox::setDirectory(const std::string& d) {
    if (d.empty()) return;
    std::string full = folderToEnter(d, directory_);
    // Folders that differ only in case are different folders on these hosts: compare exactly.
    if (full == directory_) return;
    directory_ = full;
    readFileNames();
}

void TFileListBox::setMask(const std::string& m) {
    mask_ = m;
    readFileNames();
}

void TFileListBox::Update() {
    readFileNames();
}

void TFileListBox::readFileNames() {
    std::vector<std::string> patterns;
    for (std::size_t i = 0; i <= mask_.size();) {
        std::size_t j = mask_.find(';', i);
        if (j == std::string::npos) j = mask_.size();
        std::string p = mask_.substr(i, j - i);
        while (!p.empty() && p.front() == ' ') p.erase(p.begin());
        while (!p.empty() && p.back() == ' ') p.pop_back();
        if (!p.empty()) patterns.push_back(p);
        i = j + 1;
    }
    std::vector<std::string> names;
    if (!directory_.empty()) {
        if (auto entries = pellix::host().list(directory_)) {
            names.reserve(entries->size());
            for (auto& e : *entries) {
                if (e.directory || e.hidden || e.system) continue;
                bool match = std::any_of(
                    patterns.begin(), patterns.end(),
                    [&](const std::string& p) { return crt::wildcardMatch(p, e.name); });
                if (match) names.push_back(std::move(e.name));
            }
        }
    }
    std::vector<ListRow> rows;
    rows.reserve(names.size());
    for (auto& n : sortedByName(std::move(names)))
        rows.push_back(ListRow{std::move(n), 0, kPlainRow, {}});
    setRows(std::move(rows));
}

// ---- ProcessPath

void ProcessPath(const std::string& EditText, char& Drive, std::string& DirPart,
                 std::string& FilePart) {
    std::string text = EditText;
    for (char& c : text)
        if (c == '/') c = '\\';
    Drive = detail::currentDrive();
    std::string dir = text;
    if (text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':') {
        Drive = upper(text[0]);
        dir = text.substr(2);
    }
    std::string root = std::string(1, Drive) + ":";

    auto cut = pellix::dbcs::findLastOf(win::GetACP(), dir, "\\");
    FilePart = cut == std::string::npos ? dir : dir.substr(cut + 1);
    if (dir.size() == FilePart.size() + 1) {
        DirPart.assign(1, '\\');  // (assigning a literal trips a false -Wrestrict in GCC 12)
    } else if (dir.size() > FilePart.size()) {
        DirPart = dir.substr(0, dir.size() - FilePart.size() - 1);
    } else {
        // No folder given: the drive's current folder.
        auto current = detail::fullPath(root, detail::rootOf(Drive));
        DirPart = current ? current->substr(2) : "\\";
    }
    std::string folder = folderToEnter(root + DirPart, detail::rootOf(Drive));
    bool pattern = FilePart.find_first_of("*?") != std::string::npos;
    if (!FilePart.empty() && !pattern && !FileExists(join(folder, FilePart))) {
        // A last part that is not a file must be a folder; it belongs to the folder part.
        folderToEnter(join(folder, FilePart), folder);
        DirPart = DirPart.size() == 1 ? "\\" + FilePart : DirPart + "\\" + FilePart;
        FilePart.clear();
    }
}

}  // namespace vcl
