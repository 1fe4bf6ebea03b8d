// The file policy: one rule for every file the tool opens by name, said
// in full in docs/trust.md.
//
// A run often has root's rights, and its files lie where others can write:
// a name is trusted by who can change it.  A path is walked a part at a
// time through directory handles, each part looked at without following it
// and opened without following a link, so that what was judged is what is
// used, down to the rename.  A written file (the log, compare-file-2) is
// replaced by a new one renamed over it, or where that cannot be, written
// in place: room reserved first, signals held, never emptied first.
//
// Every call comes to Done, or to Refused or Failed with its reason; facts
// gone stale between a look and a use are looked at again in one place,
// Settle.  What the run makes is listed with its identity and removed, also
// when a signal ends the run, only while its name still leads to it.
#include "filepolicy.h"

#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "process.h"

enum { Tries = 8, Hops = 40 };
// A compare-file-1 that shows no size (a /proc file) is copied up to this.
static const long long Bound = 16LL << 20;

// A log looked at is judged as one written, and only read.
enum { ToRead, ToWrite, ToLook };
// How a file is written: made anew, replaced, or in place.
enum { Create, Replace, InPlace };
// What Settle does once the file is reached.
enum { ActOpen, ActLock, ActPut, ActCopy };

// --- What the run owns on disk.

enum { TempSlot, MadeSlot, Slots };
struct Mine {
	int dir;
	char name[NameMax];
	unsigned long long dev, ino;
	int fd;  // a made log, open: removed only while nobody else locks it
	int held;  // its lock had by this run
};
static Mine Owns[Slots];
static volatile sig_atomic_t Has[Slots];
// A dry run: files judged, nothing made or written.
int Withheld;

static void Cleanup(void);

// Lists name in dir, as st describes it, as the run's own, removed if a
// signal ends the run.  Held.
static void
Own(int k, int dir, const char *name, const Info *st, int fd)
{
	OnEnd(Cleanup);
	Owns[k] = Mine{ dir, "", st->dev, st->ino, fd, 0 };
	strcpy(Owns[k].name, name);
	Has[k] = 1;
}

static int
Same(const Info *a, const Info *b)
{
	return a->dev == b->dev && a->ino == b->ino;
}

// Removes slot k's file while its name still leads to it, a made log only
// while nobody has written it or holds its lock; lists it no more.
static void
Drop(int k)
{
	const Mine *o = &Owns[k];
	Info in;

	if (Has[k] && Look(o->dir, o->name, &in) == 0 && in.dev == o->dev &&
	    in.ino == o->ino && (o->fd < 0 || (in.size == 0 && (o->held || Lock(o->fd, 0) != 0))))
		Remove(o->dir, o->name);
	Has[k] = 0;
}

static void
Cleanup(void)
{
	Drop(TempSlot);
	Drop(MadeSlot);
}

// Lets go of slot k, removed while its name still leads to it: a file
// renamed into place is kept, a second name a rename left goes.
static void
LetGo(int k)
{
	int e = Err;

	Hold(1);
	Drop(k);
	Hold(0);
	Err = e;
}

// --- Reasons, and who can change a name.

static int
Say(Why *w, int is, const char *name, const char *fmt, ...)
{
	va_list ap;
	int n = snprintf(w->text, sizeof w->text, "%s: ", name);

	va_start(ap, fmt);
	vsnprintf(w->text + n, sizeof w->text - n, fmt, ap);  // NOLINT: started above
	va_end(ap);
	return is;
}

// The system's words for the last failure.
static int
Sys(Why *w, const char *name)
{
	return Say(w, Failed, name, "%s", ErrText());
}

static const char *const Kinds[] = { "nothing", "a file", "a directory",
    "a FIFO", "a link", "a device", "a socket" };

// " of USER" for a thing of another user's, else "".
static const char *
Of(const Info *x, char *buf, size_t size)
{
	char who[96];

	if (x->by != ByOther)
		return "";
	Whose(x->uid, 0, who, sizeof who);
	snprintf(buf, size, " of %s", who);
	return buf;
}

enum { Private, Guarded, Shared };

static int
Room(const Info *d)
{
	return d->by == ByOther ? Shared : d->writers == 0 ? Private :
	    d->sticky ? Guarded : Shared;
}

// Whether nobody but root and the runner can change st's name in d.
static int
Fixed(const Info *d, const Info *st)
{
	return Room(d) == Private || (Room(d) == Guarded && st->by != ByOther);
}

// Whether the link st in d is one nobody else can change: its name fixed,
// root's or the runner's, and its only name.
static int
Sure(const Info *d, const Info *st)
{
	return Fixed(d, st) && st->by != ByOther && st->links == 1;
}

// The directory d, as a reason names it: whose, or who else may write it.
static const char *
Where(const Info *d, char *buf, size_t size)
{
	char who[96];

	Whose(d->by == ByOther ? d->uid : d->gid, d->by != ByOther, who, sizeof who);
	snprintf(buf, size, d->by == ByOther ? "a directory of %s" : d->writers ==
	    Group ? "a directory %s can write" : "a directory others can write", who);
	return buf;
}

