// The font of the FPS text: Arial of the asked height, made on the device on first use.
#pragma once
#include <cstdint>

// False when there is no font (no device yet, or the font was refused: then it is not tried,
// nor logged, again until ForgetFpsFont).
bool EnsureFpsFont(int height);
void DrawFpsText(const char* text, int x, int y, uint32_t argb);
// The font registry is being emptied: the font goes with it and may be made again.
void ForgetFpsFont();
