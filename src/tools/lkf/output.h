// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The file a run produces. It is written under a temporary name beside its destination and
// renamed into place only when complete, so that a failed or interrupted run leaves nothing at
// the destination and an existing file is never replaced unasked. Partial plain content is
// overwritten with zeros before its name is removed.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/platform/plain_journal.h"

namespace lkf {

// Restores the terminal and discards the pending outputs when the run is interrupted by SIGINT,
// SIGTERM, SIGHUP or SIGQUIT; then the signal ends the process as usual. While any output is
// pending the signal is held back until the engine has stopped writing (it asks
// interruptPending() at each progress report) and every pending output has been wiped and
// removed: the run must discard them all once it sees interruptPending(), and the last discard
// ends the process. A write past a file-size limit (SIGXFSZ) is an ordinary write failure. Call
// once at start.
void installInterruptCleanup();
// True once a signal has come that is to end the run; the engine is then told to stop.
bool interruptPending();

// Lets the interrupt cleanup put a terminal back while a password is typed (null: none). On
// POSIX restore runs in a signal handler and may only make async-signal-safe calls.
void setTerminalToRestore(void (*restore)());

// The lock file of the folder the run holds ("" none): an interrupt that ends the run removes it,
// as the run's own end does, so that no folder keeps the lock file of a run that was stopped.
void setFolderLockFile(const std::string& path);

// What the system is told before anything else: on POSIX, that a file-size limit (ulimit -f)
// makes a write fail with EFBIG instead of ending the run by a signal; on Windows, that standard
// input is read as the bytes it holds.
void prepareProcess();

// Counts as one pending output while it lives, so that an interrupt is held back until it goes:
// a parallel run holds one while its workers may still create outputs, so that the last
// discard cannot come before every worker has stopped and its outputs are discarded too.
class RunHold {
  public:
    RunHold();
    ~RunHold();
    RunHold(const RunHold&) = delete;
    RunHold& operator=(const RunHold&) = delete;
};

// Lives while the outputs of a batch take their names, one after the other on this thread: on
// POSIX the interrupt signals are held once for them all rather than once a name, and whether
// their folder refuses new names is looked at once a folder. A signal that comes meanwhile is
// taken when it goes, as if it had come then; with workers running, one of theirs takes it at
// once, and each name is still preceded by the look at interruptPending().
class NamingHold {
  public:
    NamingHold();
    ~NamingHold();
    NamingHold(const NamingHold&) = delete;
    NamingHold& operator=(const NamingHold&) = delete;

  private:
    bool outermost_ = false;
};

// Forces a folder's entries to the disk ("" the current folder): 0 or an errno value.
int syncFolder(const std::string& folder);

// The journal of lkf's plain outputs: each is noted before it is made and struck once it is gone
// or has its final name (plain_journal.h).
pellix::journal::Journal& plainOutputJournal();
// Wipes and removes the plain outputs that runs ended by a kill or a crash left, as the journal
// names them; says so on standard error when there were any. Where no journal is kept (Windows),
// nothing.
void removeLeftoverPlainOutputs();

// What tells a file from another put under its name, or from itself rewritten: which file it is
// (device and inode; on Windows volume serial and file index), its size and its last write.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t node = 0;
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // nanoseconds on POSIX, 100-nanosecond ticks on Windows
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
// The stamp of what is at path: a regular file, or a symbolic link itself, not followed, since
// that is what a rename over the name replaces; nothing when neither is there.
std::optional<FileStamp> stampOf(const std::string& path);

// Not an errno value: what commit returns when the file to be replaced is no longer the one
// expected (PendingOutput::replaceOnly).
inline constexpr int kDestinationChanged = -1;
// Nor is this: what commit returns when the temporary file was swapped for another file under
// its name.
inline constexpr int kTemporaryReplaced = -2;

class PendingOutput {
  public:
    enum class Content { Container, Plain };

