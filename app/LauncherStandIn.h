// Stand-in for the launcher until the launcher unit lands.
#pragma once

// Accepts the stored screen settings, reads the adapter's abilities, forces what the adapter
// cannot do off, and fills the present parameters. Returns 1 (started).
int AcceptStoredLauncherSettings();
