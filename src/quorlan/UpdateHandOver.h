#pragma once

// An installation that Lumbrel could not finish (it was killed, the power went) leaves its journal in
// the program folder, and the folder half installed: the Quorlan that starts then may be the new
// program among old files, or the other way round. Before Quorlan serves anything it looks for that
// journal (one stat when there is none). When it is there, Quorlan starts Lumbrel, whose start takes
// the installation back before anything else, waits until the journal is gone, starts Quorlan again
// from the restored files with the same arguments and lets this start end.
//
// True when the start was handed over: the caller ends at once. False when there is nothing to take
// back, or when it could not be taken back (no updater, the journal stays); the start then goes on.
bool HandOverUnfinishedUpdate(int argc, char *argv[]);
