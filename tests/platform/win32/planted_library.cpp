// SPDX-License-Identifier: GPL-3.0-or-later
// Stands where a planted library would: beside the program and in its current folder. The host
// must never load it for a bare name.
extern "C" __declspec(dllexport) int PlantedLibrary() { return 42; }
