// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/tools/lkf/commands.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <condition_variable>
#include <thread>
#include <unordered_set>

#include <unistd.h>
#if defined(__linux__)
#include <sched.h>
#endif

#include "src/crypto/buffer_ring.h"
#include "src/tools/lkf/command_support.h"
#include "src/platform/cryptoapi.h"
#include "src/platform/dbcs.h"
#include "src/crypto/engine.h"
#include "src/platform/folder_lock.h"
#include "src/tools/lkf/names.h"
#include "src/tools/lkf/native_host.h"
#include "src/tools/lkf/output.h"
#include "src/tools/lkf/password.h"
#include "src/tools/lkf/path_rules.h"
#include "src/tools/lkf/progress.h"
#include "src/platform/secure_zero.h"
#include "src/core/stored_name.h"
#include "src/tools/lkf/terminal.h"

namespace lkf {

using pellix::ContainerHeader;
using pellix::HeaderStatus;

namespace {
// A worker of a parallel run keeps what it has to say for the main thread, which says it in the
// order of the run's inputs.
thread_local std::vector<std::string>* heldMessages = nullptr;
}  // namespace

void say(const std::string& text) {
    if (heldMessages) {
        heldMessages->push_back(text);
        return;
    }
    clearProgressLine();
    writeText(2, "lkf: " + text + "\n");
}

MessagesHeld::MessagesHeld(std::vector<std::string>& into) : outer_(heldMessages) {
    heldMessages = &into;
}

MessagesHeld::~MessagesHeld() {
    heldMessages = outer_;
}

std::string inQuotes(std::string_view name) {
    return "\"" + escapeBytes(name) + "\"";
}

bool cryptoReady() {
    std::string problem = pellix::cryptoServiceProblem();
    if (problem.empty()) problem = pellix::cryptoSelfTest();
    if (problem.empty()) return true;
    say("the cipher is not available, so nothing can be encrypted or decrypted: " + problem);
    return false;
}

std::optional<pellix::native::Look> lookAt(const std::string& path, bool followLinks, int& error) {
    return pellix::native::lookAt(pellix::native::fromAnsiPath(path), followLinks, error);
}

Existence existence(const std::string& path) {
    int error = 0;
    const auto look = lookAt(path, true, error);
    if (!look) {
        // A dangling symbolic link still occupies the name.
        if (lookAt(path, false, error)) return Existence::Other;
        return Existence::Missing;
    }
    if (look->kind == pellix::native::EntryKind::Folder) return Existence::Folder;
    if (look->kind == pellix::native::EntryKind::File) return Existence::File;
    return Existence::Other;
}

bool isFolder(const std::string& path) {
    return existence(path) == Existence::Folder;
}

bool readableFile(const std::string& path, const char* what, std::uint64_t& size) {
    if (nameTooLongForSystem(path)) {
        say("cannot read " + path + ": " + kNameTooLong);
        return false;
    }
    int error = 0;
    const auto look = lookAt(path, true, error);
    if (!look) {
        say("cannot read " + path + ": " + std::strerror(error));
        return false;
    }
    if (look->kind == pellix::native::EntryKind::Folder) {
        say(path + " is a folder, not " + what);
        return false;
    }
    if (look->kind != pellix::native::EntryKind::File) {
        say(path + " is " + kindOfFile(look->kind) + ", not a regular file; lkf reads only " +
            "regular files");
        return false;
    }
    size = look->size;
    return true;
}

std::string folderWritten(const std::string& destination) {
    if (isFolder(destination)) return destination;
    const std::string folder = folderPart(destination);
    return folder.empty() ? "." : folder;
}

int holdFolder(const std::string& folder, std::unique_ptr<pellix::HostFolderLock>& lock) {
    pellix::FolderLockResult held = pellix::lockFolder(folder, "lkf");
    if (!held.busy) {
        lock = std::move(held.lock);
        if (lock) setFolderLockFile(joinPath(folder, pellix::kFolderLockName));
        return kExitOk;
    }
    say("the folder " + folder + " is in use by " + held.holder +
        ", which is writing into it; nothing was changed. Try again when it has finished.");
    return kExitFolderInUse;
}

bool folderEntries(const std::string& folder, std::vector<std::string>& names) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec), end;
    // The folder's lock file is no file of the user's, for any command.
    for (; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!pellix::isFolderLockName(name)) names.push_back(std::move(name));
    }
    if (ec) {
        say("cannot read the folder " + folder + ": " + ec.message());
        return false;
    }
    std::sort(names.begin(), names.end());
    return true;
}