// Whether the link st in the directory d may be followed, by rule.
static int
Trust(int rule, const Info *d, const Info *st, const char *shown, Why *w)
{
	char of[128], where[160], names[32] = "";

	if (rule == ToRead) {
		if (d->sticky && (d->writers & Others) && st->by != ByRunner &&
		    st->uid != d->uid)
			return Say(w, Refused, shown, "a link%s in a sticky directory"
			    " others can write", Of(st, of, sizeof of));
		return Done;
	}
	if (Sure(d, st))
		return Done;
	if (st->links > 1)
		snprintf(names, sizeof names, " with %ld names", st->links);
	Where(d, where, sizeof where);
	return Say(w, Refused, shown, "a link%s%s%s%s", Of(st, of, sizeof of),
	    Fixed(d, st) ? "" : " in ", Fixed(d, st) ? "" : where, names);
}

// --- The walk, as systemd's chase() takes a path: each step enters a
// directory, splices a link's text into what is left, or ends.

struct Trail {
	char left[PathMax];   // the parts still to walk
	size_t at;            // where they begin
	int dir;              // the directory reached, what it is, its path
	Info here;
	char shown[PathMax];
	int hops;             // links followed
	int shut;             // a directory on the way others may not pass
};
enum { Going = -1 };

static void
Shut(int *fd)
{
	if (*fd >= 0)
		Close(*fd);
	*fd = -1;
}

// Makes text, then rest, the parts left: from a root of its own where
// text names one, else from the directory reached.
static int
Begin(Trail *t, const char *text, const char *rest, Why *w)
{
	char buf[PathMax];
	size_t n;
	int d;

	if (snprintf(buf, sizeof buf, "%s%s", text, rest) >= (int)sizeof buf)
		return Say(w, Failed, t->shown, "File name too long");
	if ((n = Root(buf, &d)) > 0 || d != Cwd) {
		if (d == -1 || Stat(d, &t->here) != 0) {
			Shut(&d);
			return Sys(w, text);
		}
		Shut(&t->dir);
		t->dir = d;
		t->shut = !(t->here.searchers & Others);
		snprintf(t->shown, sizeof t->shown, "%.*s", (int)n, buf);
	}
	strcpy(t->left, buf + n);
	t->at = 0;
	return Going;
}

// The walk's end: p names part in the directory reached.
static int
Reached(Trail *t, Place *p, const char *part, const char *shown)
{
	p->dir = t->dir;
	t->dir = -1;
	p->at = t->here;
	p->shut = t->shut;
	strcpy(p->name, part);
	strcpy(p->shown, shown);
	return Done;
}

// One step of the walk: Going while parts are left, else what came of the
// last one, which p then names.
static int
Step(Trail *t, int rule, Place *p, Why *w)
{
	char part[NameMax], shown[PathMax], text[PathMax];
	const char *s = t->left + t->at, *e;
	int last = 1, d, r;
	size_t n;
	Info now;

	while (IsSep((unsigned char)*s))
		s++;
	for (e = s; *e && !IsSep((unsigned char)*e); e += IsLead((unsigned char)*e) && e[1] ? 2 : 1)
		;
	n = (size_t)(e - s);
	t->at = (size_t)(e - t->left);
	for (const char *q = e; *q; q++)
		last &= IsSep((unsigned char)*q);
	if (n >= NameMax)
		return Say(w, Failed, t->shown, "File name too long");
	memcpy(part, n ? s : ".", n ? n : 1);
	part[n ? n : 1] = 0;
	if (snprintf(shown, sizeof shown - 1, "%s%s", t->shown, part) >= (int)sizeof shown - 1)
		return Say(w, Failed, t->shown, "File name too long");
	if (Look(t->dir, part, &p->st) != 0 && (!last || Err != ErrMissing))
		return Sys(w, shown);
	if (p->st.kind == KindLink) {
		if (ReadLink(t->dir, part, &now, text, sizeof text) < 0)
			return Err == ErrMissing ? Stale : Sys(w, shown);
		if ((r = Trust(rule, &t->here, &now, shown, w)) != Done)
			return r;
		p->loose |= !Sure(&t->here, &now);
		if (++t->hops > Hops)
			return Say(w, Failed, shown, "more than %d links", Hops);
		// The run's own streams are used as they are, but only through
		// links nobody else can change; a file is walked to.
		if (last && (p->input = Input(t->dir, part, rule != ToWrite || Withheld ?
		    ForRead : ForWrite, &now)) >= 0) {
			if (p->loose) {
				Shut(&p->input);
				return Say(w, Refused, shown, "a link others can change to"
				    " one of the run's standard streams");
			}
			if (now.kind != KindFile) {
				p->st = now;
				return Reached(t, p, part, shown);
			}
			Shut(&p->input);
		}
		strcpy(shown, t->left + t->at);
		return Begin(t, text, shown, w);
	}
	if (!last) {
		if (p->st.kind != KindDir)
			return Say(w, Failed, shown, "Not a directory");
		if ((d = OpenDir(t->dir, part)) < 0)
			return Err == ErrLoop || Err == ErrNotDir ? Stale : Sys(w, shown);
		if (Stat(d, &now) != 0 || !Same(&now, &p->st)) {
			Shut(&d);
			return Stale;
		}
		Shut(&t->dir);
		t->dir = d;
		t->here = now;
		t->shut |= !(now.searchers & Others);
		// The separator as the path has it.
		n = strlen(shown);
		memcpy(t->shown, shown, n);
		t->shown[n] = *e;
		t->shown[n + 1] = 0;
		return Going;
	}
	return Reached(t, p, part, shown);
}

