// The file policy's decisions over the primitives kept in memory: each row
// lays out a tree, runs one call as a given user, with one event scripted
// on the primitives, and checks the result and the tree after it (or as a
// signal left it).
#include <gtest/gtest.h>

#include "fake_platform.h"
#include "filepolicy.h"
#include "statuslog.h"

namespace {

// What a row runs: a log's turn as a run takes it (open, lock, read, put,
// done), a copy of file-1 over file-2, a compare file read, a log read as
// --status reads it, a page of run 9.9 settled as sent or not.
enum Call { Turn, Copy, Read, Look, Sent, Unsent };

// A file before the run, or expected after it: content null for none;
// after the run, uid or mode -1 and ino 0 are not checked, and ino may say
// the file is the one there before or a new one.
enum : unsigned long long { Kept = 1, Changed = 2 };
// Content strings carry the kind of file: "<dir>" a directory, "<pipe>" a FIFO, "->target" a
// symbolic link, "=path" a second name for the file at path, and a "<proc>" prefix a file that
// shows no size. The marker is not part of its data: the copy rows expect file-2 to hold the text
// after it.
struct Ent {
	const char *path;
	const char *content;
	// A long, so -1 can mean "not checked" next to real uids such as 0 for root.
	long uid;
	int mode;
	// In before rows this inode is passed to FakeAdd, and OtherPut rows use 900 to mark the file
	// another party put there. After a run, 1 and 2 mean Kept and Changed, so an inode of exactly
	// 1 or 2 can never be asked for.
	unsigned long long ino;
};

// The tables head their rows with this line:
//   what | files before | runner | call | path, file-1 | events | result |
//   the log as read | files after
struct Row {
	const char *what;
	std::vector<Ent> before;
	// The uid FakeReset runs the call as: 0 is root, Me and Eve are ordinary users.
	long runner;
	Call call;
	// from is read only by Copy, as file-1; the other calls use path alone.
	const char *path, *from;
	// Scripted with FakeScript after the tree is laid out and snapshotted, so whatever an event's
	// action does shows up as a change against that snapshot.
	std::vector<Event> events;
	const char *result;  // "ok", "open", "lost", "write", "fail", or what was read
	// Check starts seen as "(none)", so a row expecting "(none)" asserts that no log text was read
	// at all. Null leaves it unchecked.
	const char *seen;    // what the log held when read, where checked
	// Only the paths named here are checked against what is given. Every other path that was there
	// before must be unchanged, and no new one may appear except a lock file or one marked as
	// other.
	std::vector<Ent> after;
	// Compared with why.text only when set. An empty string asserts that no reason was given.
	const char *why = nullptr;  // the reason given, where checked
};

// An event that runs act at the nth call named call and does not make that call fail. The null
// third field sets no name filter, so every call of that kind counts.
Event
On(const char *call, int nth, std::function<void()> act)
{
	return { call, nth, nullptr, act, false, 0, 0 };
}

// An event that makes the nth call of that kind return ret with error err instead of doing its
// work. Rows give nth 0 where every such call is to fail.
Event
Fails(const char *call, int nth, int ret, int err)
{
	return { call, nth, nullptr, nullptr, true, ret, err };
}

// Another user takes the names of the first n temporaries tried.
std::vector<Event>
Taken(int n)
{
	// Rows use this through the count: Taken(8) leaves the log written in place, while Taken(7)
	// lets the eighth name go through and replace the log.
	std::vector<Event> e;

	// The third field limits the event to Open calls on names that start like the tool's
	// temporaries, so opens of the log itself are not counted.
	for (int i = 1; i <= n; i++)
		e.push_back({ "Open", i, ".torquelin-", TakeName, false, 0, 0 });
	return e;
}

// Reads every byte to end of file and closes f. The caller hands the stream over and must not
// close it again.
std::string
Slurp(FILE *f)
{
	std::string s;
	int c;

	while ((c = getc(f)) != EOF)
		s += (char)c;
	fclose(f);
	return s;
}

// A log's turn as the status log takes it; what it read in *seen, and why
// it failed in *why.
std::string
TakeTurn(const char *path, std::string *seen, Why *why)
{
	// Only the status log's own entry points are used, in the order a run takes them. Check later
	// asserts FakeOpen() is 0, so a descriptor left open on any of these paths fails the row.
	Target l;
	FILE *f;
	int ok;

	// A failed open returns before LogDone. The reason stays in *why for the row to compare.
	if (LogOpen(path, &l, why) != Done)
		return "open";
	// Only LockLost ends the turn early. Other lock outcomes still go on to read and write, which
	// is why rows where another process holds the lock expect "ok" together with a reason.
	if (LogLock(&l, 10, why) == LockLost) {
		LogDone(&l);
		return "lost";
	}
	// A null stream leaves *seen as the caller set it. The FIFO log row relies on that and expects
	// "(none)".
	if ((f = LogText(&l, &ok)) != NULL)
		*seen = Slurp(f);
	// Whether the four bytes of "new\n" were put decides "ok" against "write". LogDone runs either
	// way.
	ok = LogPut(&l, "new\n", 4, why) == Done;
	LogDone(&l);
	return ok ? "ok" : "write";
}

// compare-file-1 copied over path.
std::string
CopyTo(const char *from, const char *path, Why *why)
{
	// Opens from as file-1 (the 1; ReadAll passes 0) and copies it over path. The input is
	// released whatever CopyOver gave, and a failure at either step reads as "fail".
	Target in;
	int r;

	if (InputOpen(from, 1, &in, why) != Done)
		return "fail";
	r = CopyOver(&in, path, why);
	Release(&in);
	return r == Done ? "ok" : "fail";
}

// A compare file read.
std::string
ReadAll(const char *path, Why *why)
{
	// A compare file opened and read through the stream Reader gives. The input is released before
	// the stream is read, so rows pass only when that stream outlives Release and Slurp's fclose
	// is what closes it.
	Target in;
	FILE *f;

	if (InputOpen(path, 0, &in, why) != Done)
		return "fail";
	f = Reader(in.fd);
	Release(&in);
	return f ? Slurp(f) : "fail";
}

// L sits in Me's own directory and X in the sticky /tmp. T0, T1 and T2 have the form of the tool's
// temporary names beside L, and the cleanup row plants them.
const char *L = "/home/me/x.log", *X = "/tmp/x.log", *T0 = "/home/me/.torquelin-0000000000000000",
    *T1 = "/home/me/.torquelin-0000000000000001", *T2 = "/home/me/.torquelin-00000000000000ff";
// A last name of 251 bytes: adding ".lock" makes 256, one past the usual 255-byte limit on a name.
// The row with this log expects no lock file.
const std::string Long = "/home/me/" + std::string(251, 'x');
// The tree every row starts from, one directory of each kind the policy tells apart: root's
// private /root, root's /etc, sticky world-writable /tmp, world-writable /pub without the sticky
// bit, group-writable setgid /shared, and each user's home. The fake picks the inodes here.
const std::vector<Ent> Base = {
	{ "/root", "<dir>", 0, 0700, 0 },
	{ "/root/secret", "s\n", 0, 0600, 0 },
	{ "/etc", "<dir>", 0, 0755, 0 },
	{ "/tmp", "<dir>", 0, 01777, 0 },
	{ "/pub", "<dir>", 0, 0777, 0 },
	{ "/shared", "<dir>", 0, 02775, 0 },
	{ "/home", "<dir>", 0, 0755, 0 },
	{ "/home/me", "<dir>", Me, 0755, 0 },
	{ "/home/eve", "<dir>", Eve, 0755, 0 },
};

// Content, uid, mode in octal and inode in one string. CheckTree compares two entries in full with
// a single equality and prints that string when they differ.
std::string
Show(const Entry &e)
{
	char b[64];

	snprintf(b, sizeof b, " uid %ld mode %o ino %llu", e.uid, e.mode, e.ino);
	return "\"" + e.content + "\"" + b;
}

// Three passes. Paths a row does not name must be as they were. No unexpected path may appear.
// Named paths must match what the row gives, where null content means the path must be gone.
void
CheckTree(const Row &row, const Tree &was, const Tree &now)
{
	std::map<std::string, const Ent *> want;

	for (const Ent &e : row.after)
		want[e.path] = &e;
	// The lookup in now guards the dereference: a path that vanished is reported as "gone" rather
	// than read.
	for (auto &i : was)
		if (!want.count(i.first)) {
			auto j = now.find(i.first);
			EXPECT_TRUE(j != now.end() && Show(j->second) ==
			    Show(i.second)) << i.first << " changed: " <<
			    (j != now.end() ? Show(j->second) : "gone");
		}
	// A log's lock file is checked where a row names it.
	for (auto &i : now)
		EXPECT_TRUE(want.count(i.first) || was.count(i.first) || i.second.other ||
		    i.first.rfind(".lock") == i.first.size() - 5) << i.first << " left behind";
	// Each named path is checked on its own, so a row lists only what its decision touches.
	for (const Ent &e : row.after) {
		auto j = now.find(e.path);
		auto k = was.find(e.path);
		if (!e.content) {
			EXPECT_TRUE(j == now.end()) << e.path << " is there";
			continue;
		}
		// ASSERT stops this path's checks, because n below would have no entry to refer to.
		ASSERT_TRUE(j != now.end()) << e.path << " is missing";
		const Entry &n = j->second;
		EXPECT_EQ(n.content, e.content) << e.path;
		if (e.uid != -1) {
			EXPECT_EQ(n.uid, e.uid) << e.path;
		}
		if (e.mode != -1) {
			EXPECT_EQ(n.mode, e.mode) << e.path;
		}
		// Identity is judged against the snapshot. For a path absent before, k is was.end(), so
		// the left side is false: Kept fails and Changed passes. A file made by the run therefore
		// counts as new.
		if (e.ino == Kept || e.ino == Changed) {
			EXPECT_EQ(k != was.end() && n.ino == k->second.ino,
			    e.ino == Kept) << e.path << " identity";
		} else if (e.ino) {
			EXPECT_EQ(n.ino, e.ino) << e.path;
		}
	}
}

// Runs one row from a fresh fake. It resets with the runner, lays out Base then the row's files,
// snapshots the tree, scripts the events, makes the call, and then checks result, reason, open
// descriptors, what was read and the tree.
void
Check(const Row &row)
{
	std::string seen = "(none)", result;
	Why why = {};
	long long at;
	Status s;

	SCOPED_TRACE(row.what);
	FakeReset(row.runner, 022);
	for (const Ent &e : Base)
		FakeAdd(e.path, e.content, e.uid, e.mode);
	// Only the row's own files pass an inode, so rows can name 900 or leave 0 for the fake to
	// choose.
	for (const Ent &e : row.before)
		FakeAdd(e.path, e.content, e.uid, e.mode, e.ino);
	// Taken before the events are scripted, so the later tree check sees both what the call did
	// and what scripted actions did.
	Tree was = FakeTree();
	FakeScript(row.events);
	// Sent and Unsent both settle run "9.9" through Amend, differing only in the sent flag; Look
	// uses Glance as --status does.
	if (row.call == Turn)
		result = TakeTurn(row.path, &seen, &why);
	else if (row.call == Copy)
		result = CopyTo(row.from, row.path, &why);
	else if (row.call == Read)
		result = ReadAll(row.path, &why);
	else if (row.call == Look)
		result = Glance(row.path, &s, &at, &why) ? "ok" : "fail";
	else
		result = Amend(row.path, "9.9", row.call == Sent, NULL, NULL, &why) ? "ok" : "fail";
	EXPECT_EQ(result, row.result);
	if (row.why) {
		EXPECT_EQ(std::string(why.text), row.why);
	}
	// Every row, failing ones too, must leave no descriptor open.
	EXPECT_EQ(FakeOpen(), 0) << "descriptors left open";
	if (row.seen) {
		EXPECT_EQ(seen, row.seen);
	}
	// When a scripted Signal fired, the tree is taken as it stood at the signal, so those rows
	// check what the signal handling left behind rather than the state after the call returned.
	CheckTree(row, was, SignalCame ? AtSignal : FakeTree());
}

TEST(Policy, Log)
{
	// The events count calls. For example, On("Lock", 1, ...) lets another run change the tree at
	// the first lock, and a Stat or Open number picks out one step of the walk.
	const Row rows[] = {
		{ "a new log is its owner's alone", {}, Me, Turn, L, nullptr, {}, "ok", "", { { L, "new\n", Me, 0600, 0 } } },
		{ "made, then replaced by another run before it is locked: the run locks the other's and counts on from it",
		    {}, Me, Turn, L, nullptr, { On("Lock", 1, [] { OtherPut(L, "3\n3\n", Me, 0600, 900); }) }, "ok", "3\n3\n",
		    { { L, "new\n", Me, 0600, 0 } } },
		{ "removed by another run while it waited: made again and counted from 0", { { L, "3\n3\n", Me, 0644, 0 } },
		    Me, Turn, L, nullptr, { On("Lock", 1, [] { OtherRemove(L); }) }, "ok", "", { { L, "new\n", Me, 0600, 0 } } },
		{ "a signal after that retry leaves the other run's made log", {}, Me, Turn, L, nullptr,
		    { On("Lock", 1, [] { OtherPut(L, "", Me, 0600, 900); }), On("Lock", 2, Signal) },
		    "ok", nullptr, { { L, "", Me, 0600, 900 } } },
		{ "a signal as the log is made, or while it is empty, removes it", {}, Me, Turn, L, nullptr,
		    { On("Stat", 4, Signal) }, "ok", nullptr, { { L, nullptr, 0, 0, 0 } } },
		{ "a signal once another run wrote the made log keeps it", {}, Me, Turn, L, nullptr,
		    { On("Lock", 1, [] { OtherWrite(L, "3\n3\n"); Signal(); }) }, "ok", nullptr, { { L, "3\n3\n", Me, 0600, 0 } } },
		{ "a link put at the name between look and open is refused", { { X, "1\n1\n", 0, 0644, 0 } }, 0, Turn, X,
		    nullptr, { { "Open", 1, "x.log", [] { OtherPut(X, "->/root/secret", Eve, 0777, 900); }, false, 0, 0 } },
		    "open", nullptr, { { X, "->/root/secret", Eve, 0777, 900 } } },
		{ "root's link put there instead is followed", { { X, "1\n1\n", 0, 0644, 0 }, { "/etc/x.log",
		    "2\n2\n", 0, 0644, 0 } }, 0, Turn, X, nullptr, { { "Open", 1, "x.log", [] {
		    // Here root is the runner and the swapped-in link is root's too, so it is followed.
		    // /etc/x.log ends Changed: it was replaced, not written in place.
		    OtherPut(X, "->/etc/x.log", 0, 0777, 900); }, false, 0, 0 } }, "ok", "2\n2\n",
		    { { X, "->/etc/x.log", 0, 0777, 900 }, { "/etc/x.log", "new\n", 0, 0644, Changed } } },
		{ "the file put at the name meanwhile is refused", {}, Me, Turn, X, nullptr,
		    { On("Lock", 1, [] { OtherPut(X, "7\n7\n", Eve, 0666, 900); }) },
		    "lost", nullptr, { { X, "7\n7\n", Eve, 0666, 900 } } },
		{ "a file put at a new log's name before it is made is judged", {}, 0, Turn, X, nullptr,
		    { { "Open", 1, "x.log", [] { OtherPut(X, "7\n7\n", Eve, 0666, 900); }, false, 0, 0 } },
		    "open", nullptr, { { X, "7\n7\n", Eve, 0666, 900 } },
		    "/tmp/x.log: a file of uid 2000 in a sticky directory" },
		{ "a second name given between look and open is judged",
		    { { "/pub/x.log", "1\n1\n", 0, 0644, 0 } }, 0, Turn, "/pub/x.log", nullptr,
		    { { "Open", 1, "x.log", [] { OtherPut("/pub/y", "=/pub/x.log", 0, 0, 0); },
		    false, 0, 0 } }, "open", nullptr, { { "/pub/y", "1\n1\n", 0, 0644, 0 } },
		    "/pub/x.log: 2 names in a directory others can write" },
		{ "a FIFO put at the name between look and open is refused", { { "/pub/x.log", "1\n1\n", 0, 0644, 0 } },
		    0, Turn, "/pub/x.log", nullptr, { { "Open", 1, "x.log", [] { OtherPut("/pub/x.log", "<pipe>", Eve,
		    0666, 900); }, false, 0, 0 } }, "open", nullptr, { { "/pub/x.log", "<pipe>", Eve, 0666, 900 } },
		    "/pub/x.log: a FIFO of uid 2000" },
		{ "a directory on the way swapped for a link is judged as a link",
		    { { "/pub/d", "<dir>", 0, 0755, 0 }, { "/pub/d/x.log", "1\n1\n", 0, 0644, 0 } },
		    0, Turn, "/pub/d/x.log", nullptr, { { "OpenDir", 1, "d", [] {
		    // After OpenDir reaches d, another user turns /pub/d into a link to /root. The row
		    // expects the open refused with that link named, and /pub/d/x.log gone from the tree
		    // because d is no longer a directory.
		    OtherPut("/pub/d", "->/root", Eve, 0777, 900); }, false, 0, 0 } }, "open",
		    nullptr, { { "/pub/d", "->/root", Eve, 0777, 900 }, { "/pub/d/x.log", nullptr,
		    0, 0, 0 } }, "/pub/d: a link of uid 2000 in a directory others can write" },
		{ "a file put at the end of a chain of links is judged",
		    { { "/home/me/d", "<dir>", Me, 0700, 0 }, { "/home/me/d/log", "->l2", Me, 0777, 0 },
		    { "/home/me/d/l2", "->/tmp/x.log", Me, 0777, 0 } }, Me, Turn, "/home/me/d/log",
		    nullptr, { On("Open", 1, [] { OtherPut(X, "7\n7\n", Eve, 0666, 900); }) },
		    "open", nullptr, { { X, "7\n7\n", Eve, 0666, 900 } },
		    "/tmp/x.log: a file of uid 2000 in a sticky directory" },
		{ "a name swapped at every open: given up, and why", { { L, "1\n1\n", Me, 0644, 0 } }, Me, Turn, L,
		    nullptr, { { "Open", 0, "x.log", [] { OtherPut(L, "2\n2\n", Me, 0644, 0); }, false, 0, 0 } }, "open",
		    nullptr, { { L, "2\n2\n", Me, 0644, 0 } }, "/home/me/x.log: changed 8 times while being opened" },
		{ "another user's log of one name where others can write: replaced, still theirs", { { "/pub/x.log",
		    "7\n7\n", Eve, 0666, 0 } }, 0, Turn, "/pub/x.log", nullptr, {}, "ok", "7\n7\n", { { "/pub/x.log",
		    "new\n", Eve, 0666, Changed } } },
		{ "a refused rename (a mount point) writes in place", { { L, "1\n1\n", Me, 0644, 0 } }, Me,
		    Turn, L, nullptr, { Fails("Rename", 1, -1, ErrBusy) }, "ok", "1\n1\n",
		    { { L, "new\n", Me, 0644, Kept } } },
		{ "a log left without a name while the run waited: the file at the name now is written",
		    { { L, "1\n1\n", Eve, 0666, 0 } }, Me, Turn, L, nullptr, { On("Lock", 1, [] { OtherPut(L, "3\n3\n", Eve,
		    0666, 900); }), Fails("Lock", 1, 0, ErrNone) }, "ok", "1\n1\n", { { L, "new\n", Eve, 0666, 900 } } },
		{ "a failed write leaves a log written in place whole, cut back to its length", { { "/etc/x.log", "1\n", 0, 0644,
		    0 }, { "/etc/y", "=/etc/x.log", 0, 0, 0 } }, 0, Turn, "/etc/x.log", nullptr, { Fails("Truncate", 1, -1,
		    ErrOther) }, "write", "1\n", {} },
		{ "a failing sync puts back all of a longer one, and says only why", { { "/etc/x.log",
		    "1\n2\n3\n", 0, 0644, 0 }, { "/etc/y", "=/etc/x.log", 0, 0, 0 } }, 0, Turn, "/etc/x.log",
		    nullptr, { Fails("Sync", 0, -1, ErrOther) }, "write", "1\n2\n3\n", {}, "/etc/x.log: Input/output error" },
		{ "one that cannot be put back says so", { { "/etc/x.log", "", 0, 0644, 0 }, { "/etc/y", "=/etc/x.log",
		    0, 0, 0 } }, 0, Turn, "/etc/x.log", nullptr, { Fails("WriteAt", 1, -1, ErrOther),
		    Fails("Truncate", 1, -1, ErrOther) }, "write", "", { { "/etc/x.log", "ne", 0, 0644, Kept },
		    { "/etc/y", "ne", 0, 0644, Kept } }, "/etc/x.log: Input/output error; not put back: Input/output error" },
		{ "where room cannot be promised but need not be, the log is written in place all the same",
		    { { "/etc/x.log", "1\n1\n", 0, 0644, 0 }, { "/etc/y", "=/etc/x.log", 0, 0, 0 } }, 0,
		    Turn, "/etc/x.log", nullptr, { Fails("Reserve", 1, -1, ErrUnsupported) }, "ok", "1\n1\n",
		    { { "/etc/x.log", "new\n", 0, 0644, Kept }, { "/etc/y", "new\n", 0, 0644, Kept } } },
		{ "a full disk where room cannot be promised (copy on write) leaves "
		    "the log whole", { { L, "1\n1\n", Me, 0644, 0 } }, Me, Turn, L, nullptr,
		    { { "Open", 1, ".torquelin-", nullptr, true, -1, ErrNoSpace },
		    Fails("Reserve", 1, -1, ErrUnsupported) },
		    "write", "1\n1\n", {}, "/home/me/x.log: No space left on device" },
		{ "a full disk leaves no empty log made for the lock", {}, Me, Turn, L, nullptr,
		    { Fails("WriteAt", 1, -1, ErrNoSpace), Fails("Reserve", 1, -1, ErrNoSpace) }, "write",
		    "", { { L, nullptr, 0, 0, 0 } } },
		{ "eight temporary names taken by another user: in place", { { L, "1\n1\n", Me, 0644, 0 } },
		    Me, Turn, L, nullptr, Taken(8), "ok", "1\n1\n", { { L, "new\n", Me, 0644, Kept } } },
		{ "a temporary a dead run gave the log's owner is removed by root; a live run's, another"
		    " user's, a log named as one kept", { { L, "1\n1\n", Me, 0644, 0 }, { T0, "1", Me, 0600, 0 },
		    { T1, "1", Eve, 0666, 0 }, { T2, "1", Me, 0600, 0 }, { "/home/me/.torquelin-cpu.log", "1",
		    Me, 0600, 0 } }, 0, Turn, L, nullptr, { Fails("Lock", 5, 0, ErrNone) }, "ok", "1\n1\n", { { L,
		    "new\n", Me, 0644, Changed }, { T0, nullptr, 0, 0, 0 }, { T1, "1", Eve, 0666, Kept },
		    { T2, "1", Me, 0600, Kept }, { "/home/me/.torquelin-cpu.log", "1", Me, 0600, Kept } } },
		{ "a temporary that cannot be looked at once made is removed", { { L, "1\n1\n", Me, 0600,
		    0 } }, Me, Turn, L, nullptr, { Fails("Stat", 6, -1, ErrOther) }, "write", "1\n1\n", {} },
		{ "no name nobody can guess: the log is left whole", { { L, "1\n1\n", Me, 0644, 0 } }, Me,
		    Turn, L, nullptr, { Fails("Random", 0, -1, ErrUnsupported) }, "write", "1\n1\n", {} },
		{ "seven taken: the eighth replaces it", { { L, "1\n1\n", Me, 0644, 0 } }, Me,
		    Turn, L, nullptr, Taken(7), "ok", "1\n1\n", { { L, "new\n", Me, 0644, Changed } } },
		{ "a signal while the new log is written removes the temporary",
		    { { L, "1\n1\n", Me, 0644, 0 } }, Me, Turn, L, nullptr,
		    { On("Sync", 1, Signal) }, "ok", "1\n1\n", {} },
		{ "a signal while the log is written in place waits till it is whole",
		    { { L, "10\n10\n", Me, 0644, 0 } }, Me, Turn, L, nullptr,
		    { Fails("Rename", 1, -1, ErrBusy), On("Truncate", 2, Signal) },
		    "ok", "10\n10\n", { { L, "new\n", Me, 0644, Kept } } },
		{ "root's log of another owner is replaced, owner and mode kept",
		    { { L, "1\n1\n", Me, 0640, 0 } }, 0, Turn, L, nullptr, {}, "ok",
		    "1\n1\n", { { L, "new\n", Me, 0640, Changed } } },
		{ "another user's log in the runner's directory: in place, no lock file", { { L, "1\n1\n",
		    Eve, 0666, 0 } }, Me, Turn, L, nullptr, {}, "ok", "1\n1\n", { { L, "new\n", Eve, 0666,
		    Kept }, { "/home/me/x.log.lock", nullptr, 0, 0, 0 } } },
		{ "a directory is no log", { { L, "<dir>", Me, 0755, 0 } }, Me, Turn, L, nullptr, {}, "open", nullptr, {} },

		// Planted files and hard links.
		{ "the sticky directory owner's file: in place", { { X, "1\n1\n", 0, 0666, 0 } }, Me, Turn, X, nullptr, {}, "ok",
		    "1\n1\n", { { X, "new\n", 0, 0666, Kept } } },
		{ "the runner's own file in a sticky directory is replaced", { { X, "1\n1\n", Me, 0600, 0 } }, Me, Turn, X,
		    nullptr, {}, "ok", "1\n1\n", { { X, "new\n", Me, 0600, Changed } } },
		{ "a hard link in a group's directory", { { "/shared/x.log", "1\n1\n", 0, 0644, 0 }, { "/shared/y",
		    "=/shared/x.log", 0, 0, 0 } }, 0, Turn, "/shared/x.log", nullptr, {}, "open", nullptr, {} },
		{ "a hard link in root's own directory: in place, both names",
		    { { "/etc/x.log", "1\n1\n", 0, 0644, 0 }, { "/etc/y", "=/etc/x.log", 0, 0, 0 } },
		    0, Turn, "/etc/x.log", nullptr, {}, "ok", "1\n1\n",
		    { { "/etc/x.log", "new\n", 0, 0644, Kept }, { "/etc/y", "new\n", 0, 0644, Kept } } },

		// Links on the way to a log.
		{ "another user's link in a group's directory", { { "/shared/x.log", "->/root/secret", Eve, 0777,
		    0 } }, 0, Turn, "/shared/x.log", nullptr, {}, "open", nullptr, {} },
		{ "root's link swapped for another user's between look and read: the text read is judged", { { "/etc/x.log",
		    "1\n1\n", 0, 0644, 0 }, { X, "->/etc/x.log", 0, 0777, 0 } }, 0, Turn, X, nullptr, { On("ReadLink", 1, [] {
		    // The link text is changed once ReadLink is reached, so the row checks that the owner
		    // and text judged belong to the link as read, not to the one first looked at.
		    OtherPut(X, "->/root/secret", Eve, 0777, 900); }) }, "open", nullptr, { { X, "->/root/secret", Eve, 0777, 900 } },
		    "/tmp/x.log: a link of uid 2000 in a directory others can write" },
		{ "a log others may read is locked by a file beside it that only its writers open",
		    { { L, "1\n1\n", Me, 0644, 0 } }, Me, Turn, L, nullptr, { Fails("Lock", 1, 0,
		    ErrNone) }, "ok", "1\n1\n", { { L, "new\n", Me, 0644, 0 }, { "/home/me/x.log.lock",
		    "", Me, 0200, 0 } }, "/home/me/x.log: held by another process" },
		{ "made by root, it is the log's owner's, and its group writes it as the log's does",
		    { { L, "1\n1\n", Me, 0660, 0 } }, 0, Turn, L, nullptr, { Fails("Lock", 1, 0,
		    ErrNone) }, "ok", "1\n1\n", { { L, "new\n", Me, 0660, 0 }, { "/home/me/x.log.lock",
		    "", Me, 0220, 0 } }, "/home/me/x.log: its mode lets gid 1000 open it and hold its lock" },
		{ "the log's own lock held by a reader is not waited for", { { L, "1\n1\n", Me, 0644, 0 } }, Me, Turn, L, nullptr,
		    { Fails("Lock", 2, 0, ErrNone), Fails("Lock", 3, 0, ErrNone) }, "ok", "1\n1\n", { { L, "new\n", Me, 0644, 0 } },
		    "" },
		{ "held by a writer, it is", { { L, "1\n1\n", Me, 0644, 0 } }, Me, Turn, L, nullptr,
		    { Fails("Lock", 2, 0, ErrNone), Fails("WriteHeld", 1, 1, ErrNone), Fails("Lock", 3,
		    0, ErrNone) }, "ok", "1\n1\n", { { L, "new\n", Me, 0644, 0 } },
		    "/home/me/x.log: held by another process" },
		{ "one another run made between look and make is used", { { L, "1\n1\n", Me, 0644, 0 } },
		    Me, Turn, L, nullptr, { On("Open", 2, [] { OtherPut(L + std::string(".lock"), "", Me,
		    0200, 900); }), Fails("Lock", 1, 0, ErrNone) }, "ok", "1\n1\n", { { L, "new\n", Me,
		    0644, 0 } }, "/home/me/x.log: held by another process" },
		{ "a log whose lock file's name would be too long has none", { { Long.c_str(), "1\n1\n",
		    Me, 0644, 0 } }, Me, Turn, Long.c_str(), nullptr, {}, "ok", "1\n1\n",
		    { { Long.c_str(), "new\n", Me, 0644, 0 } } },
		{ "another user's lock file in a sticky directory is no guard",
		    { { X, "1\n1\n", Me, 0644, 0 }, { "/tmp/x.log.lock", "", Eve, 0200, 0 } },
		    Me, Turn, X, nullptr, { Fails("Lock", 1, 0, ErrNone) }, "ok", "1\n1\n",
		    { { X, "new\n", Me, 0644, 0 } },
		    "/tmp/x.log: its mode lets others open it and hold its lock" },
		{ "root puts one that guards in its place", { { X, "1\n1\n", 0, 0644, 0 }, { "/tmp/x.log.lock", "", Eve, 0200,
		    0 } }, 0, Turn, X, nullptr, {}, "ok", "1\n1\n", { { X, "new\n", 0, 0644, 0 }, { "/tmp/x.log.lock", "", 0, 0200,
		    Changed } } },
		{ "nor is one of two names, nor replaced: a run may hold it", { { X, "1\n1\n", Me, 0644, 0 }, { "/tmp/x.log.lock",
		    "", Me, 0200, 0 }, { "/home/eve/y", "=/tmp/x.log.lock", 0, 0, 0 } }, Me, Turn, X, nullptr, { Fails("Lock", 1,
		    0, ErrNone) }, "ok", "1\n1\n", { { X, "new\n", Me, 0644, 0 } }, "/tmp/x.log: its mode lets others open it and"
		    " hold its lock" },
		{ "nor another user's where nobody else makes names", { { L, "1\n1\n", Me, 0644, 0 }, { "/home/me/x.log.lock",
		    "", Eve, 0200, 0 } }, Me, Turn, L, nullptr, {}, "ok", "1\n1\n", { { L, "new\n", Me, 0644, 0 } } },
		{ "nor one its group may write where the log's may not", { { L, "1\n1\n", Me, 0604, 0 },
		    { "/home/me/x.log.lock", "", Me, 0220, 0 } }, Me, Turn, L, nullptr, { Fails("Lock", 1, 0, ErrNone) },
		    "ok", "1\n1\n", { { L, "new\n", Me, 0604, 0 } }, "/home/me/x.log: its mode lets others open it and hold its lock" },
		{ "nor a FIFO put there between look and open", { { L, "1\n1\n", Me, 0644, 0 }, { "/home/me/x.log.lock",
		    "", Me, 0200, 0 } }, Me, Turn, L, nullptr, { On("Open", 2, [] { OtherPut("/home/me/x.log.lock",
		    "<pipe>", Me, 0200, 900); }), Fails("Lock", 1, 0, ErrNone) }, "ok", "1\n1\n", { { L, "new\n", Me, 0644,
		    0 }, { "/home/me/x.log.lock", "<pipe>", Me, 0200, 900 } }, "/home/me/x.log: its mode lets others open it and hold its lock" },
		{ "a log others may only write: they too may lock it", { { L, "1\n1\n", Me, 0622, 0 } },
		    Me, Turn, L, nullptr, { Fails("Lock", 1, 0, ErrNone) }, "ok", "1\n1\n", { { L, "new\n",
		    Me, 0622, 0 } }, "/home/me/x.log: its mode lets others open it and hold its lock" },
		{ "forty links on the way are followed", { { "/home/me/a", "->.", Me, 0777, 0 } }, Me, Turn,
		    "/home/me/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/x.log",
		    nullptr, {}, "ok", "", { { L, "new\n", Me, 0600, 0 } } },
		{ "a FIFO as the log is written with signals free", { { L, "<pipe>", Me, 0600, 0 } }, Me,
		    Turn, L, nullptr, {}, "ok", "(none)", {} },
		{ "the runner's link in a sticky directory is followed", { { L, "1\n1\n", Me, 0644, 0 }, { X, "->/home/me/x.log",
		    Me, 0777, 0 } }, Me, Turn, X, nullptr, {}, "ok", "1\n1\n", { { L, "new\n", Me, 0644, Changed } } },
		{ "the runner's link to a missing name makes the log there", { { X, "->/home/me/x.log", Me, 0777, 0 } }, Me, Turn,
		    X, nullptr, {}, "ok", "", { { L, "new\n", Me, 0600, 0 } } },
	};

	// Each row resets the fake in Check, so rows share nothing but Base.
	for (const Row &row : rows)
		Check(row);
}

TEST(Policy, Copy)
{
	// Both in Me's home, so the runner may make and replace names there.
	const char *F1 = "/home/me/f1", *F2 = "/home/me/f2";
	// 16 << 20 is 16777216 bytes of data behind the 6-byte "<proc>" marker. bound is exactly at
	// the limit and copies; big adds one byte and must fail with "holds more than 16 MiB".
	const std::string bound = "<proc>" + std::string(16 << 20, 'x'), big = bound + "y";
	const Row rows[] = {
		{ "a new file-2 gets file-1's bits and write for its owner once filled",
		    { { F1, "abc", 0, 0444, 0 } }, Me, Copy, F2, F1, { On("CopyData", 1, [] {
		    // Runs mid-copy. lower_bound on "/home/me/.t" lands on the first name at or after that
		    // prefix, which in this tree is the temporary, because "." sorts before the letters of
		    // f1. The row expects it at 0600 while data goes in, and file-2 at 0644 once filled.
		    EXPECT_EQ(FakeTree().lower_bound("/home/me/.t")->second.mode, 0600); }) }, "ok",
		    nullptr, { { F2, "abc", Me, 0644, 0 } } },
		{ "a file-2 of the runner's that forbids writing is replaced",
		    { { F1, "abc", Me, 0644, 0 }, { F2, "old", Me, 0444, 0 } }, Me,
		    Copy, F2, F1, {}, "ok", nullptr, { { F2, "abc", Me, 0444, Changed } } },
		{ "root's file-2 of no bits, copied from another's private file, is replaced with none",
		    { { "/root/f1", "abc", Eve, 0600, 0 }, { "/root/f2", "old", 0, 0, 0 } }, 0, Copy,
		    "/root/f2", "/root/f1", {}, "ok", nullptr, { { "/root/f2", "abc", 0, 0, Changed } } },
		{ "a read error half way leaves file-2 whole", { { F1, "abcdef", Me, 0644, 0 },
		    { F2, "old", Me, 0644, 0 } }, Me, Copy, F2, F1, { Fails("CopyData", 1, -2, ErrOther) },
		    "fail", nullptr, {} },
		{ "temporary names taken by another user: in place",
		    { { F1, "abc", Me, 0644, 0 }, { F2, "old", Me, 0644, 0 } }, Me,
		    Copy, F2, F1, { { "Open", 0, ".torquelin-", TakeName, false, 0, 0 } },
		    "ok", nullptr, { { F2, "abc", Me, 0644, Kept } } },
		{ "a link put at a new file-2's name meanwhile is refused", {}, 0,
		    Copy, "/tmp/f2", "/root/secret",
		    { On("Move", 1, [] { OtherPut("/tmp/f2", "->/root/keys", Eve, 0777, 900); }) },
		    "fail", nullptr, { { "/tmp/f2", "->/root/keys", Eve, 0777, 900 } } },
		{ "a file-2 another run made meanwhile is replaced", { { F1, "abc", Me, 0644, 0 } }, Me,
		    Copy, F2, F1, { On("Move", 1, [] { OtherPut("/home/me/f2", "x", Me, 0644, 900); }) },
		    "ok", nullptr, { { F2, "abc", Me, 0644, 0 } } },
		{ "file-1 copied as it was when opened, however it grows", { { F1, "abc", Me, 0644, 0 } },
		    Me, Copy, F2, F1, { On("CopyData", 1, [] { OtherWrite("/home/me/f1", "abcdef"); }) },
		    "ok", nullptr, { { F2, "abc", Me, 0644, 0 }, { F1, "abcdef", Me, 0644, Kept } } },
		{ "a file-1 that shows no size is copied up to the bound",
		    { { F1, bound.c_str(), Me, 0444, 0 } }, Me, Copy, F2, F1, {}, "ok", nullptr,
		    { { F2, bound.c_str() + 6, Me, 0644, 0 } } },
		{ "and no further", { { F1, big.c_str(), Me, 0444, 0 } }, Me, Copy, F2, F1, {}, "fail", nullptr, {},
		    "/home/me/f1: shows no size and holds more than 16 MiB" },
		{ "a file-2 of an owner who may not read file-1 is refused",
		    { { "/root/f1", "abc", 0, 0600, 0 }, { "/root/f2", "old", Eve, 0644, 0 } }, 0,
		    Copy, "/root/f2", "/root/f1", {}, "fail", nullptr, {},
		    "/root/f2: readable by some who may not read /root/f1" },
		{ "a FIFO as file-2 holds no data for the next run",
		    { { F1, "abc", Me, 0644, 0 }, { F2, "<pipe>", Me, 0600, 0 } }, Me, Copy, F2, F1,
		    {}, "fail", nullptr, {}, "/home/me/f2: a FIFO, which cannot hold the next run's data" },
		{ "another user's file put at a new file-2's name is judged",
		    { { "/root/f1", "abc", 0, 0600, 0 } }, 0, Copy, "/tmp/f2", "/root/f1",
		    { On("Move", 1, [] { OtherPut("/tmp/f2", "x", Eve, 0666, 900); }) }, "fail",
		    nullptr, { { "/tmp/f2", "x", Eve, 0666, 900 } },
		    "/tmp/f2: a file of uid 2000 in a sticky directory" },
		{ "every temporary name taken: no new file-2, and why", { { F1, "abc", Me, 0644, 0 } }, Me,
		    Copy, F2, F1, { { "Open", 0, ".torquelin-", TakeName, false, 0, 0 } },
		    "fail", nullptr, { { F2, nullptr, 0, 0, 0 } }, "/home/me/f2: File exists" },
		{ "a read error half way leaves a file-2 written in place whole",
		    { { F1, "abcdef", Me, 0644, 0 }, { F2, "old", Me, 0644, 0 },
		    { "/home/me/g", "=/home/me/f2", 0, 0, 0 } }, Me, Copy, F2, F1,
		    { Fails("CopyData", 1, -2, ErrOther) }, "fail", nullptr, {} },
		{ "a full disk leaves a file-2 written in place whole",
		    { { F1, "abcdef", Me, 0644, 0 }, { F2, "old", Me, 0644, 0 },
		    { "/home/me/g", "=/home/me/f2", 0, 0, 0 } }, Me, Copy, F2, F1,
		    { Fails("Reserve", 1, -1, ErrNoSpace) }, "fail", nullptr, {} },
		{ "one whose name goes as it is opened to be written is reached again", { { F1, "abc", Me,
		    0644, 0 }, { F2, "old", Me, 0644, 0 }, { "/home/me/g", "=/home/me/f2", 0, 0, 0 } }, Me,
		    Copy, F2, F1, { { "Open", 2, "f2", nullptr, true, -1, ErrMissing } }, "ok", nullptr,
		    { { F2, "abc", Me, 0644, Kept }, { "/home/me/g", "abc", Me, 0644, Kept } } },
	};

	// Each row is checked against its own fresh tree.
	for (const Row &row : rows)
		Check(row);
}

TEST(Policy, Read)
{
	// The compare file in Me's home that the link rows point at. A row that reads it through a
	// followed link expects its "5\n".
	const Ent data = { "/home/me/data", "5\n", Me, 0644, 0 };
	// Read rows open a compare file; the two Look rows instead glance at a log as --status does,
	// judged as a run that writes it would be.
	const Row rows[] = {
		{ "another user's link in a sticky world-writable directory", { data, { "/tmp/r",
		    "->/home/me/data", Eve, 0777, 0 } }, 0, Read, "/tmp/r", nullptr, {}, "fail", nullptr, {} },
		{ "the same, put there between look and open", { data, { "/tmp/r", "1\n", 0, 0644, 0 } }, 0,
		    Read, "/tmp/r", nullptr,
		    { { "Open", 1, "r", [] { OtherPut("/tmp/r", "->/home/me/data", Eve, 0777, 900); },
		    false, 0, 0 } }, "fail", nullptr, { { "/tmp/r", "->/home/me/data", Eve, 0777, 900 } } },
		{ "nor one put there between look and open", { { "/pub/r", "1\n", 0, 0644, 0 } }, 0, Read,
		    "/pub/r", nullptr, { { "Open", 1, "r", [] { OtherPut("/pub/r", "<pipe>", 0, 0666, 900); },
		    false, 0, 0 } }, "fail", nullptr, { { "/pub/r", "<pipe>", 0, 0666, 900 } },
		    "/pub/r: a FIFO in a directory others can write" },
		{ "the runner's FIFO in its own directory is read", { { "/home/me/r", "<pipe>", Me, 0600, 0 } },
		    Me, Read, "/home/me/r", nullptr, {}, "", nullptr, {} },
		{ "a directory is no compare file", {}, Me, Read, "/home/me", nullptr, {}, "fail", nullptr, {} },
		{ "a directory that cannot be entered says why", { data }, Me, Read, "/home/me/data", nullptr,
		    { Fails("OpenDir", 1, -1, ErrDenied) }, "fail", nullptr, {}, "/home: Permission denied" },
		{ "the runner's link there", { data, { "/tmp/r", "->/home/me/data", Me, 0777, 0 } },
		    Me, Read, "/tmp/r", nullptr, {}, "5\n", nullptr, {} },
		{ "the directory owner's link there", { data, { "/tmp/r", "->/home/me/data", 0, 0777, 0 } },
		    Me, Read, "/tmp/r", nullptr, {}, "5\n", nullptr, {} },
		{ "another user's link in a world-writable directory", { data, { "/pub/r", "->/home/me/data",
		    Eve, 0777, 0 } }, 0, Read, "/pub/r", nullptr, {}, "5\n", nullptr, {} },
		{ "but a log is judged as a run writes it, write leave aside", { { "/root/x.log", "1\n1\n",
		    0, 0600, 0 }, { "/pub/x.log", "->/root/x.log", Eve, 0777, 0 } }, 0, Look, "/pub/x.log",
		    nullptr, {}, "fail", nullptr, {}, "/pub/x.log: a link of uid 2000 in a directory others can write" },
		{ "a log the runner may not write", { { L, "1\n1\n", 0, 0644, 0 } }, Me, Look, L, nullptr, {}, "ok", nullptr, {} },
		{ "another user's link to the run's standard input", { { "/dev", "<dir>", 0, 0755,
		    0 }, { "/dev/in", "<pipe>", 0, 0600, 0 }, { "/pub/r", "->/dev/in", Eve, 0777, 0 } },
		    0, Read, "/pub/r", nullptr, {}, "fail", nullptr, {}, "/pub/r: a link others"
		    " can change to one of the run's standard streams" },
	};

	// The read rows run one by one, each on a fresh tree.
	for (const Row &row : rows)
		Check(row);
}
// A page's run settles, under the lock, only the record it wrote: another
// run's news, put in place while the command ran, stands.
TEST(Policy, OwedPage)
{
	// A log whose record says run 9.9 owes a page. Sent drops that line, leaving "1\n0\n"; Unsent
	// keeps the line and puts "-" in place of "9.9".
	const char *mine = "1\n0\nOwed          = alarm 1 9.9\n";
	// At the first lock another run puts its own log at L with inode 900. The row expects that
	// text and that inode to stand, so the amend settled nothing of the other run's.
	auto news = [](const char *text) {
		return On("Lock", 1, [text] { OtherPut(L, text, Me, 0600, 900); });
	};
	// Each row starts from the log holding mine, owned by Me at 0600.
	const Row rows[] = {
		{ "sent: cleared", { { L, mine, Me, 0600, 0 } }, Me, Sent, L, nullptr, {}, "ok",
		  nullptr, { { L, "1\n0\n", Me, 0600, 0 } } },
		{ "not sent: owed to any later run", { { L, mine, Me, 0600, 0 } }, Me, Unsent, L,
		  nullptr, {}, "ok", nullptr, { { L, "1\n0\nOwed          = alarm 1 -\n", Me, 0600, 0 } } },
		{ "another run's news stands", { { L, mine, Me, 0600, 0 } }, Me, Sent, L, nullptr,
		  { news("0\n1\n") }, "ok", nullptr, { { L, "0\n1\n", Me, 0600, 900 } } },
		{ "a failed write: said, the page still owed", { { L, mine, Me, 0600, 0 } }, Me, Sent, L,
		  nullptr, { Fails("WriteAt", 1, -1, ErrOther) }, "fail", nullptr, {} },
	};

	// The owed-page rows run one by one, each on a fresh tree.
	for (const Row &row : rows)
		Check(row);
}

}  // namespace
