// The game's menus, accelerator tables and dialog templates.
#pragma once

// Menu of the game window and its keyboard shortcuts.
inline constexpr int IDR_MAINMENU = 102;
inline constexpr int IDR_ACCELERATORS = 104;
inline constexpr int IDI_MAINICON = 197;

// Makes the game's resources known to the window layer (once; later calls do nothing).
void InstallGameResources();