namespace {

// Whether the run may write to target: nothing is there, or --force is given and a regular
// file or a symbolic link is, which the rename replaces as a link. A folder, FIFO, socket or
// device stays as it is, --force or not; the entry is looked at, never opened. shown: the target
// as messages show it (a name taken from a container is escaped there).
bool destinationUsable(const std::string& target, const std::string& shown, const RunOptions& opt) {
    if (nameTooLongForSystem(target)) {
        say("cannot write " + shown + ": " + kNameTooLong);
        return false;
    }
    int error = 0;
    const auto look = lookAt(target, false, error);
    if (!look) {
        // A missing folder on the way is told when the temporary file cannot be made there.
        if (error == ENOENT) return true;
        say("cannot write " + shown + ": " + std::strerror(error));
        return false;
    }
    if (look->kind != pellix::native::EntryKind::File &&
        look->kind != pellix::native::EntryKind::Link) {
        say(shown + " is " + kindOfFile(look->kind) + "; lkf replaces only regular files and " +
            "left it as it was");
        return false;
    }
    if (opt.force) return true;
    say(shown + " already exists; give --force to replace it");
    return false;
}

// The names in folder, for a run of files files into it, when a listing can tell which targets
// are missing (namesOfFolder); nothing where it cannot, or the folder is much larger than the run.
std::optional<std::unordered_set<std::string>> namesIn(const std::string& folder,
                                                       std::size_t files) {
#if defined(_WIN32)
    // Windows folds case: a name not listed may still be there.
    (void)folder;
    (void)files;
    return std::nullopt;
#else
    if (files < 64) return std::nullopt;
    return pellix::native::namesOfFolder(folder.empty() ? "." : folder, 4 * files + 1024);
#endif
}

// The longest name the file system of folder takes, in bytes; asked once a folder.
std::size_t longestNameIn(const std::string& folder) {
    static std::map<std::string, std::size_t> known;
    auto it = known.find(folder);
    if (it != known.end()) return it->second;
    return known[folder] =
               pellix::native::longestNameIn(pellix::native::fromAnsiPath(folder));
}

// inspectQuietly() for the commands that go on to the body: damage of any kind ends them.
bool inspectForBody(const std::string& path, std::size_t maxName, Inspection& out) {
    std::uint64_t size = 0;
    if (!readableFile(path, "a container", size)) return false;
    inspectQuietly(path, maxName, out);
    if (!out.problem.empty()) say(out.problem);
    if (!out.usable || out.damaged) return false;
    if (out.fileSize == out.bodyOffset) {
        say(path + " is damaged: nothing follows its header, not even the password check");
        return false;
    }
    return true;
}

// The body holds fewer bytes than the header promises: the container was cut short. Only a
// plainLength that states a length is held against the content.
bool bodyCutShort(const Inspection& in, std::uint64_t plainBytes) {
    return in.header.plainLength != pellix::kPlainLengthUnknown && plainBytes < in.header.plainLength;
}

std::string cutShortText(const std::string& path, const Inspection& in, std::uint64_t plainBytes) {
    return path + " is damaged: it holds " + std::to_string(plainBytes) +
           " bytes of content, its header says " + std::to_string(in.header.plainLength);
}

std::string hexBytes(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X ", c);
        out += hex;
    }
    if (!out.empty()) out.pop_back();
    return out;
}

// One file of a run of encrypt or decrypt.
// A run may hold tens of thousands of them at once, so each keeps only what it needs.
struct Job {
    // What decrypt knows of a container besides.
    struct Opened {
        Inspection in;        // its header
        std::string shown;    // target as messages show it, when that is not target itself
        std::string warning;  // said once the output has its name
    };
    std::string input;       // the file read, as typed or as found in a folder given
    std::string target;      // the file written
    std::string storedName;  // encrypt: the name stored, in the code page
    std::uint64_t size = 0;  // of the input
    std::unique_ptr<Opened> opened;  // decrypt's
    bool refused = false;
    bool nameless = false;  // its output has no name until it takes target's
    const std::string& shownTarget() const {
        return opened && !opened->shown.empty() ? opened->shown : target;
    }
};

// Inputs that would write one output are all refused: no file of a run overwrites a sibling's.
// Told in the order of the targets' names, each group in the order of the run.
void refuseSharedTargets(std::vector<Job>& jobs, const char* verb) {
    // The jobs' places sorted by their targets: a map of the names would copy every one.
    std::vector<std::size_t> byTarget;
    for (std::size_t i = 0; i < jobs.size(); ++i)
        if (!jobs[i].refused) byTarget.push_back(i);
    std::stable_sort(byTarget.begin(), byTarget.end(),
                     [&](std::size_t a, std::size_t b) { return jobs[a].target < jobs[b].target; });
    std::vector<std::size_t> group;
    for (std::size_t from = 0, to = 0; from < byTarget.size(); from = to) {
        for (to = from + 1;
             to < byTarget.size() && jobs[byTarget[to]].target == jobs[byTarget[from]].target;)
            ++to;
        if (to - from < 2) continue;
        group.assign(byTarget.begin() + static_cast<std::ptrdiff_t>(from),
                     byTarget.begin() + static_cast<std::ptrdiff_t>(to));
        std::string inputs;
        for (std::size_t k = 0; k < group.size(); ++k) {
            if (k > 0) inputs += k + 1 == group.size() ? " and " : ", ";
            inputs += jobs[group[k]].input;
            jobs[group[k]].refused = true;
        }
        say(inputs + (group.size() == 2 ? " would both be written to " : " would all be written to ") +
            jobs[group.front()].shownTarget() + "; " + (group.size() == 2 ? "neither" : "none") + " is " +
            verb);
    }
}

std::size_t refusedCount(const std::vector<Job>& jobs) {
    return static_cast<std::size_t>(
        std::count_if(jobs.begin(), jobs.end(), [](const Job& j) { return j.refused; }));
}

int closeRun(bool many, const char* done, std::size_t succeeded, std::size_t failed) {
    if (many)
        say(std::to_string(succeeded) + " " + done +
            (failed ? ", " + std::to_string(failed) + " failed" : std::string()));
    return failed ? kExitFailed : kExitOk;
}

int manyNeedAFolder(const std::string& destination, const char* inputs) {
    std::fprintf(stderr,
                 "lkf: with more than one %s the last argument must be an existing folder, and "
                 "%s is none\nTry 'lkf --help' for more information.\n",
                 inputs, destination.c_str());
    return kExitUsage;
}

// One file of a run: its complete output, still under its temporary name, or nothing after
// saying why it failed.
using Output = std::unique_ptr<PendingOutput>;

