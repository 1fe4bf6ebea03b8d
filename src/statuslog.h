// The status log: the alarm counter and a report, kept between runs.
#ifndef TORQUELIN_STATUSLOG_H
#define TORQUELIN_STATUSLOG_H

#include "filepolicy.h"

// How long a run waits for another run on the same log, in seconds.
enum { LockWait = 10 };

// A notice the log owes: a page whose command failed, or that a run is
// sending now.  Kept after the report, as "Owed          = KIND ATTEMPT
// SENDER", SENDER "-" while nobody sends it.
enum { NoNotice, AlarmNotice, ReminderNotice, ReturnNotice };
struct Owed {
	int kind;          // NoNotice when nothing is owed
	int attempt;       // attempts made, the one being made included
	char sender[40];   // the run sending it, or "-"
};

// The log's two numbers, and what it owes.
struct Status {
	int CStatus;   // alarm counter: alarming runs in a row
	int LStatus;   // second number to write
	int LStatusX;  // second number as read
	Owed owed;
	int keeps;     // the log is a file that keeps what it is given
};

// The word a notice kind is written and told as: "alarm", "reminder",
// "return".
extern const char *const Notices[];

// The new log as a run builds it: its word-count messages, then the
// report.  Messages beyond the room are still said on standard error, but
// a file of a million short lines does not make a log of many megabytes.
// A log the tool wrote is never longer than LogRoom.
enum { MessageRoom = 1 << 16, ReportRoom = 4096, LogRoom = MessageRoom + ReportRoom };
struct Draft {
	char text[LogRoom];
	size_t len;
};

// What a run has told: each message with its reason, a line each, for the
// readers told at the end (a monitoring engine, the log's Error line).
// Outside plugin mode each is said on standard error when it is found.
struct Account {
	int quiet;                   // plugin mode: nothing on standard error
	char first[2048];            // the run's first error, with its reason
	int last;                    // the last message said was that error
	char lines[1 << 14];
	size_t len;
};
extern Account Told;

// Says an error of the run, and keeps it; Mention says and keeps a
// message that is none (a command that failed, a warning).
void Speak(const char *fmt, ...);
void Mention(const char *m);
// Says why a file could not be had, after the message.
void Reason(const Why *w);
// Opens the log to be rewritten; says the open error and why, and returns
// 0, when it cannot be.
int OpenStatus(const char *name, Target *log, Why *w);
// Reads the log at name without a lock, as --status and a look at a
// command's text take it, into *s and *written: the text after its
// numbers, or null (the reason in *w) when it is no log a run wrote or
// one a run would refuse to write.
const char *Glance(const char *name, Status *s, long long *written, Why *w);
// Waits for the log's lock and reads its numbers into *s: a log that
// keeps none reads as 0.  The lock is held until WriteStatus or
// CloseStatus.  Says why it went on without the lock (LockTimedOut), or
// the open error when the file now at the log's name cannot be written
// (LockLost) or the read error when it cannot be read (LogUnread); the
// log let go.
enum { LogUnread = LockLost + 1 };
int ReadStatus(Target *log, Status *s, Why *w);
// Reports a line with too few words for word index word, on standard error
// and in the new log.
void WordCountError(Draft *d, int word, const char *line);
// Puts the new log in place, whole: the messages, the counter, the second
// number and the report of compare value, target word and margin, and the
// run's error when it has one.  Lets go of the log; says the write error
// and why, and returns 0, on failure.
int WriteStatus(Target *log, Draft *d, const Status *s, double value,
    const char *target, double margin, const char *error, Why *w);
// Lets go of the log without writing it.
void CloseStatus(Target *log);
// After a notice: what the log at name owes from sender is cleared when
// it was sent, else kept for another attempt; a log that holds another
// record (later news) is left as it is.  After a failed copy: error added
// as the Error line, while the log holds mine, what this run wrote.  mine
// (may be null) is kept as what the log then holds.  A log that cannot be
// opened or written is said, with the reason; 0 when the log could not
// be read or written (the reason in *w).
int Amend(const char *name, const char *sender, int sent, Draft *mine,
    const char *error, Why *w);

#endif
