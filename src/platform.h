// What differs between operating systems: the process's start, the console,
// the command interpreter, the system log, and the system's calls on files
// and directories.  The file calls are primitives that report facts; which
// of them to make, and what the facts allow, is decided once, in
// filepolicy.cpp.
#ifndef TORQUELIN_PLATFORM_H
#define TORQUELIN_PLATFORM_H

#include <cstddef>
#include <cstdio>

// Readies the process: closed standard streams reopened on the null device,
// a reader gone from a pipe no end of the run, and clean called before a
// signal (or the console's close) ends it, while nothing is Held.
void Prepare(void (*clean)(void));

// Reads one key from the console without echo; returns at once without one.
void KeyWait(void);

// Runs text through the command interpreter with vars ("NAME=value", up to
// a null) added to its environment, and waits for it; empty text runs
// nothing.  Returns 0 when the command could not be started; else *how and
// *code say how it ended: its exit status, the signal that ended it, or
// TimedOut once it ran timeout seconds (0: no limit) and was ended with
// everything it started.  With quiet its output is discarded.
enum { Exited, Signalled, TimedOut };
int RunCommand(const char *text, const char *const *vars, int timeout,
    int quiet, int *how, int *code);

// How a line of a text file ends: "\n", or "\r\n" where text mode says so.
extern const char LineEnd[];

// What a file is.
enum Kind { KindNone, KindFile, KindDir, KindPipe, KindLink, KindDevice,
    KindSocket };
Kind StreamKind(FILE *fp);

// A file or directory is reached through a handle and a name in it; Cwd
// stands for the current directory.  A call that fails returns -1 (or 0
// where it says so) and leaves the reason in Err, and the system's words
// for it in ErrText().
enum { Cwd = -100 };
enum Error { ErrNone, ErrMissing, ErrExists, ErrDenied, ErrLoop, ErrNotDir,
    ErrNoSpace, ErrBusy, ErrUnsupported, ErrOther };
extern int Err;
const char *ErrText(void);

// Who a thing belongs to: the user the run acts as, root (an account that
// stands for it), or anyone else.
enum { ByRunner, ByRoot, ByOther };
// Who besides a thing's owner may read it, or add and remove names in it.
enum { Group = 1, Others = 2 };

struct Info {
	Kind kind;
	unsigned long long dev, ino;  // its identity
	int by;                       // ByRunner, ByRoot or ByOther
	long uid, gid;                // its owner and group, to name them
	int writers;                  // a directory: Group, Others, neither
	int sticky;                   // a directory where only a name's owner
	                              // (or the directory's) may remove it
	int readers;                  // Group, Others: who else may read it
	int mode;                     // permission bits, for a new file
	long links;                   // names it has
	long long size;
	long long written;            // when, in seconds since 1970
	int acl;                      // an access list beyond the permission
	                              // bits, which then say less (Stat only)
};

// "user NAME" (or with group "group NAME") where the system can say it
// without asking the network, else "uid N" ("gid N").
void Whose(long id, int group, char *buf, size_t size);

// The root of path and its length: a handle on "/" (or a drive, a share)
// for a full path, Cwd and 0 for a relative one.
size_t Root(const char *path, int *dir);
// True for a byte that separates the parts of a path; and for the first
// byte of a two-byte character, whose second byte may look like one.
int IsSep(int c);
int IsLead(int c);

// What name in dir is, itself and not what a link names.
int Look(int dir, const char *name, Info *in);
int Stat(int fd, Info *in);
// What the link name in dir is, and its text of at most size - 1 bytes,
// both of that one link however its name is swapped meanwhile; the text's
// length.
int ReadLink(int dir, const char *name, Info *in, char *buf, size_t size);
// Opens the directory name in dir, never through a link.
int OpenDir(int dir, const char *name);
// Opens name in dir: to read, to write, to read and write, or made anew
// with mode under the file-creation mask (and never there before).  Never through a link, unless
// through: then through the one the system itself resolves (such as
// /proc/self/fd/0, whose text names no file).  A pipe is never waited on
// to open, and one written that takes nothing for 10 s fails the write.
enum How { ForRead, ForWrite, ForUpdate, ForNew };
int Open(int dir, const char *name, How how, int mode, int through);
void Close(int fd);
// Whether the runner may write name in dir, or make names in dir itself
// ("."), asked without opening it for writing: 0, or -1.
int MayWrite(int dir, const char *name);
// Whether in is the process's own standard input.
int IsInput(const Info *in);

// Waits at most seconds for the file's exclusive lock, which lasts until
// the handle is closed: 1 when had, 0 when the time ran out, -1 where the
// file system has none.  With no time, only tries; safe in a signal
// handler then.
int Lock(int fd, double seconds);

// Fills buf with n bytes nobody can guess.
void Random(unsigned char *buf, size_t n);
// Puts name from in dir in place of to, in one step.
int Rename(int dir, const char *from, const char *to);
// Moves name from in dir to to, only where to is not taken.
int Move(int dir, const char *from, const char *to);
int Remove(int dir, const char *name);

// Writes n bytes at off, or where the handle stands with off < 0.
int WriteAt(int fd, const char *p, size_t n, long long off);
int Truncate(int fd, long long size);
// Reserves room for size bytes: 1 when had, 0 when the disk is full, -1
// where the file system cannot promise room.
int Reserve(int fd, long long size);
// Puts the file's data (or a directory's names) on disk.
int Sync(int fd);
// Copies in's first most bytes to the start of out, where the system can
// with in's holes kept as holes when sparse; the bytes copied (holes
// counted), -1 when writing failed, -2 when reading did.
long long CopyData(int in, int out, long long most, int sparse);
// Gives file to what file from is besides its data, with mode for its
// permission bits: owner, group, access list and the user's extended
// attributes.  1 when done, 0 where any of it cannot be carried over, -1
// where the rest is but the system cannot show what else a file has.
int Keep(int from, int to, const Info *st, int mode);
// Sets the file's permission bits; fails where they cannot say who reads.
int Chmod(int fd, int mode);
// A stream that reads the file from its start; fd stays open.
FILE *Reader(int fd);

// Whether the system would run name (st) as a program: an execute bit, or
// on Windows a name that ends as its programs' do.
int Runs(const char *name, const Info *st);

// This process as "PID.START", which no later process is taken for; and
// whether the process so named still runs.
void Self(char *buf, size_t size);
int Alive(const char *who);

// When the file fd was last written, or with fd < 0 now: nanoseconds since
// 1970, as finely as the system keeps them; 0 when it cannot say.
long long Moment(int fd);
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
