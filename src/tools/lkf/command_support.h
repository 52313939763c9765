// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the commands share: messages, looks at files, the clear header, outputs, passwords.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "src/tools/lkf/commands.h"
#include "src/crypto/engine.h"
#include "src/platform/native_fs.h"
#include "src/tools/lkf/output.h"
#include "src/tools/lkf/password.h"

namespace lkf {

// "lkf: text" on standard error, in place of a progress line if one is shown.
void say(const std::string& text);

// While it lives, what the calling thread says is kept in into instead of written: a worker of
// a parallel run keeps it for the main thread, which says it in the order of the run's inputs.
class MessagesHeld {
  public:
    explicit MessagesHeld(std::vector<std::string>& into);
    ~MessagesHeld();
    MessagesHeld(const MessagesHeld&) = delete;
    MessagesHeld& operator=(const MessagesHeld&) = delete;

  private:
    std::vector<std::string>* outer_;
};
std::string inQuotes(std::string_view name);

// The cipher works (checked once a run); false after saying why not.
bool cryptoReady();

enum class Existence { Missing, File, Folder, Other };
Existence existence(const std::string& path);
// native::lookAt on a path as typed (in the ANSI code page on Windows).
std::optional<pellix::native::Look> lookAt(const std::string& path, bool followLinks, int& error);
bool isFolder(const std::string& path);

// A regular file to read from, or false after saying why not. Only looked at: a FIFO or a
// device is never opened.
bool readableFile(const std::string& path, const char* what, std::uint64_t& size);

// The names of a folder's entries, in byte order; false after saying why it cannot be read.
bool folderEntries(const std::string& folder, std::vector<std::string>& names);

// Names of up to this many bytes are shown by info; longer ones are only counted.
inline constexpr std::size_t kNameShownByInfo = 64 * 1024;

struct Inspection {
    pellix::HeaderStatus status = pellix::HeaderStatus::CannotOpen;
    pellix::ContainerHeader header;
    std::uint64_t fileSize = 0;
    std::uint64_t bodyOffset = 0;  // 16 + nameLength, also when the name was not read
    bool fixedFieldsRead = false;  // magic, version, plainLength and nameLength are valid
    bool damaged = false;          // the header does not fit in the file
    bool usable = false;           // the file could be read and is a container
    std::string problem;           // what is wrong, when not usable or damaged
};

// Reads and judges the clear header without a word; problem says what is wrong.
void inspectQuietly(const std::string& path, std::size_t maxName, Inspection& out);

// The name a container's stored name gives a file of this machine, in a folder.
struct RestoredName {
    std::string text;   // the stored name as UTF-8 text, or its bytes when they are none
    std::string local;  // the file name to write, in the user's encoding
    std::string reduced;  // the text of its last part, the part that is used
    bool cut = false;   // the stored name was a path, only its last part is used
    std::optional<std::string> problem;  // why it cannot be used
};
RestoredName restoredName(const Inspection& in, const Encodings& enc, const std::string& folder);

// The stored name for messages: its text, escaped, or its bytes escaped when they are no text.
std::string shownStoredName(const std::string& bytes, const Encodings& enc);

// The typed password as the code page has it, with lkf's warnings about its length unless
// warnings is false; false after saying why it cannot be the password of a container in that
// code page.
bool passwordInCodePage(Password& pw, const Encodings& enc, PasswordUse use,
                        const std::string& what = "password", bool warnings = true);
// Bytes of a password that the engine uses.
std::size_t passwordLengthUsed(const Password& pw);

// Creates the temporary output beside target, or says why it cannot (nameless: see
// PendingOutput::create).
std::unique_ptr<PendingOutput> startOutput(const std::string& target,
                                           PendingOutput::Content content, bool nameless = false);
// Commits the output to target and says what went wrong; the exit code. With folders, the
// target's folder is forced to the disk later, once for the run: it is added to folders.
int finish(PendingOutput& out, const std::string& target, const std::string& shown, bool replace,
           std::set<std::string>* folders = nullptr);
// What finish says and returns for the outcome e of a commit made elsewhere (0 or an errno value).
int reportCommit(int e, const PendingOutput& out, const std::string& target,
                 const std::string& shown, std::set<std::string>* folders);
// Forces each folder to the disk, warning of those that could not be.
void syncFolders(const std::set<std::string>& folders);
// After a failed engine call: the window's box for it, said as lkf's messages are; the mismatch
// only with mismatches.
void sayWindowMessage(const pellix::EngineResult& result, bool encrypting, bool mismatches);
// After a failed engine run: what it was doing and the system's reason.
std::string failureText(const std::string& verb, const std::string& source,
                        const std::string& shown, const pellix::EngineResult& result);

}  // namespace lkf
