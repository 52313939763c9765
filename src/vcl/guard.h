// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The guard at every place where a backend reports to a component: whatever a handler raises ends
// in the application's exception box, as the VCL's message loop does, and never goes through the
// toolkit's or the system's event loop.

namespace vcl {
class TObject;
}

namespace vcl::detail {

void handleException(TObject* sender);

template <class F>
void guarded(TObject* sender, F&& f) {
    try {
        f();
    } catch (...) {
        handleException(sender);
    }
}

}  // namespace vcl::detail