// A worker's file adds to the run's one line beside the others'; the main thread's has it alone.
void startFileOf(RunProgress& progress, std::uint64_t size, std::function<void()> each) {
    if (heldMessages)
        progress.workerStart(std::move(each));
    else
        progress.startFile(size, std::move(each));
}

void endFileOf(RunProgress& progress, std::uint64_t size) {
    if (heldMessages)
        progress.workerEnd(size);
    else
        progress.endFile();
}

// The cores this process may run on: on Linux those of its affinity mask (taskset, a
// container's CPU set), which hardware_concurrency does not know of.
std::uint64_t usableCores() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<std::uint64_t>(CPU_COUNT(&set));
#endif
    const unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

// What the system has free for a run, in bytes; 0 when it does not say.
std::uint64_t availableMemory() {
#if defined(_SC_AVPHYS_PAGES) && defined(_SC_PAGESIZE)
    long pages = ::sysconf(_SC_AVPHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && size > 0) return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size);
#endif
    return 0;
}

// An interrupted run says nothing of the file it was on: it ends as soon as its outputs are gone.
void sayUnlessInterrupted(const std::string& text) {
    if (!interruptPending()) say(text);
}

// What the engine's reports do besides: start writing out's content to the disk as it goes. Not
// for a file under 1 MiB: the run's batch commit forces many small files to the disk in one go,
// and each one's own start would only cost calls.
std::function<void()> writebackAsItGoes(const Output& out, std::uint64_t size) {
    if (size < (1u << 20)) return {};
    return [&out] { out->startWriteback(); };
}

Output encryptOne(Job& job, const Password& pw, const RunOptions&, RunProgress& progress) {
    auto out = startOutput(job.target, PendingOutput::Content::Container, job.nameless);
    if (!out) return nullptr;
    startFileOf(progress, job.size, writebackAsItGoes(out, job.size));
    pellix::EngineResult r;
    {
        OwnOutput own(out->path(), out->descriptor());
        r = pellix::encryptFileResult(job.input, out->path(), pw.text(), job.storedName);
    }
    // Where the window would have shown a box, while the file is still the one in progress.
    if (!r.done()) sayWindowMessage(r, true, true);
    endFileOf(progress, job.size);
    if (!r.done()) {
        out->discard();
        sayUnlessInterrupted(failureText("encrypt", job.input, job.shownTarget(), r));
        return nullptr;
    }
    return out;
}

Output decryptOne(Job& job, const Password& pw, const RunOptions& opt, RunProgress& progress) {
    auto out = startOutput(job.target, PendingOutput::Content::Plain);
    if (!out) return nullptr;
    startFileOf(progress, job.size, writebackAsItGoes(out, job.size));
    pellix::EngineResult r;
    {
        OwnOutput own(out->path(), out->descriptor());
        r = pellix::decryptFileResult(job.input, out->path(), pw.text());
    }
    // Where the window would have shown a box, while the file is still the one in progress.
    if (!r.done()) sayWindowMessage(r, false, true);
    endFileOf(progress, job.size);
    if (!r.done()) {
        out->discard();
        sayUnlessInterrupted(failureText("decrypt", job.input, job.shownTarget(), r));
        return nullptr;
    }
    std::uint64_t plain = out->size();
    bool cutShort = bodyCutShort(job.opened->in, plain);
    if (cutShort && !opt.allowShort) {
        out->discard();
        sayUnlessInterrupted(cutShortText(job.input, job.opened->in, plain) + "; nothing was written to " +
                             job.shownTarget() + " (--allow-short decrypts what there is)");
        return nullptr;
    }
    if (cutShort)
        job.opened->warning = "warning: " + cutShortText(job.input, job.opened->in, plain) + "; " + job.shownTarget() +
                      " holds what there is, the last " +
                      std::to_string(job.opened->in.header.plainLength - plain) + " bytes are missing";
    return out;
}

// One job's result from a worker: its output, or nothing, and what the worker had to say.
struct Finished {
    Output out;
    std::vector<std::string> messages;
    bool ready = false;
};

// The memory a worker takes: the engine's buffer ring and the streams' buffers, with room.
constexpr std::uint64_t kWorkerMemory = 3ull << 20;
// Workers run ahead of the commits by at most this many files each, so that the outputs held
// open under their temporary names stay few; and by one batch more, so that while the main
// thread waits for a batch's sync they make the next batch's files instead of waiting too.
constexpr std::size_t kAheadPerWorker = 4;
constexpr std::size_t kAheadOfABatch = OutputBatch::kFiles;
// Files of a run under this size on average, and how many workers such a run has, unless told
// otherwise (--jobs).
constexpr std::uint64_t kSmallFile = 64 << 10;
constexpr unsigned kWorkersForSmallFiles = 4;

}  // namespace

unsigned workersFor(std::size_t files, unsigned jobs, unsigned cores) {
    std::uint64_t n = jobs;
    if (n == 0) {
        n = cores ? cores : usableCores();
        if (std::uint64_t available = availableMemory()) {
            // A quarter of what is free, so that a run never crowds the machine.
            std::uint64_t fits = available / 4 / kWorkerMemory;
            n = std::min(n, std::max<std::uint64_t>(fits, 1));
        }
    }
    n = std::min<std::uint64_t>(n, files);
    return static_cast<unsigned>(std::max<std::uint64_t>(n, 1));
}

