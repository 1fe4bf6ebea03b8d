// The file primitives over a tree in memory; see fake_platform.h.
#include "fake_platform.h"

#include <algorithm>
#include <cstring>
#include <deque>

#include "filepolicy.h"
#include "process.h"

// The error code of the last failed primitive. ErrText looks its text up by position, so Err must
// stay an index into that table.
int Err;
const char LineEnd[] = "\n";
const int GuardFiles = 1;
// Registered by OnEnd; Die calls it, when it is set, before the tree is captured.
static void (*Clean)(void);

// One entry of the tree, addressed by its index in Nodes, where index 0 is the root. links counts
// the names that lead to it. up is the directory it was last linked into and answers "..". Open
// gives written 100 to files it creates, and Facts reports the value.
struct Node {
	Kind kind;
	long uid;
	int mode;
	unsigned long long ino;
	long links;
	std::string data;  // a file's bytes, a link's text
	std::map<std::string, int> names;  // a directory's
	int up;
	bool other;
	bool sizeless;  // shows size 0, as /proc's files do
	long long written;  // 0 before the run, 100 during it
};
// An open descriptor: the node and the position where writes with a negative offset append.
struct Desc {
	int node;
	size_t pos;
};

// Only FakeReset shrinks this vector. Removing a name only lowers the link count, so node indexes
// held in Fds stay valid.
static std::vector<Node> Nodes;
static std::map<int, Desc> Fds;
static int NextFd;
static long Uid;
static int Mask;
// Events and Calls run in parallel: Calls[i] counts the calls that matched Events[i] by name and
// prefix.
static std::vector<Event> Events;
static std::vector<int> Calls;
// The nesting of Hold(1). While it is above zero, Signal only sets Pending and writes to a pipe
// fail.
static int Depth;
static bool Pending;
// The directory and name of the call that Fire last saw, so that TakeName, run as an act, works on
// that call.
static int ArgDir;
static std::string ArgName;
bool SignalCame;
Tree AtSignal;

static int
Fail(int e)
{
	Err = e;
	return -1;
}

// The event that makes this call fail, after every act scripted on it.
static const Event *
Fire(const char *call, int dir, const char *name)
{
	const Event *f = nullptr;
	size_t i;

	ArgDir = dir;
	ArgName = name ? name : "";
	// Every matching event is counted and acted on, even after an earlier one has failed, and the
	// last failing one sets Err and is returned. An event with a prefix never matches a call that
	// has no name, so such calls are not counted. For example, nth 2 with prefix "a." acts on the
	// second Open of any name starting with "a.".
	for (i = 0; i < Events.size(); i++) {
		const Event &e = Events[i];
		if (strcmp(e.call, call) != 0 || (e.prefix && (!name ||
		    strncmp(name, e.prefix, strlen(e.prefix)) != 0)))
			continue;
		if (++Calls[i] != e.nth && e.nth != 0)
			continue;
		if (e.act)
			e.act();
		if (e.fails)
			f = &e;
	}
	if (f)
		Err = f->err;
	return f;
}
// Makes the calling primitive return the event's ret, with Err already set by Fire.
#define FIRE(call, dir, name) \
	if (const Event *e_ = Fire(call, dir, name)) return e_->ret

static int
Make(Kind kind, long uid, int mode, unsigned long long ino, bool other)
{
	// An ino of 0 becomes 100 plus the new node's index. links starts at 0 and Link raises it.
	Node n = { kind, uid, mode, ino ? ino : 100 + Nodes.size(), 0, "", {},
	    0, other, false, 0 };

	Nodes.push_back(n);
	return (int)Nodes.size() - 1;
}

static int
Child(int d, const std::string &name)
{
	// "." and ".." are resolved before the name map. The root's up is 0, so ".." of the root is
	// the root.
	if (name == ".")
		return d;
	if (name == "..")
		return Nodes[d].up;
	auto i = Nodes[d].names.find(name);
	return i == Nodes[d].names.end() ? -1 : i->second;
}

static void
Link(int d, const std::string &name, int n)
{
	// Any node that name led to before keeps its link count, so callers Unlink first.
	Nodes[d].names[name] = n;
	Nodes[n].links++;
	Nodes[n].up = d;
}

static void
Unlink(int d, const std::string &name)
{
	int n = Child(d, name);

	if (n >= 0) {
		Nodes[d].names.erase(name);
		Nodes[n].links--;
	}
}

