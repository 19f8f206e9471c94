// The user-interface sounds of the scenario and its menus: sound files (file kind 13) played
// once at the "SoundVolume" setting, no handle kept. "se001" decide or open, "se002" cancel or
// close, "se003" refused, "se004" pointing at a button or moving a selection.
#pragma once

void PlaySystemSound(const char* name);