namespace {

// What the looks at the files of a run said, file by file, to be said in the run's order as
// they would have been one after the other. The looks are independent of each other (a stat of
// each path), so that a run of many files has them made side by side.
class Looks {
  public:
    // Runs look(i) for every i below count on up to workers threads (on this one for one).
    Looks(std::size_t count, unsigned workers, const std::function<void(std::size_t)>& look) {
        std::atomic<std::size_t> next{0};
        std::mutex mutex;
        // A few files at a time, so that the threads do not meet at every one.
        constexpr std::size_t kSlice = 64;
        auto work = [&] {
            // What the files said, with their places: few of them say anything.
            std::vector<std::pair<std::size_t, std::string>> mine;
            std::vector<std::string> said;
            for (;;) {
                const std::size_t from = next.fetch_add(kSlice);
                if (from >= count) break;
                for (std::size_t i = from; i < std::min(count, from + kSlice); ++i) {
                    {
                        MessagesHeld held(said);
                        look(i);
                    }
                    for (std::string& text : said) mine.emplace_back(i, std::move(text));
                    said.clear();
                }
            }
            std::lock_guard lock(mutex);
            for (auto& m : mine) said_.push_back(std::move(m));
        };
        const std::size_t threads = std::min<std::size_t>(workers, (count + kSlice - 1) / kSlice);
        std::vector<std::thread> others;
        for (std::size_t t = 1; t < threads; ++t) others.emplace_back(work);
        work();
        for (std::thread& t : others) t.join();
        // In the order of the files, each file's in the order it said them.
        std::stable_sort(said_.begin(), said_.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    // Says what look(i) said; asked for each i in turn.
    void say(std::size_t i) {
        for (; told_ < said_.size() && said_[told_].first <= i; ++told_)
            if (said_[told_].first == i) lkf::say(said_[told_].second);
    }

  private:
    std::vector<std::pair<std::size_t, std::string>> said_;
    std::size_t told_ = 0;
};

using OneFile = Output (*)(Job&, const Password&, const RunOptions&, RunProgress&);

// Runs the jobs on workers, each file on one of them; the main thread takes the results in the
// order of the jobs, says what the worker had to say, and hands each output to take, exactly as
// a run one at a time does. Returns when every job has been through take, or, once the run is
// interrupted, when every worker has stopped and every output is discarded.
void runOnWorkers(std::vector<Job>& jobs, OneFile one, const Password& pw, const RunOptions& opt,
                  RunProgress& progress, unsigned workers,
                  const std::function<void(std::size_t, Output)>& take) {
    std::mutex mutex;
    // The main thread waits for the result it is to take next, the workers for room ahead of
    // it: each is woken only for what it waits for, not at every step of every other thread.
    std::condition_variable toMain, toWorkers;
    std::size_t next = 0;   // the next job a worker takes
    std::size_t taken = 0;  // results before this have gone to take
    bool stop = false;
    const std::size_t ahead = std::size_t{workers} * kAheadPerWorker + kAheadOfABatch;
    // Only the results ahead of the main thread are ever kept: job i's in place i % ahead, which
    // the result of i - ahead has left by the time a worker may take i.
    std::vector<Finished> results(std::min(ahead, jobs.size()));
    auto resultOf = [&](std::size_t i) -> Finished& { return results[i % results.size()]; };
    // With as many workers as the cores can take, each does its files' reading and writing
    // itself: threads of the engine's own would only crowd the same cores.
    const bool alone = std::uint64_t{workers} * 2 > usableCores();
    // Until every worker has ended, an interrupt may not end the process: a worker may be
    // making an output the main thread has not seen yet.
    RunHold hold;
    auto work = [&] {
        std::optional<pellix::BufferRing::OnThisThread> here;
        if (alone) here.emplace();
        for (;;) {
            std::size_t i;
            {
                std::unique_lock lock(mutex);
                for (;;) {
                    toWorkers.wait(lock, [&] {
                        return stop || next >= jobs.size() || next < taken + ahead;
                    });
                    while (next < jobs.size() && next < taken + ahead && jobs[next].refused)
                        resultOf(next++).ready = true;
                    if (taken < jobs.size() && resultOf(taken).ready) toMain.notify_one();
                    if (stop || next >= jobs.size()) return;
                    if (next < taken + ahead) break;
                }
                i = next++;
            }
            Finished done;
            if (!interruptPending()) {
                heldMessages = &done.messages;
                done.out = one(jobs[i], pw, opt, progress);
                heldMessages = nullptr;
                if (done.out) done.out->complete();
            }
            std::lock_guard lock(mutex);
            Finished& place = resultOf(i);
            place.out = std::move(done.out);
            place.messages = std::move(done.messages);
            place.ready = true;
            if (i == taken) toMain.notify_one();
        }
    };
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w) threads.emplace_back(work);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        Finished result;
        bool wake = false;
        {
            std::unique_lock lock(mutex);
            toMain.wait(lock, [&] { return resultOf(i).ready; });
            result = std::move(resultOf(i));
            resultOf(i) = Finished{};
            taken = i + 1;
            // The workers that wait for room are woken together once half the files ahead
            // have gone: each then goes on through a few files, rather than each being woken
            // for every file taken.
            wake = next + ahead / 2 <= taken + ahead || next >= jobs.size();
        }
        if (wake) toWorkers.notify_all();
        if (jobs[i].refused) continue;
        if (interruptPending()) break;
        for (const std::string& text : result.messages) say(text);
        take(i, std::move(result.out));
    }
    {
        std::lock_guard lock(mutex);
        stop = true;
    }
    toWorkers.notify_all();
    for (std::thread& t : threads) t.join();
    // Left only when the run was interrupted: every output still pending goes.
    for (Finished& r : results) r.out.reset();
    if (interruptPending()) take(jobs.size(), nullptr);
}

// Runs every job not refused under one password; the exit code. The outputs of a run of many
// files are committed in batches, their folder forced to the disk once at the end; the files
// are gone through by workers side by side when there are several, and committed and told in
// the order of the run all the same.
int runJobs(std::vector<Job>& jobs, const char* label, const char* done, OneFile one,
            const Password& pw, const RunOptions& opt, bool intoFolder, bool many,
            std::size_t failed) {
    std::uint64_t bytes = 0;
    for (const Job& job : jobs)
        if (!job.refused) bytes += job.size;
    std::size_t succeeded = 0;
    std::set<std::string> folders;
    auto committed = [&](const Job& job, bool ok) {
        if (!ok) {
            ++failed;
            return;
        }
        ++succeeded;
        if (job.opened && !job.opened->warning.empty()) say(job.opened->warning);
        if (intoFolder) say("wrote " + job.shownTarget());
    };
    {
        const std::size_t files = jobs.size() - refusedCount(jobs);
        RunProgress progress(label, files, bytes);
        OutputBatch batch;
        auto commitBatch = [&] {
            batch.commit(opt.force, [&](const OutputBatch::Done& d) {
                const Job& job = jobs[d.tag];
                committed(job, reportCommit(d.error, d.out, job.target, job.shownTarget(), &folders) ==
                                   kExitOk);
            });
        };
        // i == jobs.size(): the run was interrupted and nothing more comes.
        auto take = [&](std::size_t i, Output out) {
            if (interruptPending()) {
                // Every output still pending goes; the last to go ends the process.
                out.reset();
                batch.discard();
            }
            if (i == jobs.size()) return;
            Job& job = jobs[i];
            if (!out) {
                ++failed;
            } else if (!many) {
                committed(job, finish(*out, job.target, job.shownTarget(), opt.force) == kExitOk);
            } else if (batch.add(std::move(out), i)) {
                commitBatch();
            }
        };
        // Small files are soon made, and a run of them goes at the pace of the main thread's
        // names, each taken under the folder's lock: a few workers keep the names going, more
        // only wait for the folder. As many even where there are fewer cores: most of a small
        // file's time is the system's, where each worker waits by turns, and the others fill
        // those waits.
        const bool small = files > 0 && bytes / files < kSmallFile;
        const unsigned workers =
            !many ? 1 : workersFor(files, opt.jobs, small ? kWorkersForSmallFiles : 0);
        if (workers > 1) {
            runOnWorkers(jobs, one, pw, opt, progress, workers, take);
        } else {
            for (std::size_t i = 0; i < jobs.size(); ++i) {
                if (jobs[i].refused) continue;
                take(i, one(jobs[i], pw, opt, progress));
            }
        }
        commitBatch();
    }
    syncFolders(folders);
    return closeRun(many, done, succeeded, failed);
}

// A run of many containers is first tried on up to this many of them with the password.
constexpr std::size_t kPasswordTrials = 3;

// A mistyped password would fail every container of a folder with two lines each. So it is
// first tried on the run's first containers, reading only their password checks; when it opens
// none of them the run stops before anything is written, with one message. When it opens one,
// the run goes on, and the containers under another password fail as any would. A container
// that cannot be read says nothing about the password and is left to the run.
bool passwordOpensTheRun(const std::vector<Job>& jobs, const Password& pw) {
    std::vector<std::string> refusing;
    std::size_t candidates = 0;
    for (const Job& job : jobs) candidates += job.refused ? 0 : 1;
    for (const Job& job : jobs) {
        if (job.refused) continue;
        const pellix::EngineResult r = pellix::checkPasswordResult(job.input, pw.text());
        if (r.done()) return true;
        sayWindowMessage(r, false, false);
        if (r.outcome == pellix::EngineOutcome::IoFailure) continue;
        refusing.push_back(job.input);
        if (refusing.size() == kPasswordTrials) break;
    }
    if (refusing.empty()) return true;
    std::string names;
    for (std::size_t i = 0; i < refusing.size(); ++i) {
        if (i > 0) names += i + 1 == refusing.size() ? " and " : ", ";
        names += refusing[i];
    }
    std::string which;
    if (refusing.size() == 1)
        which = names;
    else if (refusing.size() == 2 && candidates == 2)
        which = "either of " + names;
    else
        which = "any of " + names;
    if (refusing.size() < candidates) which += ", the first containers of the run";
    say("the password does not open " + which + "; nothing was decrypted");
    return false;
}

// Where one container goes and whether it may; false after saying why not.
bool prepareDecrypt(Job& job, const std::string& destination, bool intoFolder,
                    const RunOptions& opt) {
    job.opened = std::make_unique<Job::Opened>();
    if (!inspectForBody(job.input, 511, job.opened->in)) return false;
    job.size = job.opened->in.fileSize;
    job.target = destination;
    if (intoFolder) {
        RestoredName name = restoredName(job.opened->in, opt.encodings, destination);
        if (name.problem) {
            say("the stored name " + inQuotes(name.text) + " of " + job.input +
                " cannot be used as a file name (" + *name.problem +
                "); give a file name instead of a folder");
            return false;
        }
        if (name.cut)
            say("the stored name " + inQuotes(name.text) + " is a path; only its last part " +
                inQuotes(name.reduced) + " is used");
        job.target = joinPath(destination, name.local);
        if (std::string shown = joinPath(destination, escapeLocal(name.local)); shown != job.target)
            job.opened->shown = std::move(shown);
    } else if (endsInSeparator(destination)) {
        say(destination + " is not a folder");
        return false;
    }
    return destinationUsable(job.target, job.shownTarget(), opt);
}

}  // namespace