// The node path leads to, following links where follow; its directory
// and last part in *d and *last.
static int
Find(const std::string &path, bool follow, int *d, std::string *last,
    int hops = 0, int from = 0)
{
	// A relative path starts at from, which is the root unless given. Each step stores the
	// directory in *d and the part in *last, so that even for a missing name (n == -1) the caller
	// learns where it would go.
	bool root = path[0] == '/';
	size_t s = root ? 1 : 0, e;
	int n = root ? 0 : from;

	*d = n;
	while (s < path.size() && n >= 0) {
		e = path.find('/', s);
		e = e == std::string::npos ? path.size() : e;
		*d = n;
		*last = path.substr(s, e - s);
		n = Child(n, *last);
		// A link's text is resolved from the directory that holds the link. The recursion
		// overwrites *d and *last, and more than 40 nested hops gives -1.
		if (n >= 0 && follow && Nodes[n].kind == KindLink)
			n = hops > 40 ? -1 :
			    Find(Nodes[n].data, true, d, last, hops + 1, *d);
		s = e + 1;
	}
	return n;
}

static int
At(int fd)
{
	auto i = Fds.find(fd);
	// Cwd always means the root, and an unknown descriptor gives -1.
	return fd == Cwd ? 0 : i == Fds.end() ? -1 : i->second.node;
}

static int
NewFd(int n)
{
	// Descriptor numbers only grow, so a closed number is never handed out again.
	Fds[NextFd] = { n, 0 };
	return NextFd++;
}

static void
Facts(int n, Info *in)
{
	const Node &x = Nodes[n];
	int m = x.mode;
	// Turns a pair of mode bits into the Group and Others flags. For mode 0644, who(040, 04) gives
	// Group|Others and who(020, 02) gives 0.
	auto who = [m](int g, int o) { return (m & g ? Group : 0) | (m & o ? Others : 0); };

	*in = { x.kind, 1, x.ino, x.uid == Uid ? ByRunner : x.uid == 0 ? ByRoot : ByOther, x.uid, x.uid, who(020, 02),
	    (m & 01000) != 0, who(040, 04), m, x.links, x.sizeless ? 0 : (long long)x.data.size(), x.written, 0,
	    who(010, 01), 0 };
}

// Whether the runner may read (4) or write (2) the node; groups aside.
static bool
May(int n, int bits)
{
	// The owner is checked against the owner's three bits, anyone else against the last three. For
	// mode 0600 and bits 2, the owner gets 6 & 2 and passes, while another user gets 0 and fails.
	// Uid 0 passes everything.
	int m = Nodes[n].uid == Uid ? Nodes[n].mode >> 6 : Nodes[n].mode;

	return Uid == 0 || (m & bits) == bits;
}

void
FakeReset(long runner, int umask)
{
	Nodes.clear();
	Fds.clear();
	Events.clear();
	Calls.clear();
	NextFd = 3;
	Uid = runner;
	Mask = umask;
	Depth = 0;
	Pending = SignalCame = false;
	AtSignal.clear();
	// The root is node 0, with ino 2 and one link of its own.
	Make(KindDir, 0, 0755, 2, false);
	Nodes[0].links = 1;
}

void
FakeAdd(const std::string &path, const std::string &content, long uid,
    int mode, unsigned long long ino, bool other)
{
	std::string last;
	int d, n;

	// Sets d and last to the path's directory and final name even when nothing is there yet.
	// Unlink then frees the name.
	Find(path, false, &d, &last);
	Unlink(d, last);
	if (content[0] == '=') {
		// "=path" reuses the node at path. The second Find restores d and last, which the first
		// overwrote.
		n = Find(content.substr(1), false, &d, &last);
		Find(path, false, &d, &last);
	} else if (content == "<dir>" || content == "<pipe>") {
		n = Make(content == "<dir>" ? KindDir : KindPipe, uid, mode, ino, other);
	} else if (content.compare(0, 2, "->") == 0) {
		n = Make(KindLink, uid, mode, ino, other);
		Nodes[n].data = content.substr(2);
	} else {
		n = Make(KindFile, uid, mode, ino, other);
		// A "<proc>" prefix is stripped from the bytes and makes the file report size 0.
		Nodes[n].sizeless = content.compare(0, 6, "<proc>") == 0;
		Nodes[n].data = content.substr(Nodes[n].sizeless ? 6 : 0);
	}
	Link(d, last, n);
}

