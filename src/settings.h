// The run's settings, read once from the command line.
#ifndef TORQUELIN_SETTINGS_H
#define TORQUELIN_SETTINGS_H

#include "number.h"

extern int Voff;            // 1 two-file mode, 0 one-value mode
extern int Line;            // L: 1-based line that holds the value
extern int Word;            // W-1: 0-based word index
extern int Loop;            // X: further lines compared in two-file mode
extern Num Diff;            // D: the margin
extern Num ValueC;          // V, or the value of compare-file-2
extern int Inverse;         // swaps alarm and normal
extern int ParmCount;       // positional parameters stored
extern char Parms[5][256];  // positional parameters in order given
extern const char Help[];   // the usage text
extern const char Synopsis[];  // --help's text

// What the command line asks for: a check, --words (the rest read as a
// check), --status (the rest the names of status logs), --help or
// --version (each alone, or -h and -V); and the options before a check.
enum { CheckForm, HelpForm, VersionForm, WordsForm, StatusForm };
struct Options {
	int form;
	int timeout;        // --timeout: seconds a command may run, 0 no end
	int after;          // --after: the counter value that notifies
	int repeat;         // --repeat: a reminder every so many runs, 0 none
	int retry;          // --retry: a command that exits non-zero is owed
	int dry;            // --dry-run: says what the check would do, and
	                    // does none of it
	int syslog;         // 0 after --no-syslog
	int plugin;         // --plugin: an alarm's exit code, 2 (or 1), or 0
	const char *key;    // --key: what line L begins with, or null
	const char *label;  // --label: the plugin line's first word
	int rate;           // --per-second: differences per second
	int format;         // --status: Plain, Json or Prom
	char **logs;        // --status: the logs named, and how many
	int count;
	char said[320];     // why the command line was refused
};
enum { Plain, Json, Prom };

// Reads the command line, once, into the settings and *o; 0 to go on, 5
// after printing the usage.
int ReadSettings(int argc, char **argv, Options *o);

// Positional roles; which slot holds each depends on the mode.
const char *CompareFile1(void);
const char *CompareFile2(void);  // two-file mode only
const char *ErrProc(void);
const char *RetProc(void);
const char *LogFile(void);       // the status log name, default applied

#endif