void inspectQuietly(const std::string& path, std::size_t maxName, Inspection& out) {
    errno = 0;
    out.status = pellix::readContainerHeader(path, out.header, maxName);
    out.fileSize = out.header.fileSize;
    switch (out.status) {
        case HeaderStatus::CannotOpen:
            out.problem = "cannot read " + path + ": " + std::strerror(errno ? errno : EIO);
            return;
        case HeaderStatus::NotContainer:
            out.problem = "File " + path + " is not an encrypted file.";
            return;
        default:
            break;
    }
    out.usable = true;
    out.fixedFieldsRead = out.fileSize >= pellix::kHeaderFixedSize;
    if (!out.fixedFieldsRead) {
        out.problem = path + " is damaged: its header is cut short (" +
                      std::to_string(out.fileSize) + " of " +
                      std::to_string(pellix::kHeaderFixedSize) + " bytes)";
        out.damaged = true;
        return;
    }
    out.bodyOffset = pellix::kHeaderFixedSize + std::uint64_t{out.header.nameLength};
    if (out.status == HeaderStatus::Truncated || out.bodyOffset > out.fileSize) {
        out.problem = path + " is damaged: its stored name of " +
                      std::to_string(out.header.nameLength) +
                      " bytes runs past the end of the file (" +
                      std::to_string(out.fileSize - pellix::kHeaderFixedSize) +
                      " bytes follow the header)";
        out.damaged = true;
    }
}

