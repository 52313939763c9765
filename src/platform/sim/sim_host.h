#pragma once
// A simulated PC: Windows version, drive letters on folders of this machine, free-space answers,
// registry values and injected faults, read from a JSON description or set up by tests.

#include <filesystem>
#include <set>

#include "folder_host.h"

namespace pellix {

class SimHost : public FolderHost {
public:
    SimHost() = default;

    // Reads a description; folders are relative to the description's own folder (or to base).
    // Throws std::runtime_error with a plain message when the description is not usable.
    static std::unique_ptr<SimHost> fromJson(const std::string& text,
                                             const std::filesystem::path& base);
    static std::unique_ptr<SimHost> fromFile(const std::filesystem::path& file);

    // Faults. Paths are program paths, compared without regard to case.
    // After this many bytes have been written on the drive, every write fails as on a full disk.
    void failWritesAfter(char drive, std::uint64_t bytes);
    void cannotOpen(std::string_view path);
    void cannotRead(std::string_view path);
    void renameFails(std::string_view path);  // a move from or to this path is refused
    void clearFaults();

    // Bytes written on a drive since the host was made.
    std::uint64_t bytesWritten(char drive);

    std::unique_ptr<HostFile> open(std::string_view path, unsigned flags, int& error) override;
    int rename(std::string_view from, std::string_view to) override;

    static std::string canonical(std::string_view programPath);

protected:
    std::unique_ptr<HostFile> wrapFile(std::unique_ptr<HostFile> file, std::string_view path,
                                       char drive) override;

private:
    friend class SimFile;
    bool consumeWrite(char drive, std::size_t want, std::size_t& allowed);
    std::uint64_t bytesWrittenLocked(char drive);

    std::mutex faultMutex_;
    std::map<char, std::uint64_t> writeLimit_;
    std::map<char, std::uint64_t> written_;
    std::set<std::string> cannotOpen_;
    std::set<std::string> cannotRead_;
    std::set<std::string> renameFails_;
};

// "5.1" -> the GetVersion value 0x0105; "4.10" -> 0x0A04.
win::DWORD parseWindowsVersion(std::string_view text);

}  // namespace pellix