// Walks path by rule to the place it names, which need not exist.
static int
Walk(const char *path, int rule, Place *p, Why *w)
{
	static Trail t;
	int r;

	t.dir = Cwd;
	t.hops = 0;
	t.shown[0] = 0;
	if (path[0] == 0)
		return Say(w, Failed, path, "No such file or directory");
	// A path from a root of its own needs nothing of the current directory.
	if (!IsSep((unsigned char)path[0]) && Stat(Cwd, &t.here) != 0)
		return Sys(w, ".");
	t.shut = !(t.here.searchers & Others);
	p->st.kind = KindNone;
	p->loose = 0;
	p->input = -1;
	for (r = Begin(&t, path, "", w); r == Going; r = Step(&t, rule, p, w))
		p->st.kind = KindNone;
	Shut(&t.dir);
	return r;
}

// --- Opening what a walk reached, and judging it.

void
Release(Target *t)
{
	Shut(&t->fd);
	Shut(&t->p.dir);
	Shut(&t->p.input);
	Shut(&t->guard);
}

// Whether st, at t's place, may be used by t's rule, and t->how.
static int
Allowed(Target *t, const Info *st, Why *w)
{
	const Place *p = &t->p;
	char a[128], b[160];

	t->how = InPlace;
	if (st->kind == KindDir || st->kind == KindLink)
		return Say(w, Refused, p->shown, "%s", Kinds[st->kind]);
	// What could make a run wait: only what nobody else can put at the
	// name, point a link at or write to.
	if (st->kind != KindFile) {
		if (st->by == ByOther)
			return Say(w, Refused, p->shown, "%s%s", Kinds[st->kind],
			    Of(st, a, sizeof a));
		if (!Fixed(&p->at, st))
			return Say(w, Refused, p->shown, "%s in %s", Kinds[st->kind],
			    Where(&p->at, b, sizeof b));
		if (p->loose)
			return Say(w, Refused, p->shown, "%s reached through a link others"
			    " can change", Kinds[st->kind]);
		if (t->rule == ToRead && st->writers) {
			strcpy(a, "others");
			if (!(st->writers & Others))
				Whose(st->gid, 1, a, sizeof a);
			return Say(w, Refused, p->shown, "%s %s can write", Kinds[st->kind], a);
		}
		return Done;
	}
	// What the system resolved itself is written where it is.
	if (t->rule == ToRead)
		return Done;
	// What the system keeps from change (append-only, immutable) can be
	// neither written nor replaced, even by root: refused here, where a
	// dry run looks too.
	if (st->frozen && t->rule == ToWrite)
		return Say(w, Failed, p->shown, "Operation not permitted");
	if (p->at.sticky && st->by != ByRunner && st->uid != p->at.uid) {
		Whose(st->uid, 0, a, sizeof a);
		return Say(w, Refused, p->shown, "a file of %s in a sticky directory", a);
	}
	if (st->links > 1 && Room(&p->at) != Private)
		return Say(w, Refused, p->shown, "%ld names in %s", st->links,
		    Where(&p->at, b, sizeof b));
	t->how = st->links > 1 ? InPlace : Replace;
	return Done;
}

// Whether what t opened is what was judged, and may be used.
static int
Judged(Target *t, Why *w)
{
	if (Stat(t->fd, &t->st) != 0)
		return Sys(w, t->p.shown);
	if (!Same(&t->st, &t->p.st))
		return Stale;
	return Allowed(t, &t->st, w);
}