RestoredName restoredName(const Inspection& in, const Encodings& enc, const std::string& folder) {
    RestoredName r;
    if (in.status == HeaderStatus::NameTooLong) {
        r.problem = "it has " + std::to_string(in.header.nameLength) +
                    " bytes, and names of 512 bytes or more are not restored";
        return r;
    }
    Conversion text = enc.codePageToText(in.header.name);
    if (text.problem) {
        r.text = in.header.name;
        r.problem = *text.problem;
        return r;
    }
    r.text = text.bytes;
    // The rules the window holds too; cut as characters of the code page, where the second byte
    // of a cp932 character may be a backslash.
    const pellix::core::StoredFileName stored =
        pellix::core::storedNameAsFileName(enc.codePage(), in.header.name);
    r.cut = stored.cut;
    r.reduced =
        enc.codePageToText(pellix::core::lastComponent(enc.codePage(), in.header.name)).bytes;
    if (!stored.usable()) {
        r.problem = pellix::core::refusalText(stored.refusal);
        return r;
    }
    if ((r.problem = storedNameProblemHere(r.reduced))) return r;
    Conversion local = enc.textToUser(r.reduced);
    if (local.problem) {
        r.problem = *local.problem;
        return r;
    }
    r.local = local.bytes;
    // Found out now rather than by the rename at the end, after the whole container.
    if (std::size_t longest = longestNameIn(folder); nameLength(r.local) > longest)
        r.problem = "it has " + std::to_string(nameLength(r.local)) + " " +
                    nameUnits() + ", and the file system of " + folder +
                    " takes names of up to " + std::to_string(longest) + "; " + kNameTooLong;
    return r;
}

std::string shownStoredName(const std::string& bytes, const Encodings& enc) {
    Conversion text = enc.codePageToText(bytes);
    return inQuotes(text.problem ? bytes : text.bytes);
}

bool passwordInCodePage(Password& pw, const Encodings& enc, PasswordUse use,
                        const std::string& what, bool warnings) {
    Conversion c = enc.passwordToCodePage(std::string_view(pw.text(), pw.size()));
    if (c.problem) {
        pw.clear();
        if (use == PasswordUse::Open)
            say("the " + what + " cannot be that of a container written in " +
                enc.codePageName() + ": " + *c.problem +
                "; --codepage chooses the code page of another language");
        else
            say("the " + what + " cannot be stored in " + enc.codePageName() + ", the code page " +
                "PellixLock keeps passwords in: " + *c.problem);
        return false;
    }
    pw.assign(c.bytes.data(), c.bytes.size());
    pellix::secureZero(c.bytes.data(), c.bytes.size());
    const std::string in = enc.asBytes() ? "" : " in " + enc.codePageName();
    if (!warnings) return true;
    if (pw.size() > pellix::kMaxPasswordBytes)
        say("warning: the " + what + " has " + std::to_string(pw.size()) + " bytes" + in +
            "; only the first " + std::to_string(pellix::kMaxPasswordBytes) +
            " count, the rest is ignored");
    if (use == PasswordUse::Encrypt && pw.size() < 4)
        say("warning: PellixLock asks for passwords of 4 to 16 characters and will not take this "
            "one; only lkf can open the container");
    return true;
}

std::size_t passwordLengthUsed(const Password& pw) {
    return pw.size() < pellix::kMaxPasswordBytes ? pw.size() : pellix::kMaxPasswordBytes;
}

std::unique_ptr<PendingOutput> startOutput(const std::string& target,
                                           PendingOutput::Content content, bool nameless) {
    std::string error;
    auto out = PendingOutput::create(target, content, error, nameless);
    if (!out) {
        std::string folder = folderPart(target);
        say("cannot create a file in " +
            (folder.empty() ? std::string("the current folder") : folder) + ": " + error);
    }
    return out;
}

void sayWindowMessage(const pellix::EngineResult& result, bool encrypting, bool mismatches) {
    if (const std::optional<std::string> text =
            pellix::windowMessage(result, encrypting, mismatches))
        say(*text);
}

