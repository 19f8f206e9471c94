// The scenario's state written to the log for support (Shift+PrintScreen): the checkpoint,
// the process stack with the script frames, the backlog and the focused window's rows.
#pragma once

class CFrameWindow;

void DumpDebugInfo();
// The number of rows of a frame window (0 for none).
int GetFrameWindowItemCount(const CFrameWindow* window);
