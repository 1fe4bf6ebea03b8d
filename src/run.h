// The comparison run: everything after the command line has been read.
#ifndef TORQUELIN_RUN_H
#define TORQUELIN_RUN_H

#include "settings.h"
#include "statuslog.h"

// Compares, decides, keeps the log, runs the commands; returns the exit code.
// With --dry-run every act is withheld and the run says what it would do.
int Run(const Options *o);
// Prints line L of the compare file as a check reads it, and every word with
// the W that selects it and the number it reads as; returns 0, or 5.
int Words(const Options *o);
// A monitoring engine's answer to a run that could not be made: the
// UNKNOWN line with why, and its exit code.
int Unknown(const Options *o, const char *why);

// One compared line: its number and the two values.
struct Seen {
	long line;
	Num value, compare;
};

// What this run sends: the notice its decision brings, the one it sends
// (a notice owed may take its place), and how it went.
struct Send {
	int news;              // NoNotice, or the notice the decision brings
	int kind;              // NoNotice, or the notice sent
	int attempt;
	int kept;              // the log holds it owed while it is sent
	int sent;
};

// What happened, kept as the run goes: every reader is told from it.
struct Tally {
	long long errs, oks;   // lines in alarm and normal lines
	int failed;            // a line had too few words: the run is an error
	Seen alarm;            // the first line in alarm
	Seen last;             // the last line compared
	long long ns;          // --per-second: from file-2's last write to
	                       // file-1's opening, in nanoseconds; else 0
	Num margin;            // D, or with --per-second D times the seconds
	Num compare;           // the compare value the log reports
	char target[256];      // the chosen word of the line split last
	Draft log;             // the new log, its messages first
	Why why;               // why a file failed the run, or empty
	const char *key;       // --key: what line L begins with, or null
	int read;              // the counter was read: before and count hold
	int before, count;     // the counter before the run and after it
	Send n;
	int written;           // the log was written
	int copied;            // the copy was made
	int unread;            // a file could not be read: file-2 is kept, for
	                       // a later run to judge the change it holds
	char seen[1 << 14];    // a line per compared line, as far as they fit
	size_t len;
};

// Opens a compare file for reading (with copy, compare-file-1 of two-file
// mode, kept open in *in for the copy), or says why it cannot.
FILE *OpenCompare(const char *name, int copy, Target *in, Tally *t);
// Compares line L of f1, and in two-file mode the X lines after it with
// those of f2, counting the lines in alarm and the normal ones.  Returns 0
// when the files cannot be compared: a line that is not there, a word that
// is empty or no number, or a read error.
int Compare(FILE *f1, FILE *f2, Tally *t);
// The difference of a compared line, per second with --per-second.
double Change(const Seen *s, const Tally *t);
// v with the digits that tell it from any other number.
const char *Print(char *buf, size_t size, double v);
// The line a message about this run names: the first in alarm, or on a
// return the last compared; null when none was compared.
const Seen *Shown(const Tally *t, int ret);
// The run's first error with its reason, as every reader is told it.
const char *Failure(void);
// The Err-Proc or Ret-Proc a notice kind runs; "" for none.
const char *Proc(int kind);
// What a monitoring engine reads of the run, and its exit code.
int Plugin(const Options *o, const Tally *t, int ret);
// What a dry run would have done, on standard output.
void Report(const Tally *t, int ret);

#endif
