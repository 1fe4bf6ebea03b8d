// What differs between operating systems about the run's own process: its
// start and its end by a signal, the console, the commands it runs, who it
// is, its clock and the system log.
#ifndef TORQUELIN_PROCESS_H
#define TORQUELIN_PROCESS_H

#include <cstddef>

// Readies the process: closed standard streams reopened on the null device,
// a reader gone from a pipe no end of the run, a file-size limit a failed
// write rather than an end.
void Prepare(void);
// Has clean called before a signal (or the console's close) ends the run,
// while nothing is Held; the command running then is ended with all it
// started.
void OnEnd(void (*clean)(void));

// Reads one key from the console without echo; returns at once without one.
void KeyWait(void);

// Runs text through the command interpreter with vars ("NAME=value", up to
// a null) added to its environment, and waits for it; empty text runs
// nothing.  Returns 0 when the command could not be started; else *how and
// *code say how it ended: its exit status, the signal that ended it, or
// TimedOut once it ran timeout seconds (0: no limit) and was ended with
// everything it started.  With quiet its output is discarded.
// Where the run is ended from outside, even by a kill that cannot
// be caught where the system can tell, the command ends too, with all it
// started but at a terminal the run has in the foreground; once it has
// ended by itself, what it left in the background is left alone.
enum { Exited, Signalled, TimedOut };
int RunCommand(const char *text, const char *const *vars, int timeout,
    int quiet, int *how, int *code);

// This process, as text no other process can pass for (its number, when
// it started and the boot it started in); and whether the process so
// named still runs, never taken to where that cannot be checked.
void Self(char *buf, size_t size);
int Alive(const char *who);

// Whether word names a program found on PATH.
int OnPath(const char *word);

// While held (Hold(1) to Hold(0)), the signals that end a run wait.
void Hold(int on);
// Seconds on a clock that never jumps.
double Clock(void);

// One line to the system log, where the platform has one.
enum { SevNotice, SevWarning, SevError };
void SysLog(int severity, const char *line);

#endif