// Walks t's path and opens what it names by how: a missing file is made
// (empty, the runner's alone) with make, else left to be made later.
static int
Reach(Target *t, How how, int make, Why *w)
{
	Place *p = &t->p;
	int r;

	Release(t);
	if ((r = Walk(t->path, t->rule, p, w)) != Done)
		return r;
	// What is no file is written, never read; a file-2 that is a file
	// only read until it is known whether it is replaced.
	if (t->rule == ToWrite && p->st.kind != KindFile)
		how = ForWrite;
	if (p->input >= 0) {
		t->fd = p->input;
		p->input = -1;
		t->st = p->st;
		t->how = InPlace;
		return Done;
	}
	if (p->st.kind != KindNone) {
		// Judged by its name, so that what is refused is never opened.
		if ((r = Allowed(t, &p->st, w)) != Done)
			return r;
		// Withheld: asked, a file opened only to be read.
		if (Withheld && how != ForRead && p->st.kind != KindPipe) {
			if (MayWrite(p->dir, p->name) != 0)
				return Sys(w, p->shown);
			t->st = p->st;
			if (p->st.kind != KindFile)
				return Done;
			how = ForRead;
		}
		// A file-2 the runner may write but not read is written in place.
		if ((t->fd = Open(p->dir, p->name, how, 0)) < 0 && Err == ErrDenied &&
		    how == ForRead && t->rule == ToWrite)
			t->fd = Open(p->dir, p->name, ForWrite, 0);
		if (t->fd < 0 && p->st.kind == KindPipe && Err == ErrDenied)
			return Say(w, Failed, p->shown, "a FIFO nobody reads");
		if (t->fd < 0)
			return Err == ErrLoop || Err == ErrMissing ? Stale : Sys(w, p->shown);
		return Judged(t, w);
	}
	if (t->rule != ToWrite)
		return Say(w, Failed, p->shown, "No such file or directory");
	t->how = Create;
	if (!make)
		return Done;
	if (Withheld)
		return MayWrite(p->dir, ".") == 0 ? Done : Sys(w, p->shown);
	// The lock needs a file: the runner's alone, removed if never written.
	Hold(1);
	if ((t->fd = Open(p->dir, p->name, ForNew, 0600)) >= 0 &&
	    Stat(t->fd, &p->st) == 0)
		Own(MadeSlot, p->dir, p->name, &p->st, t->fd);
	Hold(0);
	if (t->fd < 0)
		return Err == ErrExists ? Stale : Sys(w, p->shown);
	return Judged(t, w);
}

// --- Writing.

// Where new content comes from: text, or the first size bytes of a file.
struct Data {
	const char *text;
	size_t len;
	int in;
	long long size;
	int sparse;           // size is the file's own: its holes kept
	const Target *src;    // compare-file-1, for a copy
};

// The bits that let nobody read file-2 (st) who cannot read file-1 (src):
// read bits src lacks taken away, group read kept for src's group alone,
// and where either has an access list, whose group bits are its mask, for
// none; -1 where an owner who may not read src could give them back.
static int
Narrow(const Info *src, const Info *st, int mode)
{
	if (src->readers & Others)
		return mode;
	if (st->by == ByOther && st->uid != src->uid)
		return -1;
	if (!(src->readers & Group) || st->gid != src->gid || src->acl || st->acl)
		mode &= ~040;
	return mode & ~04;
}

static int
Wider(const Target *t, const Data *d, Why *w)
{
	return Say(w, Refused, t->p.shown, "readable by some who may not read %s",
	    d->src->path);
}

// Writes d to the start of fd, or where fd stands for a stream; the bytes,
// -1 when writing failed, -2 when reading did.
static long long
Pour(int fd, const Data *d, int stream)
{
	if (d->text)
		return WriteAt(fd, d->text, d->len, stream ? -1 : 0) == 0 ?
		    (long long)d->len : -1;
	return CopyData(d->in, fd, d->size, d->sparse);
}

// A name for a temporary nobody can guess.
static int
Pick(char *name)
{
	unsigned char r[8];

	if (Random(r, sizeof r) != 0)
		return -1;
	strcpy(name, ".torquelin-");
	for (int k = 0; k < 8; k++)
		snprintf(name + 11 + 2 * (size_t)k, 3, "%02x", r[k]);
	return 0;
}

// Removes the temporaries beside t's file that the runner's runs left: no
// younger than a few seconds before now, and locked by no live run.  So
// is one a run of root's left already given the file's owner.
static void
Sweep(const Target *t, long long now)
{
	static char names[1 << 14];
	const char *p = names;
	int n = Names(t->p.dir, ".torquelin-", names, sizeof names), fd;
	Info a, b;

	// Only a name such as Pick makes: a log may be called .torquelin-disk.log.
	for (; n > 0; n--, p += strlen(p) + 1) {
		if (strlen(p) != 27 || strspn(p + 11, "0123456789abcdef") != 16 ||
		    Look(t->p.dir, p, &a) != 0 || a.kind != KindFile || a.links != 1 ||
		    (a.by != ByRunner && (t->how == Create || a.uid != t->st.uid)) ||
		    a.written + 5 > now)
			continue;
		if ((fd = Open(t->p.dir, p, ForWrite, 0)) >= 0 && Lock(fd, 0) == 1 &&
		    Stat(fd, &b) == 0 && Same(&a, &b))
			Remove(t->p.dir, p);
		Close(fd);
	}
}

