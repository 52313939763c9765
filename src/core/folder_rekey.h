// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Re-encrypting the containers of a folder from one password to another. Every container is
// stamped before it is first read and re-encrypted into a staged copy beside it, which takes the
// container's place in one step only while the container is still what was stamped: at every
// moment each container is whole, under one password or the other, and one that another program
// changed meanwhile is left as that program made it. Nothing is shown or printed here; each call
// returns what happened, and the front end tells it in its own words.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/crypto/engine.h"

namespace pellix::core {

// Where a piece of work over a folder's files stopped.
enum class Step { None, List, Lock, Read, Stage, Reencrypt, Commit, SyncFolder, Record };

struct Fault {
    Step step = Step::None;
    std::string path;    // the file or folder it happened to
    std::string reason;  // the system's reason, or what was found there
    EngineResult engine = {};  // with Reencrypt: what the engine's call came to
};

// The files of the folder as the front end reaches them: lkf through its own outputs (which it
// cleans up when interrupted), the window through the Host (HostRekeyFiles).
class RekeyFiles {
  public:
    virtual ~RekeyFiles() = default;

    // What a file is now, to be compared with a later stamp; nothing when no file is there.
    virtual std::optional<std::string> stamp(const std::string& path) = 0;

    class Staged {
      public:
        enum class Commit { Done, Changed, Failed };
        virtual ~Staged() = default;
        virtual std::string path() const = 0;
        // Starts the written bytes on their way to the device while the engine works.
        virtual void startWriteback() {}
        virtual void discard() = 0;
        // Forces the copy to the disk, then gives it the container's name in one step, only while
        // the container still has the stamp expected (Changed otherwise, the copy discarded).
        virtual Commit commit(const std::string& expected, Fault& fault) = 0;
    };
    // A new empty copy beside the container, under a name of the programs' work files.
    virtual std::unique_ptr<Staged> stage(const std::string& container, Fault& fault) = 0;
    // After the last commit: the folders' entries forced to the disk.
    virtual void finish() {}
};

// RekeyFiles on the Host's files, program paths.
std::unique_ptr<RekeyFiles> hostRekeyFiles();

struct RekeyWork {
    std::string path;
    std::string stamp;
    std::uint64_t size = 0;
};

struct RekeyPlan {
    std::vector<RekeyWork> toDo;          // under the old password
    std::size_t already = 0;              // under the new one
    std::optional<std::string> underNew;  // the first of those
    // Under neither (reason "damaged" when its header does not fit in the file, else empty), or
    // not readable (reason "cannot be read: " and the system's reason): with any of these the rekey
    // is not to be run, so that the folder never ends up under three passwords.
    std::vector<Fault> neither;
    std::uint64_t bytes = 0;
};

// Which containers are under which password. Opens nothing but to read the password check.
RekeyPlan planRekey(const std::vector<std::string>& containers, const char* oldPassword,
                    const char* newPassword, RekeyFiles& files);

// What the front end hears of while the rekey runs. Any of them may be left empty. With workers
// (RekeyOptions), startFile, endFile and cancelled come from the workers' threads, several at
// once, and so do the RekeyFiles' stamp and stage; the others come from the calling thread in
// the order of the plan, next when the calling thread takes the container's outcome.
struct RekeyEvents {
    // Before the n-th container (from 1) of the plan's count.
    std::function<void(const std::string& path, std::size_t n, std::size_t count)> next;
    // Around each engine call: its bytes, and how to start the copy's writeback.
    std::function<void(std::uint64_t size, const std::function<void()>& writeback)> startFile;
    std::function<void()> endFile;
    // The container changed while the rekey ran and was left as it is.
    std::function<void(const std::string& path)> changed;
    // A container could not be re-encrypted; it is still under the old password.
    std::function<void(const Fault& fault)> failed;
    // Just before a copy takes a container's name, and once it has: what a record of the work
    // keeps so that an interrupted run can tell afterwards which containers it had changed.
    // False from committing stops the rekey before that container (the record cannot be kept).
    std::function<bool(const std::string& container, const std::string& staged)> committing;
    std::function<void(const std::string& container)> committed;
    std::function<void(const std::string& container)> dropped;
    // Asked after each engine call that failed: whether it failed because the user stopped it.
    std::function<bool()> cancelled;
};

enum class Outcome { Done, Cancelled, Failed };

struct RekeyResult {
    Outcome outcome = Outcome::Done;
    std::size_t done = 0;
    std::size_t failed = 0;  // changed ones included
    std::optional<Fault> firstFault;
};

struct RekeyOptions {
    // How many containers are re-encrypted at once, each on a worker thread into its staged
    // copy; the calling thread commits them in the order of the plan all the same, so that the
    // containers, the events and a record kept through them are what one at a time gives. 1:
    // one after the other on the calling thread.
    unsigned workers = 1;
    // With workers: runs the work on the index-th container of the plan on the worker's thread,
    // for a front end to give that thread what its own calls there need (where what they say is
    // kept, where their faults are noted). Empty: the work runs as it is.
    std::function<void(std::size_t index, const std::function<void()>& work)> onWorker;
};

// Stops at the first cancel (cancelled true): no copy that has not taken its container's name
// is left, and each container is under one of the two passwords.
RekeyResult rekeyContainers(const RekeyPlan& plan, const char* oldPassword, const char* newPassword,
                            RekeyFiles& files, const RekeyEvents& events = {},
                            const RekeyOptions& options = {});

// The containers of a folder (program path) as the Host lists them, by name, and the staged
// copies of lkf's kind and of a rekey left there by a run that was stopped. Work files of the
// window are its own to settle and are in neither list.
struct FolderContainers {
    std::vector<std::string> containers;
    std::vector<std::string> leftovers;
    std::optional<Fault> fault;  // the folder could not be listed
};
FolderContainers listContainers(const std::string& folder);

std::string joinProgramPath(const std::string& folder, const std::string& name);

}  // namespace pellix::core
