// The comparison run: everything after the command line has been read.
#ifndef TORQUELIN_RUN_H
#define TORQUELIN_RUN_H

#include "settings.h"

// Compares, decides, keeps the log, runs the commands; returns the exit code.
// With --dry-run it says what it would do, and does none of it.
int Run(const Options *o);
// Prints line L of the compare file as a check reads it, and every word with
// the W that selects it and the number it reads as; returns 0, or 5.
int Words(const Options *o);
// A monitoring engine's answer to a run that could not be made: the
// UNKNOWN line with why, and its exit code.
int Unknown(const char *why);

#endif