void
FakeScript(const std::vector<Event> &events)
{
	Events = events;
	// Each script starts every event's count from zero.
	Calls.assign(events.size(), 0);
}

static void
Render(int d, const std::string &at, Tree *t)
{
	// Names come in map order, and paths start with "/" because the root's is empty. Links are
	// shown as "->text" and are not followed.
	for (auto &i : Nodes[d].names) {
		const Node &x = Nodes[i.second];
		std::string path = at + "/" + i.first;
		(*t)[path] = { x.kind == KindDir ? "<dir>" : x.kind == KindPipe ?
		    "<pipe>" : x.kind == KindLink ? "->" + x.data : x.data,
		    x.uid, x.mode, x.ino, x.other };
		if (x.kind == KindDir)
			Render(i.second, path, t);
	}
}

Tree
FakeTree(void)
{
	Tree t;

	Render(0, "", &t);
	return t;
}

int
FakeOpen(void)
{
	// Includes the descriptors that Root opens, so an unclosed one shows here.
	return (int)Fds.size();
}

void
OtherPut(const std::string &path, const std::string &content, long uid,
    int mode, unsigned long long ino)
{
	FakeAdd(path, content, uid, mode, ino, true);
}

void
OtherWrite(const std::string &path, const std::string &content)
{
	std::string last;
	int d;

	// Changes the node's bytes in place, so descriptors already open on it see the new content.
	Nodes[Find(path, false, &d, &last)].data = content;
}

void
OtherRemove(const std::string &path)
{
	std::string last;
	int d;

	Find(path, false, &d, &last);
	Unlink(d, last);
}

void
TakeName(void)
{
	// Works on the name of the call being scripted. When the name is free, it becomes a 0644 file
	// of Eve's, marked as another process's.
	int d = At(ArgDir), n;

	if (d >= 0 && Child(d, ArgName) < 0) {
		n = Make(KindFile, Eve, 0644, 0, true);
		Link(d, ArgName, n);
	}
}

static void
Die(void)
{
	// Pending is cleared first. The tree is captured after Clean, so AtSignal shows what cleanup
	// left.
	Pending = false;
	if (Clean)
		Clean();
	AtSignal = FakeTree();
	SignalCame = true;
}

void
Signal(void)
{
	// Inside a Hold, the signal waits until the outermost Hold(0). Once a signal has ended the
	// run, later signals do nothing.
	if (Depth > 0)
		Pending = true;
	else if (!SignalCame)
		Die();
}

size_t
Root(const char *path, int *dir)
{
	// A relative path uses Cwd and consumes nothing. An absolute one gets a new descriptor on the
	// root and returns 1, the length of the leading slash.
	if (path[0] != '/') {
		*dir = Cwd;
		return 0;
	}
	*dir = NewFd(0);
	return 1;
}

int
IsSep(int c)
{
	return c == '/';
}

int
IsLead(int)
{
	return 0;
}

const char *
ErrText(void)
{
	static const char *const words[] = { "no error", "No such file or directory",
	    "File exists", "Permission denied", "Too many levels of symbolic links",
	    "Not a directory", "No space left on device", "Device or resource busy",
	    "Operation not supported", "Input/output error" };

	return words[Err];
}

void
Whose(long id, int group, char *buf, size_t size)
{
	snprintf(buf, size, "%s %ld", group ? "gid" : "uid", id);
}

void
OnEnd(void (*clean)(void))
{
	Clean = clean;
}

// Standard input is the pipe at /dev/in.
int
Input(int dir, const char *name, How, Info *in)
{
	std::string last;
	int d = At(dir), n = Child(d, name), k;

	// A link is followed from the directory it is in, but only the node at /dev/in is accepted.
	// Anything else returns -1 without setting Err.
	if (n >= 0 && Nodes[n].kind == KindLink)
		n = Find(Nodes[n].data, true, &k, &last, 0, d);
	if (n < 0 || n != Find("/dev/in", false, &k, &last))
		return -1;
	Facts(n, in);
	return NewFd(n);
}

// A temporary has a name from the start.
int
Name(int, int, const char *)
{
	return Fail(ErrUnsupported);
}

