// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program entry: one copy at a time, the Pellix drive found by the method for the Windows
// version, then the application with the front dialog as its main form. Returns 0 always.

int WinMain();
