// What differs between operating systems about files and directories: the
// system's calls on them, as primitives that report facts.  Which of them
// to make, and what the facts allow, is decided once, in filepolicy.cpp.
#ifndef TORQUELIN_FILES_H
#define TORQUELIN_FILES_H

#include <cstddef>
#include <cstdio>

// How a line of a text file ends: "\n", or "\r\n" where text mode says so.
extern const char LineEnd[];

// What a file is.
enum Kind { KindNone, KindFile, KindDir, KindPipe, KindLink, KindDevice,
    KindSocket };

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
// The data of a file system with no store behind it (/proc, /sys) is taken
// to be its owner's alone, whatever its mode says: the kernel decides who
// reads it.
enum { Group = 1, Others = 2 };

struct Info {
	Kind kind;
	unsigned long long dev, ino;  // its identity
	int by;                       // ByRunner, ByRoot or ByOther
	long uid, gid;                // its owner and group, to name them
	int writers;                  // a directory: Group, Others, neither
	int sticky;                   // a directory where only a name's owner
	                              // (or the directory's) may remove it
	int readers;                  // Group, Others: who else may read it,
	                              // Others where no access list keeps one out
	int mode;                     // permission bits, for a new file
	long links;                   // names it has
	long long size;
	long long written;            // when, in seconds since 1970
	int acl;                      // an access list beyond the permission
	                              // bits, which then say less (Stat only)
	int searchers;                // a directory: Group, Others who may
	                              // pass through it to what it holds
	int frozen;                   // the system lets nobody write or replace
	                              // it (append-only, immutable; Stat only)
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
// Opens name in dir, never through a link: to read, to write, to read and
// write, or made anew with mode under the file-creation mask (and never
// there before).  A temporary is made the runner's alone, read and
// written, with no name in dir where the system can (Stat then shows no
// name), else as ForNew at name.  A pipe is never waited on to open, and
// one written that takes nothing for 10 s fails the write.
enum How { ForRead, ForWrite, ForUpdate, ForNew, ForTemp };
int Open(int dir, const char *name, How how, int mode);
void Close(int fd);
// Whether the runner may write name in dir, or make names in dir itself
// ("."), asked without opening it for writing: 0, or -1.
int MayWrite(int dir, const char *name);
// Where the link name in dir leads to one of the run's own standard
// streams (/dev/stdin, /proc/self/fd/1): opened by how through it, and
// what it is; else -1.
int Input(int dir, const char *name, How how, Info *in);
// Gives the temporary fd made without a name its name in dir.
int Name(int fd, int dir, const char *name);
// The names in dir that begin with prefix, each ended by a null, in buf;
// how many.
int Names(int dir, const char *prefix, char *buf, size_t size);

// Waits at most seconds for the file's exclusive lock, which lasts until
// the handle is closed: 1 when had, 0 when the time ran out, -1 where the
// file system has none.  With no time, only tries; safe in a signal
// handler then.
int Lock(int fd, double seconds);
// Whether another handle's lock taken to write keeps fd's lock from being
// had; 0 also where the system cannot tell a reader's lock from it.
int WriteHeld(int fd);
// Whether a file whose mode gives nobody read is one no reader can open
// (Windows gives a new file its folder's list instead).
extern const int GuardFiles;

// Fills buf with n bytes nobody can guess; -1 where the system cannot.
int Random(unsigned char *buf, size_t n);
// Puts name from in dir in place of to, in one step; without replace,
// only where to is not taken.
int Rename(int dir, const char *from, const char *to, int replace);
// Removes name in dir, to clean up: the reason for a failure before stands.
void Remove(int dir, const char *name);

// Writes n bytes at off, or where the handle stands with off < 0.
int WriteAt(int fd, const char *p, size_t n, long long off);
int Truncate(int fd, long long size);
// Reserves room for the first size bytes; fails with ErrNoSpace when the
// disk is full, ErrUnsupported where the file system cannot promise room.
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
// where the rest is but the system cannot show what else a file has.  On
// POSIX a file given itself (a lock file just made) loses the access list
// its directory gave it; Windows makes no lock file.
int Keep(int from, int to, const Info *st, int mode);
// mode under the file-creation mask.
int Masked(int mode);
// Sets the file's permission bits; fails where they cannot say who reads.
int Chmod(int fd, int mode);
// A stream that reads the file from its start; fd stays open.
FILE *Reader(int fd);

// Whether the system would run name (st) as a program: an execute bit, or
// on Windows a name that ends as its programs' do.
int Runs(const char *name, const Info *st);

// When the file fd was last written, or with fd < 0 now: nanoseconds since
// 1970, as finely as the system keeps them; 0 when it cannot say.
long long Moment(int fd);

#endif