int
Names(int dir, const char *prefix, char *buf, size_t size)
{
	std::string all;
	int n = 0;

	// Each matching name is appended with a NUL after it, in sorted order. With prefix "a" and
	// names "a.log" and "ab", this gives "a.log\0ab\0" and 2. The copy is cut at size, but the
	// count still covers every name.
	for (auto &i : Nodes[At(dir)].names)
		if (i.first.compare(0, strlen(prefix), prefix) == 0 && ++n)
			all += i.first + '\0';
	memcpy(buf, all.data(), std::min(all.size(), size));
	return n;
}

int
Masked(int mode)
{
	return mode & ~Mask;
}

int
Runs(const char *, const Info *st)
{
	return (st->mode & 0111) != 0;
}

int
Look(int dir, const char *name, Info *in)
{
	int d = At(dir), n;

	// The scripted event is checked first, so it decides the result even for a missing name. A
	// link is reported as itself.
	FIRE("Look", dir, name);
	if (d < 0 || (n = Child(d, name)) < 0)
		return Fail(ErrMissing);
	Facts(n, in);
	return 0;
}

int
Stat(int fd, Info *in)
{
	int n = At(fd);

	FIRE("Stat", fd, nullptr);
	if (n < 0)
		return Fail(ErrOther);
	Facts(n, in);
	return 0;
}

int
ReadLink(int dir, const char *name, Info *in, char *buf, size_t size)
{
	int d = At(dir), n;

	FIRE("ReadLink", dir, name);
	if (d < 0 || (n = Child(d, name)) < 0 || Nodes[n].kind != KindLink)
		return Fail(ErrMissing);
	Facts(n, in);
	// snprintf cuts the text to size - 1 bytes, and the length returned is that of the cut text.
	snprintf(buf, size, "%s", Nodes[n].data.c_str());
	return (int)strlen(buf);
}

int
OpenDir(int dir, const char *name)
{
	int d = At(dir), n;

	FIRE("OpenDir", dir, name);
	if (d < 0 || (n = Child(d, name)) < 0)
		return Fail(ErrMissing);
	// A link is never followed here.
	if (Nodes[n].kind == KindLink)
		return Fail(ErrLoop);
	return Nodes[n].kind != KindDir ? Fail(ErrNotDir) : NewFd(n);
}

int
Open(int dir, const char *name, How how, int mode)
{
	// The read (4) and write (2) bits each How needs, indexed by how.
	static const int want[] = { 4, 2, 6, 6, 6 };
	int d = At(dir), n;

	FIRE("Open", dir, name);
	if (d < 0)
		return Fail(ErrOther);
	n = Child(d, name);
	if (how >= ForNew) {
		if (n >= 0)
			return Fail(ErrExists);
		if (!May(d, 2))
			return Fail(ErrDenied);
		// A new file belongs to the runner, has the umask applied to its mode and is marked as
		// written during the run.
		n = Make(KindFile, Uid, mode & ~Mask, 0, false);
		Nodes[n].written = 100;
		Link(d, name, n);
		return NewFd(n);
	}
	// An existing link is never opened through, and fails as a loop.
	if (n >= 0 && Nodes[n].kind == KindLink)
		n = -2;
	if (n < 0)
		return Fail(n == -2 ? ErrLoop : ErrMissing);
	if ((Nodes[n].kind == KindDir && how != ForRead) || !May(n, want[how]))
		return Fail(ErrDenied);
	return NewFd(n);
}

void
Close(int fd)
{
	Fds.erase(fd);
}

int
MayWrite(int dir, const char *name)
{
	// "." checks the directory itself.
	int d = At(dir), n = d < 0 || strcmp(name, ".") == 0 ? d : Child(d, name);

	return n >= 0 && May(n, 2) ? 0 : Fail(ErrDenied);
}

int
Lock(int fd, double)
{
	FIRE("Lock", fd, nullptr);
	return 1;
}

int
WriteHeld(int fd)
{
	FIRE("WriteHeld", fd, nullptr);
	return 0;
}

int
Random(unsigned char *buf, size_t n)
{
	// The counter outlives FakeReset, so the bytes simply go on from where the last call stopped.
	static unsigned char next;

	FIRE("Random", -1, nullptr);
	while (n-- > 0)
		*buf++ = next++;
	return 0;
}