std::string failureText(const std::string& verb, const std::string& source,
                        const std::string& shown, const pellix::EngineResult& result) {
    std::string text = "could not " + verb + " " + source;
    const std::string nothing = "; nothing was written to " + shown;
    if (result.outcome != pellix::EngineOutcome::IoFailure) return text + nothing;
    if (result.path == source)
        return text +
               (result.step == pellix::EngineStep::OpenSource ? ": cannot open it: "
                                                              : ": cannot read it: ") +
               result.reason + nothing;
    return text + nothing + ": " + result.reason;
}

void syncFolders(const std::set<std::string>& folders) {
    for (const std::string& folder : folders)
        if (int e = syncFolder(folder))
            say("warning: the files written to " + (folder.empty() ? std::string(".") : folder) +
                " are complete, but the folder could not be forced to the disk: " +
                std::strerror(e) + "; a power loss now may lose their names");
}

int finish(PendingOutput& out, const std::string& target, const std::string& shown, bool replace,
           std::set<std::string>* folders) {
    return reportCommit(out.commit(replace, folders == nullptr), out, target, shown, folders);
}

int reportCommit(int e, const PendingOutput& out, const std::string& target,
                 const std::string& shown, std::set<std::string>* folders) {
    if (e == 0) {
        if (folders) folders->insert(folderPart(target));
        if (int s = out.folderSyncError())
            say("warning: " + shown + " is written, but its folder could not be forced to the " +
                "disk: " + std::strerror(s) + "; a power loss now may lose it");
        return kExitOk;
    }
    int lookError = 0;
    const auto now = e == EEXIST ? lookAt(target, false, lookError) : std::nullopt;
    if (now && now->kind != pellix::native::EntryKind::File &&
        now->kind != pellix::native::EntryKind::Link)
        say(shown + " became " + kindOfFile(now->kind) + " while lkf was working; lkf " +
            "replaces only regular files and left it as it was; nothing was written");
    else if (e == EEXIST)
        say(shown + " appeared while lkf was working and was left alone; nothing was written");
    else if (e == kTemporaryReplaced)
        say("the temporary file " + out.path() + " was replaced by someone else; nothing was " +
            "written to " + shown);
    else
        say("cannot write " + shown + ": " + std::strerror(e));
    return kExitFailed;
}

bool writeToStandardOutput(const std::string& text) {
    if (writeText(1, text)) return true;
    say(std::string("cannot write to standard output: ") + std::strerror(errno));
    return false;
}

int runInfo(const std::string& container, const RunOptions& opt) {
    std::uint64_t size = 0;
    if (!readableFile(container, "a container", size)) return kExitFailed;
    Inspection in;
    inspectQuietly(container, kNameShownByInfo, in);
    if (!in.problem.empty()) say(in.problem);
    if (!in.usable || !in.fixedFieldsRead) return kExitFailed;
    const ContainerHeader& h = in.header;
    const Encodings& enc = opt.encodings;
    std::string text = "file            " + container + "\n";
    text += "magic           CE FA AF EC (a container)\n";
    text += "format version  " + inQuotes(std::string_view(h.formatVersion, sizeof h.formatVersion)) +
            "\n";
    text += "plain length    " + std::to_string(h.plainLength) +
            (h.plainLength == pellix::kPlainLengthUnknown ? " (4 GiB or more, or unknown)" : "") + "\n";
    text += "name length     " + std::to_string(h.nameLength) + "\n";
    if (!in.damaged) {
        if (in.status == HeaderStatus::NameTooLong) {
            text += "stored name     (" + std::to_string(h.nameLength) + " bytes, not shown)\n";
        } else {
            const std::string page =
                enc.asBytes() ? "as bytes, no code page" : enc.codePageName();
            Conversion name = enc.codePageToText(h.name);
            if (name.problem)
                text += "stored name     (no text of " + enc.codePageName() + ")\n";
            else
                text += "stored name     " + inQuotes(name.bytes) + " (" + page + ")\n";
            text += "name bytes      " + hexBytes(h.name) + "\n";
        }
        text += "body length     " + std::to_string(in.fileSize - in.bodyOffset) + "\n";
    }
    if (!writeToStandardOutput(text)) return kExitFailed;
    return in.damaged ? kExitFailed : kExitOk;
}