// Lists the temporary fd as the run's own under a name nobody can guess,
// where it has none yet.  Held.
static int
Label(const Target *t, int fd, char *name, const Info *st)
{
	int i, r = -1;

	for (i = 0; i < Tries && r != 0; i++)
		if (Pick(name) != 0 || ((r = Name(fd, t->p.dir, name)) != 0 && Err != ErrExists))
			return -1;
	if (r == 0)
		Own(TempSlot, t->p.dir, name, st, -1);
	return r;
}

// A new file beside t's, open to nobody but the runner, locked while the
// run lives and listed as its own where it has a name, as *st describes
// it, filled with d: its handle, or -1; the bytes in *n, -2 if d failed.
static int
Temp(const Target *t, const Data *d, char *name, Info *st, long long *n)
{
	int fd = -1, i;

	*n = -1;
	for (i = 0; fd < 0; i++) {
		if (i == Tries || Pick(name) != 0)
			return -1;
		Hold(1);
		if ((fd = Open(t->p.dir, name, ForTemp, 0600)) >= 0 && Stat(fd, st) == 0) {
			if (st->links > 0)
				Own(TempSlot, t->p.dir, name, st, -1);
		} else if (fd >= 0) {
			// Not known to be the run's own: never used.
			Remove(t->p.dir, name);
			Shut(&fd);
		}
		Hold(0);
		if (fd < 0 && Err != ErrExists)
			return -1;
	}
	Lock(fd, 0);
	Sweep(t, st->written);
	if ((*n = Pour(fd, d, 0)) < 0 || Truncate(fd, *n) != 0 || (d->text && Sync(fd) != 0)) {
		LetGo(TempSlot);
		Shut(&fd);
	}
	return fd;
}

// Puts the temporary fd in place of t's file, or at its free name: Done,
// and *put once it is there; Stale when the name was taken meanwhile.
// Where the file cannot be replaced (its attributes, a mount point) it is
// left to be written in place.
static int
Swap(Target *t, int fd, char *tmp, const Info *st, const Data *d, int *put, Why *w)
{
	int mode, k, r = 0;

	if (t->how == Create) {
		// A new file-2 has file-1's bits and its owner's write (data,
		// never a program), under the creation mask, then narrowed.
		mode = d->src ? Narrow(&d->src->st, st, Masked((d->src->st.mode & 0666) |
		    0200)) : st->mode;
		// Where read bits cannot be taken away (Windows): refused.
		if (mode != st->mode && Chmod(fd, mode) != 0)
			return Err == ErrUnsupported ? Wider(t, d, w) : Sys(w, t->p.shown);
	} else {
		mode = t->st.mode;
		if (d->src && (mode = Narrow(&d->src->st, &t->st, mode)) < 0)
			return Wider(t, d, w);
		// Without a look at its extended attributes only the tool's own
		// file-2 is replaced.
		if ((k = Keep(t->fd, fd, &t->st, mode)) == 0 || (k < 0 && !d->src))
			return Done;
	}
	Hold(1);
	if (st->links == 0 && t->how == Create)
		r = Name(fd, t->p.dir, t->p.name);
	else if (st->links == 0)
		r = Label(t, fd, tmp, st);
	if (r == 0 && (st->links > 0 || t->how != Create))
		r = Rename(t->p.dir, tmp, t->p.name, t->how != Create);
	*put = r == 0;
	LetGo(TempSlot);
	Hold(0);
	if (*put && d->text)
		Sync(t->p.dir);
	return *put || t->how != Create ? Done : Err == ErrExists ? Stale : Sys(w, t->p.shown);
}

// Whether the file fd holds the n bytes at old and no more.
static int
Holds(int fd, const char *old, size_t n)
{
	char *now = (char *)malloc(n + 1);
	FILE *f = now ? Reader(fd) : NULL;
	int same = f && fread(now, 1, n + 1, f) == n && memcmp(now, old, n) == 0;

	if (f)
		fclose(f);
	free(now);
	return same;
}

