// The movie player joined to the shell: the game window owns every movie, its pictures are
// presented through the frame device, and the frame step and window procedure reach the
// player through the shell hooks.
#pragma once

void ConnectMovieLayer();
