// How the tool opens, locks, replaces and cleans up the files it is given
// by name, among other users and other runs: the rule is written out at
// the top of filepolicy.cpp.
#ifndef TORQUELIN_FILEPOLICY_H
#define TORQUELIN_FILEPOLICY_H

#include <cstddef>
#include <cstdio>

#include "files.h"

enum { NameMax = 256, PathMax = 4096 };

// What every call of the policy comes to: done, or refused or failed with
// its reason.
enum { Done, Refused, Failed, Stale };
// The reason, as "NAME: REASON": the path as far as it was walked, then
// the rule's words or the system's.
struct Why {
	char text[PathMax + 256];
};

// Where a path leads: a name in a directory, every link on the way trusted.
struct Place {
	int dir;              // the directory, or -1
	Info at;              // what the directory is
	char name[NameMax];   // the last part
	char shown[PathMax];  // the path walked, as a reason names it
	Info st;              // what the name is: KindNone where it is not there
	int loose;            // a link on the way others can change
	int shut;             // a directory on the way to it others may not
	                      // pass through
	int input;            // a handle on the run's standard input, where a
	                      // last link nobody else can change leads to it
};

// A file opened by name and judged, from the walk to letting go.
struct Target {
	const char *path;
	int rule;             // read, written, or looked at as written
	Place p;
	int fd;               // open on it, or -1
	Info st;              // what it is
	int how;              // made anew, replaced, or written in place
	double until;         // when the wait for its lock ends
	int guard;            // the lock file beside it, open, or -1
	int lock;             // what came of the wait
};

// Opens a compare file to read; with copy, only one that can be copied
// for the next run, a regular file.  Done, or the reason in *w.
int InputOpen(const char *path, int copy, Target *in, Why *w);
// Lets go of a file.
void Release(Target *t);

// Opens the log to be rewritten, making an empty one (the runner's alone)
// where there is none.
int LogOpen(const char *path, Target *log, Why *w);
// Waits at most seconds for the log's lock, on the file that has the name
// once it is had: LockHad, LockNone (no locks to be had), LockTimedOut
// (the reason says who else may hold it), or LockLost when the file now at
// the name is refused.
enum { LockHad, LockNone, LockTimedOut, LockLost };
int LogLock(Target *log, double seconds, Why *w);
// A stream that reads the log at path, judged as a run judges the log it
// writes, write leave aside, and only when it is a regular file, checked on
// the handle it reads; *written gets when it was last written.
FILE *LogRead(const char *path, long long *written, Why *w);
// A stream that reads the old log, and in *kept whether it keeps state
// (is a file); null where it keeps none or cannot be read.
FILE *LogText(Target *log, int *kept);
// Makes text the whole log, on disk before it returns; the old log left
// whole when it cannot.
int LogPut(Target *log, const char *text, size_t len, Why *w);
// Lets go of the log (and its lock); a log this run made and never wrote
// is removed again.
void LogDone(Target *log);

// Replaces to's content with that of the compare file from, byte for
// byte, so that nobody can read it who cannot read from.
int CopyOver(Target *from, const char *to, Why *w);

// Set, every file is judged as the calls above judge it, and none is
// made, written, locked or copied: a file is opened to read, a FIFO to
// write without waiting, and whether the rest could be written is asked.
extern int Withheld;

#endif