// Writes d over t's file from its start, in place, with room for it
// reserved first, and room it must be, for a disk found full.  A file
// whose write fails is given its old bytes back.
static int
Over(Target *t, const Data *d, int room, Why *w)
{
	int file = t->st.kind == KindFile, fd, r = Done;
	size_t had = 0;
	char *old = NULL, *pad = NULL;
	long long n;
	FILE *f;
	Data e = *d;

	if (d->src && Narrow(&d->src->st, &t->st, t->st.mode) != t->st.mode)
		return Wider(t, d, w);
	// A file-2 opened only to be replaced is opened again to be written,
	// and read where it may be, for its old bytes.
	if (d->src && file) {
		if ((fd = Open(t->p.dir, t->p.name, ForUpdate, 0)) < 0 && Err == ErrDenied)
			fd = Open(t->p.dir, t->p.name, ForWrite, 0);
		if (fd < 0)
			return Err == ErrLoop || Err == ErrMissing ? Stale : Sys(w, t->p.shown);
		Shut(&t->fd);
		t->fd = fd;
		if ((r = Judged(t, w)) != Done)
			return r;
	}
	// The old bytes are had before any is written: a log's, or none is
	// written; a file-2's where it may be read, up to the bound.
	if (file && (d->text || t->st.size <= Bound)) {
		if ((f = Reader(t->fd)) != NULL && (old = (char *)malloc((size_t)t->st.size +
		    1)) != NULL)
			had = fread(old, 1, (size_t)t->st.size, f);
		if (f == NULL || old == NULL || ferror(f)) {
			free(old);
			old = NULL;
			if (d->text)
				r = Say(w, Failed, t->p.shown, "not written: its old bytes"
				    " could not be read");
		}
		if (f)
			fclose(f);
	}
	if (r == Done && file && Reserve(t->fd, d->text ? (long long)d->len : d->size) != 0 &&
	    (room || Err != ErrUnsupported))
		r = room || Err == ErrNoSpace ? Say(w, Failed, t->p.shown,
		    "No space left on device") : Sys(w, t->p.shown);
	if (r != Done) {
		free(old);
		return r;
	}
	// Signals wait while a file is written, never while a pipe is.
	if (file)
		Hold(1);
	// Over old bytes a hole is written as the zeros it reads as.  A log
	// shorter than its old bytes is written over all of them, the rest as
	// line ends: stopped before it is cut (SIGKILL), it shows no old line.
	e.sparse = 0;
	if (d->text && had > d->len && (pad = (char *)malloc(had)) != NULL) {
		memcpy(pad, d->text, d->len);
		memset(pad + d->len, '\n', had - d->len);
		e.text = pad;
		e.len = had;
	}
	n = Pour(t->fd, &e, !file);
	r = n < 0 ? Sys(w, n == -2 && d->src ? d->src->path : t->p.shown) : file &&
	    (Truncate(t->fd, d->text ? (long long)d->len : n) != 0 || (d->text &&
	    Sync(t->fd) != 0)) ? Sys(w, t->p.shown) : Done;
	// All the old bytes: where only the sync failed, the file has already
	// been cut to the new length.  It is cut back to the old length even
	// where they cannot be written again (a disk now full): the write may
	// have stopped before them, and room reserved lengthened the file.  A
	// file-2 whose old bytes were not had is left as the write left it,
	// and said to be.
	if (r != Done && file && (!old || (WriteAt(t->fd, old, had, 0) |
	    Truncate(t->fd, (long long)had)) != 0 || Sync(t->fd) != 0) && !(old && Holds(t->fd,
	    old, had)))
		snprintf(w->text + strlen(w->text), sizeof w->text - strlen(w->text),
		    "; not put back%s%s", old ? ": " : "", old ? ErrText() : "");
	if (file)
		Hold(0);
	free(old);
	free(pad);
	return r;
}

// How the file fd starts: as a script (1), an ELF (2) or a Windows
// executable (3), or as none of them (0).
static int
Head(int fd)
{
	char head[4] = "";
	FILE *f;

	if ((f = Reader(fd)) != NULL) {
		if (fread(head, 1, sizeof head, f) == 0)
			head[0] = 0;
		fclose(f);
	}
	return memcmp(head, "#!", 2) == 0 ? 1 : memcmp(head, "\177ELF", 4) == 0 ? 2 :
	    memcmp(head, "MZ", 2) == 0 ? 3 : 0;
}

// Whether file-2 (t) is a program that a forgotten V= put in its place: it
// starts as scripts and executables do and file-1 does not (the copy of a
// file-1 that starts so does too), or it runs, or made would run (by its
// name, on Windows), as file-1 does not.
static int
Program(Target *t, const Data *d)
{
	const Info none = Info(), *st = t->how == Create ? &none : &t->st;
	int k = st->kind == KindFile ? Head(t->fd) : 0;

	return (k != 0 && k != Head(d->src->fd)) ||
	    (Runs(t->p.name, st) && !Runs(d->src->path, &d->src->st));
}