int runEncrypt(std::vector<std::string> sources, const std::string& destination,
               const RunOptions& opt) {
    const bool intoFolder = isFolder(destination);
    const bool many = sources.size() > 1;
    if (many && !intoFolder) return manyNeedAFolder(destination, "SOURCE");
    std::vector<Job> jobs(sources.size());
    const unsigned lookers = many ? workersFor(sources.size(), opt.jobs) : 1;
    std::vector<char> readable(sources.size());
    std::optional<Looks> read;
    read.emplace(sources.size(), lookers, [&](std::size_t i) {
        readable[i] = readableFile(sources[i], "a file", jobs[i].size);
    });
    for (std::size_t i = 0; i < sources.size(); ++i) {
        Job& job = jobs[i];
        // The run's own copy of each path is its job's.
        job.input = std::move(sources[i]);
        job.refused = true;
        read->say(i);
        if (!readable[i]) continue;
        const std::string local =
            pellix::core::lastComponent(system::pathCodePage(), job.input, system::kSeparators);
        Conversion stored = opt.encodings.toCodePage(local);
        if (stored.problem) {
            say("the name \"" + escapeLocal(local) + "\" of " + job.input + " cannot be stored in " +
                opt.encodings.codePageName() + ": " + *stored.problem +
                "; rename the file, or choose another code page with --codepage");
            continue;
        }
        job.storedName = stored.bytes;
        job.target = intoFolder ? joinPath(destination, local + ".lkf") : destination;
        // Each file of a run of many takes the folder's lock once, for its name, not once more
        // for a temporary one; a replacing commit needs a name to move over the file there.
        job.nameless = many && !opt.force;
        job.refused = false;
    }
    read.reset();
    readable = {};
    sources = {};
    refuseSharedTargets(jobs, "encrypted");
    {
        // The names already in the folder, where they can be read at once: a target not among
        // them needs no look of its own.
        const std::optional<std::unordered_set<std::string>> there =
            many && intoFolder ? namesIn(destination, jobs.size()) : std::nullopt;
        Looks usable(jobs.size(), lookers, [&](std::size_t i) {
            Job& job = jobs[i];
            if (job.refused) return;
            if (there && !nameTooLongForSystem(job.target) &&
                !there->contains(job.target.substr(folderPart(job.target).size())))
                return;
            if (!destinationUsable(job.target, job.shownTarget(), opt)) job.refused = true;
        });
        for (std::size_t i = 0; i < jobs.size(); ++i) usable.say(i);
    }
    std::size_t failed = refusedCount(jobs);
    if (failed == jobs.size()) return closeRun(many, "encrypted", 0, failed);
    if (!cryptoReady()) return kExitFailed;
    for (const Job& job : jobs)
        if (!job.refused && pellix::dbcs::findFirstOf(opt.encodings.codePage(), job.storedName,
                                                      "\\:") != pellix::dbcs::npos)
            say("warning: the name " + shownStoredName(job.storedName, opt.encodings) +
                " holds '\\' or ':'; PellixLock will restore it under the part after the last " +
                "of them");

    Password pw;
    if (!obtainPassword(pw, opt.passwordStdin, PasswordUse::Encrypt) ||
        !passwordInCodePage(pw, opt.encodings, PasswordUse::Encrypt))
        return kExitFailed;
    return runJobs(jobs, "encrypting", "encrypted", encryptOne, pw, opt, intoFolder, many, failed);
}

int runDecrypt(const std::vector<std::string>& containers, const std::string& destination,
               const RunOptions& opt) {
    const bool intoFolder = isFolder(destination);
    bool many = containers.size() > 1;
    std::vector<Job> jobs;
    std::size_t failed = 0;
    for (const std::string& input : containers) {
        if (!isFolder(input)) {
            jobs.push_back(Job{});
            jobs.back().input = input;
            continue;
        }
        // A folder stands for the containers in it, judged by their content, not their name.
        many = true;
        std::vector<std::string> names;
        if (!folderEntries(input, names)) {
            ++failed;
            continue;
        }
        std::size_t found = 0;
        for (const std::string& name : names) {
            std::string path = joinPath(input, name);
            // The work files of lkf and of the window are no containers of the folder, even
            // when they begin like one: a staged copy may be cut short, or not yet in place.
            if (existence(path) != Existence::File || isTemporaryOutputName(name) ||
                pellix::isWindowWorkName(name) || !pellix::isEncryptedFile(path))
                continue;
            jobs.push_back(Job{});
            jobs.back().input = path;
            ++found;
        }
        if (found == 0) say("the folder " + input + " holds no container");
    }
    if (many && !intoFolder) return manyNeedAFolder(destination, "CONTAINER, or a folder of them,");
    for (Job& job : jobs) job.refused = !prepareDecrypt(job, destination, intoFolder, opt);
    refuseSharedTargets(jobs, "decrypted");
    const std::size_t refused = refusedCount(jobs);
    failed += refused;
    if (refused == jobs.size()) {
        if (failed == 0) say("there is no container to decrypt");
        return failed ? closeRun(many, "decrypted", 0, failed) : kExitFailed;
    }
    if (!cryptoReady()) return kExitFailed;

    Password pw;
    if (!obtainPassword(pw, opt.passwordStdin, PasswordUse::Open) ||
        !passwordInCodePage(pw, opt.encodings, PasswordUse::Open))
        return kExitFailed;
    if (many && !passwordOpensTheRun(jobs, pw)) return kExitFailed;
    return runJobs(jobs, "decrypting", "decrypted", decryptOne, pw, opt, intoFolder, many, failed);
}

int runCheck(const std::string& container, const RunOptions& opt) {
    Inspection in;
    if (!inspectForBody(container, 511, in)) return kExitFailed;
    if (!cryptoReady()) return kExitFailed;
    Password pw;
    if (!obtainPassword(pw, opt.passwordStdin, PasswordUse::Open) ||
        !passwordInCodePage(pw, opt.encodings, PasswordUse::Open))
        return kExitFailed;
    const pellix::EngineResult r = pellix::checkPasswordResult(container, pw.text());
    std::uint64_t checkBytes = 1 + passwordLengthUsed(pw);
    pw.clear();
    if (!r.done()) {
        sayWindowMessage(r, false, true);
        if (r.outcome == pellix::EngineOutcome::IoFailure)
            say("cannot read " + container + ": " + r.reason);
        return kExitFailed;
    }
    std::uint64_t body = in.fileSize - in.bodyOffset;
    std::uint64_t plain = body > checkBytes ? body - checkBytes : 0;
    if (bodyCutShort(in, plain)) {
        say("the password matches, but " + cutShortText(container, in, plain));
        return kExitFailed;
    }
    return writeToStandardOutput(container + ": the password matches\n") ? kExitOk : kExitFailed;
}

}  // namespace lkf
