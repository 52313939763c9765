// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a program that holds passwords, keys and plain content in memory asks of the system
// before it holds any: that no copy of its memory outlives it or leaves it.

namespace pellix {

// Called first thing in main, before a password can have been read. It applies to the whole
// process, every thread and every allocation, so no buffer holding a secret can be missed.
void keepMemoryPrivate();

}  // namespace pellix
