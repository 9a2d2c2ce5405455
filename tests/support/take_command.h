#pragma once
// The command word of a plain take in a client's 0xFE message, as a switcher
// family's Take is handed it.
inline constexpr int kTakeCommand = 4;