// Scripted as "Rename", or without replace as "Move".
int
Rename(int dir, const char *from, const char *to, int replace)
{
	int d = At(dir), n;

	// A scripted event is matched against the destination name.
	FIRE(replace ? "Rename" : "Move", dir, to);
	if ((n = Child(d, from)) < 0)
		return Fail(ErrMissing);
	if (!replace && Child(d, to) >= 0)
		return Fail(ErrExists);
	if (Child(d, to) >= 0 && Nodes[Child(d, to)].kind == KindDir)
		return Fail(ErrOther);
	// In a sticky directory only root, its owner or the name's may replace it.
	if (Child(d, to) >= 0 && (Nodes[d].mode & 01000) && Uid && Uid != Nodes[d].uid &&
	    Uid != Nodes[Child(d, to)].uid)
		return Fail(ErrDenied);
	// Unlinking from lowers the node's count and Link raises it again, so a move leaves the count
	// unchanged.
	Unlink(d, from);
	Unlink(d, to);
	Link(d, to, n);
	return 0;
}

void
Remove(int dir, const char *name)
{
	// Only a failing event stops the removal. An event that only acts still lets the name go.
	if (!Fire("Remove", dir, name))
		Unlink(At(dir), name);
}

// A failure scripted here comes half way through.
int
WriteAt(int fd, const char *p, size_t n, long long off)
{
	const Event *e = Fire("WriteAt", fd, nullptr);
	Desc &f = Fds[fd];

	// Writes the first half through itself before failing, so the file shows a torn write.
	if (e && n > 1)
		WriteAt(fd, p, n / 2, off);
	if (e)
		return Fail(e->err);
	// A pipe nobody reads blocks the write: with signals held, for ever.
	if (Nodes[f.node].kind == KindPipe && Depth > 0)
		return Fail(ErrOther);
	// A negative offset appends at the descriptor's position and advances it. A gap is filled with
	// zero bytes, so writing "x" at offset 4 to "ab" gives "ab\0\0x".
	size_t at = off < 0 ? f.pos : (size_t)off;
	std::string &s = Nodes[f.node].data;

	if (s.size() < at + n)
		s.resize(at + n);
	s.replace(at, n, p, n);
	if (off < 0)
		f.pos += n;
	return 0;
}

int
Truncate(int fd, long long size)
{
	FIRE("Truncate", fd, nullptr);
	// Growing pads with zero bytes.
	Nodes[Fds[fd].node].data.resize((size_t)size);
	return 0;
}

int
Reserve(int fd, long long)
{
	FIRE("Reserve", fd, nullptr);
	return 0;
}

int
Sync(int fd)
{
	FIRE("Sync", fd, nullptr);
	return 0;
}

// A failure scripted here comes half way through.
long long
CopyData(int in, int out, long long most, int)
{
	const Event *e = Fire("CopyData", in, nullptr);
	// Copies at most most bytes from the start of in to offset 0 of out. On a scripted failure
	// half of them are written before ret is returned.
	std::string s = Nodes[At(in)].data.substr(0, (size_t)most);

	if (e)
		s.resize(s.size() / 2);
	WriteAt(out, s.data(), s.size(), 0);
	if (e) {
		Err = e->err;
		return e->ret;
	}
	return (long long)s.size();
}

int
Keep(int from, int to, const Info *st, int mode)
{
	FIRE("Keep", from, nullptr);
	// A runner that is not root cannot keep another user's owner, so nothing changes and 0 is
	// returned.
	if (Uid != 0 && st->uid != Uid)
		return 0;
	Nodes[At(to)].uid = st->uid;
	Nodes[At(to)].mode = mode;
	return 1;
}

int
Chmod(int fd, int mode)
{
	FIRE("Chmod", fd, nullptr);
	Nodes[At(fd)].mode = mode;
	return 0;
}

FILE *
Reader(int fd)
{
	// A deque does not move its elements when it grows, so each stream's buffer stays valid. Each
	// stream reads a snapshot that later writes do not change.
	static std::deque<std::string> copies;

	copies.push_back(Nodes[At(fd)].data);
	return fmemopen((void *)copies.back().data(), copies.back().size(), "r");
}

void
Hold(int on)
{
	// Hold(0) at depth 0 is ignored. Releasing the outermost hold delivers a signal that came
	// during it.
	if (on)
		Depth++;
	else if (Depth > 0 && --Depth == 0 && Pending)
		Die();
}

double
Clock(void)
{
	// Time never moves here: Clock and Moment both return 0.
	return 0;
}
long long Moment(int) { return 0; }
int OnPath(const char *) { return 0; }