// Writes d as t's new content: a new file put in its place, or over the
// old one in place.  The content is had whole in a file of its own first,
// so that a read error or the bound leaves the old file whole.
static int
Write(Target *t, const Data *d, Why *w)
{
	char tmp[NameMax];
	long long n = 0;
	int fd = -1, r = Done, room = 0, put = 0;
	Info made;
	Data had = *d;

	// A log that lost its name while the run went on without the lock:
	// the new content goes to the file that has the name now.
	if (t->how != Create && t->st.kind == KindFile &&
	    (Stat(t->fd, &t->st) != 0 || t->st.links == 0))
		return Stale;
	if (d->src && t->how != Create && t->st.kind != KindFile)
		return Say(w, Refused, t->p.shown, "%s, which cannot hold the next run's"
		    " data", Kinds[t->st.kind]);
	if (d->src && Program(t, d))
		return Say(w, Refused, t->p.shown, "a program; without V= the argument"
		    " after the compare file is the previous run's data");
	// Withheld: whether a new file could be put in its place, or it be
	// written in place.
	if (Withheld)
		return (t->how != InPlace && MayWrite(t->p.dir, ".") == 0) ||
		    (t->how != Create && MayWrite(t->p.dir, t->p.name) == 0) ? Done :
		    Sys(w, t->p.shown);
	if (t->how != InPlace || d->src) {
		if ((fd = Temp(t, d, tmp, &made, &n)) < 0) {
			// In place only for want of room, leave or a free name;
			// any other failure leaves the old whole.
			if (n == -2 && d->src)
				return Sys(w, d->src->path);
			if (t->how == Create || (d->src && !d->sparse) ||
			    (Err != ErrNoSpace && Err != ErrDenied && Err != ErrExists))
				return Sys(w, t->p.shown);
			room = Err == ErrNoSpace;
		} else if (d->src && !d->sparse && n > Bound) {
			r = Say(w, Refused, d->src->path, "shows no size and holds more"
			    " than %lld MiB", Bound >> 20);
		} else if (t->how != InPlace) {
			r = Swap(t, fd, tmp, &made, d, &put, w);
		}
	}
	if (r == Done && !put) {
		if (fd >= 0 && d->src)
			had = (Data){ NULL, 0, fd, n, 1, d->src };
		r = Over(t, &had, room, w);
	}
	// Removed unless Swap put it in place.
	if (fd >= 0)
		LetGo(TempSlot);
	Shut(&fd);
	return r;
}

// --- Each call: reach the file, act, and reach it again if stale.

// Whether the file g may guard t's log: the log owner's, with one name,
// and open to the log's writers alone, so that no reader can hold a lock
// on it.
static int
Guards(const Target *t, const Info *g)
{
	return g->kind == KindFile && g->uid == t->st.uid && g->links == 1 && !g->readers &&
	    !g->acl && !(g->writers & ~t->st.writers) && (!(g->writers & Group) ||
	    g->gid == t->st.gid);
}

// A lock file made under a name nobody can guess, then put in place of
// name, another user's squatting on it where others can make names (not
// the log owner's own, which a run may be holding), where the runner may
// replace it.  Its handle, or -1.
static int
Oust(const Target *t, const char *name)
{
	char tmp[NameMax];
	int fd = -1;
	Info st;

	Hold(1);
	if (Pick(tmp) == 0 && (fd = Open(t->p.dir, tmp, ForNew, 0200)) >= 0 && Stat(fd, &st) == 0) {
		Own(TempSlot, t->p.dir, tmp, &st, -1);
		if (Rename(t->p.dir, tmp, name, 1) != 0)
			Shut(&fd);
		Drop(TempSlot);
	} else if (fd >= 0) {
		Remove(t->p.dir, tmp);
		Shut(&fd);
	}
	Hold(0);
	return fd;
}

// A log others may read has its lock file beside it, NAME.lock, that
// guards it.  Its handle, or -1 where no such file can be had; the log's
// own lock then keeps the turn alone.
static int
Guard(const Target *t, Info *g)
{
	char name[NameMax];
	int fd = -1, i, k, made = 0;
	Info now;

	if (!GuardFiles || !(t->st.readers || t->st.acl) || snprintf(name, sizeof name, "%s.lock",
	    t->p.name) >= (int)sizeof name)
		return -1;
	// Looked at again where another run made it between the look and the make.
	for (i = 0; i < 2 && fd < 0; i++)
		if ((k = Look(t->p.dir, name, g)) == 0 && Guards(t, g))
			fd = Open(t->p.dir, name, ForWrite, 0);
		else if (k == 0 && g->uid != t->st.uid && Room(&t->p.at) != Private)
			made = (fd = Oust(t, name)) >= 0;
		else if (k != 0 && Err == ErrMissing)
			made = (fd = Open(t->p.dir, name, ForNew, 0200)) >= 0;
	// Given the log's owner and group, and write where the log has it.
	if (made)
		Keep(fd, fd, &t->st, 0200 | (t->st.mode & 022));
	if (fd >= 0 && (Stat(fd, g) != 0 || !Guards(t, g))) {
		// Removed only while its name still leads to the file made.
		if (made && Stat(fd, g) == 0 && Look(t->p.dir, name, &now) == 0 && Same(&now, g))
			Remove(t->p.dir, name);
		Shut(&fd);
	}
	return fd;
}

