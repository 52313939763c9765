// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The free-space text of the secure side: a number, a unit and " Available".

#include <cstdint>
#include <optional>
#include <string>

// The window steps to the next unit when the number is above 1024; the Encrypt command already
// when it is above 1023.
inline constexpr std::uint64_t kWindowUnitStep = 1024;
inline constexpr std::uint64_t kEncryptUnitStep = 1023;

// Shown when the drive cannot be measured.
inline constexpr const char* kFreeSpaceUnknown = "Free space unknown";

// "1024B Available", "1KB Available", "64MB Available" ...: the unit is B, then KB (the number
// divided by 1024, the remainder dropped) while the number is above stepAbove, then MB the same
// way once more; there is no larger unit. Nothing measured gives kFreeSpaceUnknown.
std::string freeSpaceCaption(std::optional<std::uint64_t> bytes, std::uint64_t stepAbove);

// Free bytes on the Pellix drive (AppState driveLetter), nothing when it cannot be measured.
std::optional<std::uint64_t> pellixFreeSpace();
