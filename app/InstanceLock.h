// Only one copy of the game runs at a time.
#pragma once

// The lock file "<product>.lock" in the documents folder, held with flock for the run.
// False when another copy holds it, or may (the folder's listing was cut short before the lock
// file); true (nothing to protect) when there is no folder to lock in.
bool AcquireInstanceLock();
void ReleaseInstanceLock();
