// What the pending output is on every system; the file calls and the interrupt clean-up are in
// posix/ and win32/.

#include "output.h"

namespace lkf {

PendingOutput::PendingOutput(std::string destination, std::string path, int fd, Content content)
    : destination_(std::move(destination)), path_(std::move(path)), fd_(fd), content_(content) {}

PendingOutput::~PendingOutput() {
    if (fd_ >= 0) discard();
}

}  // namespace lkf
