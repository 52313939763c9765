#pragma once
// The file a run produces. It is written under a temporary name beside its destination and
// renamed into place only when complete, so that a failed or interrupted run leaves nothing at
// the destination and an existing file is never replaced unasked. Partial plain content is
// overwritten with zeros before its name is removed.

#include <cstdint>
#include <memory>
#include <string>

namespace lkf {

// Restores the terminal and discards the pending output when the run is interrupted by SIGINT,
// SIGTERM, SIGHUP or SIGQUIT; then the signal ends the process as usual. While an output is
// pending the signal is held back until the engine has stopped writing to it (it asks
// interruptPending() at each progress report) and the output has been wiped and removed. A
// write past a file-size limit (SIGXFSZ) is an ordinary write failure. Call once at start.
void installInterruptCleanup();
// True once a signal has come that is to end the run; the engine is then told to stop.
bool interruptPending();

// Lets the interrupt cleanup put a terminal back while a password is typed (null: none). On
// POSIX restore runs in a signal handler and may only make async-signal-safe calls.
void setTerminalToRestore(void (*restore)());

// What the system is told before anything else: on POSIX, that a file-size limit (ulimit -f)
// makes a write fail with EFBIG instead of ending the run by a signal; on Windows, that standard
// input is read as the bytes it holds.
void prepareProcess();

// Forces a folder's entries to the disk ("" the current folder): 0 or an errno value.
int syncFolder(const std::string& folder);

class PendingOutput {
  public:
    enum class Content { Container, Plain };

    // Creates an empty owner-only file with a fresh name in the destination's folder. Nothing is
    // returned and error holds why when that fails.
    static std::unique_ptr<PendingOutput> create(const std::string& destination, Content content,
                                                 std::string& error);
    ~PendingOutput();  // discards unless committed
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    // The temporary file's path, in the form the destination was typed.
    const std::string& path() const { return path_; }
    std::uint64_t size() const;
    // Starts writing what is in the file so far to the disk, without waiting for it, so that
    // the disk works while the engine does and commit's sync has little left to wait for.
    void startWriteback();

    // Forces the content to the disk and gives it the destination's name. Without replace an
    // existing destination, even one that appeared while the run went on, is left alone (EEXIST);
    // with it, only a regular file or a symbolic link is replaced, anything else is left alone
    // (EEXIST). Returns 0 or an errno value; on failure the output has been discarded. The
    // destination's folder is forced to the disk too, unless the caller does that later for a
    // whole run (syncTheFolder false): until then a power loss may lose the new name, never the
    // content under it.
    int commit(bool replace, bool syncTheFolder = true);
    // After a commit: 0, or why the destination's folder could not be forced to the disk.
    int folderSyncError() const { return folderSyncError_; }
    // Wipes plain content, then removes the file.
    void discard();

  private:
    PendingOutput(std::string destination, std::string path, int fd, Content content);
    // The name still leads to the file this run created (nobody swapped it meanwhile).
    bool stillOurs() const;

    std::string destination_;
    std::string path_;
    int fd_;
    Content content_;
    // Which file the run created, to tell it from one swapped in under its name.
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
    std::uint64_t writebackFrom_ = 0;
    int folderSyncError_ = 0;
};

}  // namespace lkf
