// The script functions that belong neither to the message window nor to the layers or the
// sounds: the message font and colour, the background colour, the letter-box curtain,
// branching by an index, screen and version queries, registry values for scripts, random
// numbers, quitting, the save and load commands of the menu and the position of the next
// choice window.
#pragma once
#include <cstdint>

// Position factors of the next choice window (0.5 centres it).
extern float g_MenuPosX, g_MenuPosY;

void _font(float sizeFactor, bool bold, bool italic, bool underline, bool strikeOut, const char* face,
           int red, int green, int blue);
void _setbgcolor(int red, int green, int blue);
void _branch(int index, const char* const labels[16]);
void _curtain(bool close, double seconds);
int _random(int a, int b);
void _QuitGame(bool destroy);
void _SaveGameFile(int slot);
void _LoadGameFile(int slot);
void _SetMenuPos(double x, double y);

// Connects the rows above into the script function table.
void ConnectSystemCommands();

void ResetSystemCommandsForTest();