// Waits for the log's turn: the lock file's lock, then the log's own
// while a writer holds it, or the log's own alone; t->lock says what came
// of it.
static int
Locked(Target *t, Why *w)
{
	char who[96] = "others";
	Info g, now;
	const Info *on = &t->st;
	int open, r;

	t->lock = LockNone;
	if (t->st.kind != KindFile)
		return Done;
	// With the lock file had, a reader's lock on the log is not waited
	// for; a writer's is.
	if ((t->guard = Guard(t, &g)) >= 0 && (r = Lock(t->guard, t->until - Clock())) == 0)
		on = &g;
	else if (t->guard < 0 || (Lock(t->fd, 0) == 0 && WriteHeld(t->fd)))
		r = Lock(t->fd, t->until - Clock());
	if (r < 0)
		return Done;
	// Whoever may open the file may hold its lock, a reader too (by a read
	// lock, which keeps a write lock out), but where the log's own was
	// waited for because a writer held it; with an access list, whoever it
	// names.
	open = (on == &g || t->guard >= 0 ? 0 : on->readers) | on->writers | (on->acl ? Others : 0);
	t->lock = r ? LockHad : LockTimedOut;
	Owns[MadeSlot].held = r && Owns[MadeSlot].fd == t->fd;
	if (r == 0 && !open && on->by != ByOther)
		return Say(w, Done, t->p.shown, "held by another process");
	if (r == 0 && !(open & Others))
		Whose(open ? on->gid : on->uid, open != 0, who, sizeof who);
	if (r == 0)
		return Say(w, Done, t->p.shown, "its mode lets %s open it and"
		    " hold its lock", who);
	// Replaced or removed by another run while this one waited: the lock
	// must be on the file that has the name now.
	return Look(t->p.dir, t->p.name, &now) == 0 && Same(&now, &t->st) ? Done : Stale;
}

static int
Settle(Target *t, int act, const Data *d, Why *w)
{
	int i, r;

	// Runs that take the lock in turn each replace the log: a run that
	// waits for it is bounded by its time, not by how often it lost.
	for (i = 0; i < Tries || (act == ActLock && Clock() < t->until); i++) {
		r = t->p.dir != -1 ? Done : Reach(t, t->rule != ToWrite || act == ActCopy ?
		    ForRead : ForUpdate, act != ActCopy, w);
		if (r == Done && act == ActLock)
			r = Withheld ? Done : Locked(t, w);
		else if (r == Done && d)
			r = Write(t, d, w);
		if (r != Stale)
			return r;
		// A log this run made is no longer at the name when it is
		// reached again: only forgotten, where it is not.
		LogDone(t);
	}
	return Say(w, Failed, t->path, "changed %d times while being opened", Tries);
}

// A target not yet reached, by rule.
static void
Ready(Target *t, const char *path, int rule)
{
	*t = Target{};
	t->path = path;
	t->rule = rule;
	t->fd = t->p.dir = t->p.input = t->guard = -1;
}

int
InputOpen(const char *path, int copy, Target *in, Why *w)
{
	int r;

	Ready(in, path, ToRead);
	// Data others could not reach is no more theirs in a copy: read by
	// nobody else, whatever its mode says.
	if ((r = Settle(in, ActOpen, NULL, w)) == Done && in->p.shut)
		in->st.readers = 0;
	if (r == Done && copy && in->st.kind != KindFile)
		r = Say(w, Refused, in->p.shown, "%s, which cannot be copied for the"
		    " next run", Kinds[in->st.kind]);
	if (r != Done)
		Release(in);
	return r;
}

FILE *
LogRead(const char *path, long long *written, Why *w)
{
	Target t;
	FILE *f = NULL;

	Ready(&t, path, ToLook);
	if (Settle(&t, ActOpen, NULL, w) == Done) {
		if (t.st.kind != KindFile)
			Say(w, Refused, t.p.shown, "%s", Kinds[t.st.kind]);
		else if ((f = Reader(t.fd)) == NULL)
			Sys(w, t.p.shown);
		*written = t.st.written;
	}
	Release(&t);
	return f;
}

int
LogOpen(const char *path, Target *log, Why *w)
{
	int r;

	Ready(log, path, ToWrite);
	if ((r = Settle(log, ActOpen, NULL, w)) != Done)
		LogDone(log);
	return r;
}

int
LogLock(Target *log, double seconds, Why *w)
{
	log->until = Clock() + seconds;
	return Settle(log, ActLock, NULL, w) != Done ? LockLost : log->lock;
}

FILE *
LogText(Target *log, int *kept)
{
	*kept = log->fd >= 0 && log->st.kind == KindFile;
	return *kept ? Reader(log->fd) : NULL;
}

int
LogPut(Target *log, const char *text, size_t len, Why *w)
{
	Data d = { text, len, -1, 0, 0, NULL };

	return Settle(log, ActPut, &d, w);
}

void
LogDone(Target *log)
{
	LetGo(MadeSlot);
	Release(log);
}

int
CopyOver(Target *from, const char *to, Why *w)
{
	Data d = { NULL, 0, from->fd, from->st.size, from->st.size > 0, from };
	Target t;
	int r;

	if (d.size <= 0)
		d.size = Bound + 1;
	Ready(&t, to, ToWrite);
	r = Settle(&t, ActCopy, &d, w);
	Release(&t);
	return r;
}