    // Creates an empty owner-only file with a fresh name in the destination's folder. Nothing is
    // returned and error holds why when that fails. nameless: where the file system can make a
    // file without a name (Linux), the file is made so and gets its only name at the commit, so
    // that a run of many files takes the folder's lock once a file rather than twice, and a run
    // that is killed leaves nothing behind; elsewhere it is staged under a name as ever. Only for
    // container content committed without replacing.
    static std::unique_ptr<PendingOutput> create(const std::string& destination, Content content,
                                                 std::string& error, bool nameless = false);
    ~PendingOutput();  // discards unless committed
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    // The temporary file's path, in the form the destination was typed. A nameless output has
    // none in the folder: the path is only what the engine is told to open, and the output's
    // own descriptor is what it opens (OwnOutput).
    const std::string& path() const { return path_; }
    // The temporary file as this run holds it open.
    int descriptor() const { return fd_; }
    std::uint64_t size() const;
    // Said by the thread that wrote the output once it is complete: its size is taken there,
    // and size() gives that from then on, so that the thread that commits it asks no more.
    void complete() { completeSize_ = size(); }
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
    // For a replacing commit that stands on what was read from the destination: the destination
    // is replaced only while the file there has this stamp still. When it has another, or none,
    // it is left as it is, the output discarded and kDestinationChanged returned. The check is
    // made just before the rename; a change in the short time between the two is not seen, as
    // no system offers a rename that replaces only a given file.
    void replaceOnly(const FileStamp& expected) { expected_ = expected; }
    // After a commit: 0, or why the destination's folder could not be forced to the disk.
    int folderSyncError() const { return folderSyncError_; }
    // Wipes plain content, then removes the file.
    void discard();

  private:
    friend class OutputBatch;
    PendingOutput(std::string destination, std::string path, int fd, Content content);
    // commit() in its two steps: the content forced to the disk, then the name given.
    int syncContent();
    int takeName(bool replace, bool syncTheFolder);
    // Forces everything this output's file system holds to the disk, in one go; false where
    // that cannot be relied on, and each output of a batch is then synced on its own.
    bool syncWithItsFileSystem();
    // The name still leads to the file this run created (nobody swapped it meanwhile).
    bool stillOurs() const;
#if !defined(_WIN32)
    // A nameless output's first name, never in place of anything: 0 or an errno value.
    int giveFirstName();
    // The output just made, told which file it is and counted as pending.
    static std::unique_ptr<PendingOutput> pending(std::unique_ptr<PendingOutput> out);
#endif

    std::string destination_;
    std::string path_;
    int fd_;
    Content content_;
    bool nameless_ = false;
    // Which file the run created, to tell it from one swapped in under its name.
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
    std::uint64_t writebackFrom_ = 0;
    int folderSyncError_ = 0;
    std::optional<std::uint64_t> completeSize_;
    std::optional<FileStamp> expected_;  // what the destination must still be, to be replaced
    // The journal's note of a plain output, while the file is under its temporary name.
    std::unique_ptr<pellix::journal::Tracked> tracked_;
};

// The outputs of a run of many files, committed together: each small file's own sync is most of
// its time on a disk, so up to kFiles outputs or kBytes of content wait, complete, under their
// temporary names, and one sync of their file system (where one can be relied on; elsewhere a
// sync each) forces them all to the disk before each takes its name as commit() gives it. Their
// folder is left to the caller, to force once.
class OutputBatch {
  public:
    static constexpr std::size_t kFiles = 64;
    static constexpr std::uint64_t kBytes = 64ull << 20;

    // tag: the caller's, handed back by commit.
    struct Done {
        std::size_t tag;
        PendingOutput& out;
        int error;  // what commit() would have returned
    };

    OutputBatch() = default;
    ~OutputBatch();  // discards what is still pending
    OutputBatch(const OutputBatch&) = delete;
    OutputBatch& operator=(const OutputBatch&) = delete;

    // Takes a complete output; true when the batch is full and is to be committed now.
    bool add(std::unique_ptr<PendingOutput> out, std::size_t tag);
    bool empty() const { return entries_.empty(); }
    // Commits every output, in the order they were added, and tells each one's outcome. Ends the
    // process, after discarding the outputs not yet renamed, when the run was interrupted.
    void commit(bool replace, const std::function<void(const Done&)>& told);
    // Wipes and removes every output; when the run was interrupted the process ends here.
    void discard();

  private:
    struct Entry {
        std::unique_ptr<PendingOutput> out;
        std::size_t tag;
    };
    std::vector<Entry> entries_;
    std::uint64_t bytes_ = 0;
};

}  // namespace lkf
