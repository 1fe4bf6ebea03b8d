// Runs among other users and other runs: links another user planted, files
// that cannot be replaced without changing them, temporaries after a
// signal, locks, streams that are gone and commands that cannot start.
#include <csignal>
#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "harness.h"


class Sharing : public ToolTest {
protected:
	// Lets another user into the test directory; false with the reason
	// where these tests cannot be run as root with an unprivileged user.
	bool Users(std::string *why)
	{
		if (!WindowsBuild() && geteuid() != 0) {
			*why = "needs root to act as two users";
			return false;
		}
		if (!PermissionsCount(why))
			return false;
		user_.clear();  // root, unless a row says otherwise
		return true;
	}

	// The words that run a command as nobody, with the extra group given.
	static std::vector<std::string> Nobody(const std::string &group = "")
	{
		return { "setpriv", "--reuid=65534", "--regid=65534",
			group.empty() ? "--clear-groups" : "--groups=" + group };
	}

	// Runs the tool as nobody, or as root with an empty who.
	Result As(const std::string &who, const std::vector<std::string> &args,
	    const std::string &dir = "")
	{
		std::vector<std::string> w;
		if (!who.empty())
			w = Nobody(who == "nobody" ? "" : who);
		return Exec(ToolWords(args, w), Input::Closed, dir);
	}

	// A directory of its own for row n, that every user may write.
	std::string Room(int n)
	{
		std::string c = "r" + std::to_string(n);
		MakeDir(c);
		chmod(Path(c).c_str(), 0777);
		return c;
	}

	struct stat Stat(const std::string &name) const
	{
		struct stat st = {};
		lstat(Path(name).c_str(), &st);
		return st;
	}
};

#define NEED_USERS() \
	do { std::string why_; if (!Users(&why_)) GTEST_SKIP() << why_; } while (0)

// Who can change a name decides what is trusted.  A link on the way to a file the run writes is
// followed only where nobody else can swap it (a private directory, or a sticky one where it is
// root's or the runner's), when it is root's or the runner's and has one name; a compare file is
// read through any link but another user's in a sticky directory all may write.  A log or file-2
// planted in a sticky directory, or with a second name where others can write, is refused; so is a
// FIFO or device anyone else could put at a compare file's name, and a device as file-1 of two
// files.  A copy leaves nothing readable that file-1 kept from its readers.  Each refusal says why.
TEST_F(Sharing, FilesAnotherUserPlanted)
{
	NEED_USERS();
	const std::string nb = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
	const std::string member = "setpriv --reuid=65534 --regid=65534 --groups=4242 ";
	const std::string stk = "mkdir stk && chmod 1777 stk && ";
	const std::string open = "mkdir open && chmod 777 open && ";
	const std::string grp = "mkdir grp && chgrp 4242 grp && chmod 2775 grp && ";
	const std::string own = "mkdir own && chown 65534 own && ";
	const std::string root = "0\nroot's own\n";
	const std::string made = Report(1, 0, "1.000000", "1");
	const std::string theirs = "a link of user nobody in a directory others can write";
	struct Row {
		std::string what;
		std::string setup;      // shell commands in the case directory, as root
		const char *runner;     // "nobody", a group for nobody, or "" (root)
		const char *f1, *log, *old;  // the names the run is given
		int code;
		std::string err;
		const char *file;       // a file that must hold content after
		std::string content;
		int mode = -1;          // and have this mode
		bool acl = false;       // needs a build that sees access lists
	} rows[] = {
		{ "root's own log link where others can write", open + "ln -s ../t open/x.log",
		  "", "new", "open/x.log", "old", 5,
		  LogOpenError("open/x.log: a link in a directory others can write"), "t", "0\n" },
		{ "root's own log link in a group's directory", grp + "ln -s ../t grp/x.log",
		  "", "new", "grp/x.log", "old", 5,
		  LogOpenError("grp/x.log: a link in a directory gid 4242 can write"), "t", "0\n" },
		{ "another user's file-2 link in a sticky directory is not even read",
		  stk + nb + "ln -s ../t stk/old", "", "new", "s.log", "stk/old", 5,
		  OpenError("stk/old", "stk/old: a link of user nobody in a sticky directory"
		  " others can write") + CopyError("stk/old", "stk/old: " + theirs), "t", "0\n" },
		{ "root's link, run by another user", stk + "ln -s ../t stk/x.log", "nobody",
		  "new", "stk/x.log", "old", 1, "", "t", made },
		{ "a user's link in a directory of their own, run by them", own + nb + "ln -s ../t own/x.log",
		  "nobody", "new", "own/x.log", "old", 1, "", "t", made },
		{ "that link, run by root", own + nb + "ln -s ../t own/x.log", "", "new", "own/x.log", "old", 5,
		  LogOpenError("own/x.log: a link of user nobody in a directory of user nobody"), "t", "0\n" },
		{ "a second name of root's own link", stk + "ln -s ../t lnk && ln -P lnk stk/x.log", "", "new",
		  "stk/x.log", "old", 5, LogOpenError("stk/x.log: a link with 2 names"), "t", "0\n" },
		// Planted files and hard links.
		{ "another user's log in a sticky directory",
		  stk + nb + "sh -c 'printf \"7\\n7\\n\" >stk/s.log'", "", "new", "stk/s.log", "old",
		  5, LogOpenError("stk/s.log: a file of user nobody in a sticky directory"), "stk/s.log", "7\n7\n" },
		{ "root's log in a sticky directory of a third user, run by nobody",
		  "mkdir stk && chown 4243 stk && chmod 1777 stk && touch stk/s.log && "
		  "chmod 666 stk/s.log", "nobody", "new", "stk/s.log", "old", 5,
		  LogOpenError("stk/s.log: a file of user root in a sticky directory"), "stk/s.log", "" },
		{ "a hard link to root's file as the log, in a sticky directory",
		  stk + "ln secret stk/s.log", "", "new", "stk/s.log", "old", 5,
		  LogOpenError("stk/s.log: 2 names in a directory others can write"), "secret", root },
		{ "a hard link in a directory another user made 0555",
		  own + "ln secret own/s.log && chmod 555 own", "", "new", "own/s.log", "old", 5,
		  LogOpenError("own/s.log: 2 names in a directory of user nobody"), "secret", root },
		{ "root's log link on to another user's link to the run's input", stk + nb + "ln -s /dev/null stk/in"
		  " && mkdir priv && ln -s ../stk/in priv/x.log", "", "new", "priv/x.log", "old", 5,
		  LogOpenError("priv/../stk/in: " + theirs), "t", "0\n" },
		{ "a log's lock file takes no access list from its directory", "mkdir d && setfacl -d -m u:nobody:r d"
		  " && echo 0 >d/s.log && chmod 644 d/s.log", "", "new", "d/s.log", "old", 1, "", "d/s.log.lock", "", 0200, true },
		// Compare files nobody may make a run wait on, or read through it.
		{ "another user's FIFO as a compare file", open + nb + "mkfifo open/f", "", "open/f",
		  "s.log", "old", 5, OpenError("open/f", "open/f: a FIFO of user nobody"), "old", "1\n" },
		{ "a device through a link others can change", "ln -s /dev/zero z", "", "z",
		  "s.log", "old", 5, OpenError("z", "/dev/zero: a device reached through a link"
		  " others can change"), "old", "1\n" },
		{ "root's FIFO others can write", "mkdir priv && mkfifo -m 622 priv/f", "", "priv/f", "s.log",
		  "old", 5, OpenError("priv/f", "priv/f: a FIFO others can" " write"), "old", "1\n" },
		{ "a FIFO as compare-file-1 of two files", "mkdir priv && mkfifo -m 600 priv/f", "",
		  "priv/f", "s.log", "old", 5, OpenError("priv/f", "priv/f: a FIFO, which cannot"
		  " be copied for the next run"), "old", "1\n" },
		{ "a new file-2 of another group than file-1's keeps no group read",
		  "chgrp 4242 new && chmod 640 new && rm old", "", "new", "s.log", "old", 5,
		  OpenError("old"), "old", "9\n", 0600 },
		{ "a file-2 of data in a directory others may not enter is its owner's alone",
		  "mkdir -m 750 p && install -m 644 new p && rm old", "", "p/new", "s.log", "old", 5, OpenError("old"), "old", "9\n", 0600 },
		{ "a file-2 of data the kernel makes is its owner's alone", "rm old", "", "/proc/version",
		  "s.log", "old", 5, OpenError("old"), "old", Slurp("/proc/version"), 0600 },
		{ "a user file-2's access list names loses read",
		  "chgrp 4242 new old && chmod 640 new old && setfacl -m u:nobody:r old", "", "new",
		  "s.log", "old", 1, "", "old", "9\n", 0600, true },
		{ "file-1 others may read, whose access list keeps a user out", "chmod 644 new && setfacl -m"
		  " u:nobody:- new", "", "new", "s.log", "old", 1, "", "old", "9\n", 0622, true },
		{ "a member's link to root's secret: file-2 loses what file-1 lacks",
		  grp + "chmod 600 secret && mkdir priv && echo 1 >priv/old && chmod 644 priv/old && " + member
		  + "ln -s ../secret grp/f", "", "grp/f", "s.log", "priv/old", 1, "", "priv/old", root, 0600 },
	};
	int n = 0;
	for (const Row &row : rows) {
		SCOPED_TRACE(row.what);
		std::string c = Room(n++);
		if (row.acl && TORQUELIN_PORTABLE_TOOL)
			continue;
		Write(c + "/t", "0\n");
		chmod(Path(c + "/t").c_str(), 0666);
		Write(c + "/secret", root);
		chmod(Path(c + "/secret").c_str(), 0640);
		Write(c + "/old", "1\n");
		chmod(Path(c + "/old").c_str(), 0666);
		Write(c + "/new", "9\n");
		if (Sh("cd " + c + " && " + row.setup + " 2>/dev/null") != 0) {
			std::cout << "[ SKIPPED  ] " << row.what << ": " << Unready(row.setup) << "\n";
			continue;
		}
		Result r = As(row.runner, { "D=0.5", "L=1", row.f1, row.old, E, R, row.log }, c);
		EXPECT_FALSE(r.hung);
		EXPECT_EQ(r.err, row.err);
		EXPECT_EQ(r.code, row.code);
		EXPECT_EQ(Events(c + "/ev"), row.code == 1 ? "E" : "");
		EXPECT_EQ(Exists(c + "/" + row.file) ? Read(c + "/" + row.file) : Absent, row.content);
		EXPECT_EQ(row.mode < 0 ? -1 : Mode(Path(c + "/" + row.file)), row.mode);
		EXPECT_EQ(Leftovers(), std::vector<std::string>{});
	}
	// Names from the root need nothing of a current directory the runner
	// may not enter.
	std::string c = Room(n);
	Write(c + "/t", "0\n");
	MakeDir("shut");
	chmod(Path("shut").c_str(), 0700);
	Result r = As("nobody", { "v=1", "L=1", Path(c + "/t"), "", "", Path(c + "/s.log") }, "shut");
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.code, 1);
}

// A file the run writes stays what it is besides its data: replaced, it
// keeps its access list and the user's extended attributes; where a new
// file would change its owner or group, or the system will not let go of
// it (a mount point), it is written in place.  Every run still counts,
// and names as long as the system allows work.
TEST_F(Sharing, FilesKeepWhatTheyAre)
{
	NEED_USERS();
	const std::string lo(255, 'n'), ng(255, 'o');
	struct Row {
		std::string what;
		std::string setup;     // shell commands in the case directory, as root
		const char *first;     // who runs the first run: "nobody", a group
		const char *second;    // for nobody, or "" (root); and the second
		std::string log, old;  // the log and file-2
		std::string show;      // shell commands whose output must not change
		const char *mount;     // the mount point made, to be let go
	} rows[] = {
		{ "a group's log, written by another member",
		  "mkdir ops && chgrp 4242 ops && chmod 2775 ops && touch ops/s.log && "
		  "chgrp 4242 ops/s.log && chmod 664 ops/s.log", "4242", "4242", "ops/s.log", "old",
		  "stat -c '%u %g %i' ops/s.log", nullptr },
		{ "root's open log in root's sticky directory, written by another user",
		  "mkdir stk && chmod 1777 stk && touch stk/s.log && chmod 666 stk/s.log",
		  "nobody", "nobody", "stk/s.log", "old", "stat -c '%u %g %i' stk/s.log", nullptr },
		{ "another group, and an access list for another user", "touch s.log && chmod 600 s.log"
		  " && chgrp 4242 s.log && setfacl -m u:nobody:rw s.log", "", "nobody", "s.log", "old",
		  "getfacl -p s.log", nullptr },
		{ "an extended attribute of the user's",
		  "touch s.log && setfattr -n user.torquelin -v kept s.log", "", "", "s.log", "old",
		  "getfattr -d s.log", nullptr },
		{ "an attribute that cannot be carried over", "touch s.log && setfattr -n trusted.torquelin"
		  " -v kept s.log", "", "", "s.log", "old", "getfattr -d -m - s.log", nullptr },
		{ "a log that is a mount point", "touch real s.log && mount --bind real s.log",
		  "", "", "s.log", "old", "stat -c %i s.log", "s.log" },
		{ "a file-2 that is a mount point",
		  "printf '1\\n' >real && touch old && mount --bind real old", "", "", "s.log", "old",
		  "stat -c %i old", "old" },
		{ "a directory's default access list, which the log lacks", "touch s.log && chmod 660 s.log"
		  " && setfacl -d -m u:nobody:rw .", "", "", "s.log", "old", "getfacl -cp s.log", nullptr },
		{ "names of 255 bytes", "true", "", "", lo, ng, "true", nullptr },
	};
	int n = 0;
	for (const Row &row : rows) {
		SCOPED_TRACE(row.what);
		std::string c = Room(n++);
		if (Sh("cd " + c + " && " + row.setup + " 2>/dev/null") != 0) {
			std::cout << "[ SKIPPED  ] " << row.what << ": " << Unready(row.setup) << "\n";
			continue;
		}
		if (row.mount)
			mounts_.push_back(Path(c + "/" + row.mount));
		const std::string old = c + "/" + row.old, show = "cd " + c + " && " + row.show;
		if (!Exists(old))
			Write(old, "1\n");
		chmod(Path(old).c_str(), 0666);
		ASSERT_EQ(Sh(show + " >>shown"), 0);
		const std::vector<std::string> args = { "D=0.5", "L=1", "new", row.old, E, R, row.log };
		for (int run = 1; run <= 2; run++) {
			Write(c + "/new", run == 1 ? "9\n" : "1\n");
			Result r = As(run == 1 ? row.first : row.second, args, c);
			EXPECT_EQ(r.err, "");
			EXPECT_EQ(r.code, run);
			EXPECT_EQ(Read(old), run == 1 ? "9\n" : "1\n");
		}
		EXPECT_EQ(Events(c + "/ev"), "E");
		EXPECT_EQ(Read(c + "/" + row.log), Report(2, 1, "9.000000", "9"));
		ASSERT_EQ(Sh(show + " >>shown"), 0);
		std::string shown = Read(c + "/shown");
		EXPECT_EQ(shown.substr(0, shown.size() / 2), shown.substr(shown.size() / 2));
		unlink(Path(c + "/shown").c_str());
		EXPECT_EQ(Leftovers(), std::vector<std::string>{});
	}
}

// compare-file-2 is the tool's own: made from a read-only compare-file-1
// it can still be written by the next run, and one whose mode forbids
// writing is replaced all the same, as an ordinary user.
TEST_F(Sharing, ReadOnlyFilesAreCopiedRunAfterRun)
{
	NEED_USERS();
	MakeDir("c");
	chmod(Path("c").c_str(), 0777);
	Write("c/new", "9\n");
	chmod(Path("c/new").c_str(), 0444);
	const std::vector<std::string> args = { "D=0.5", "L=1", "new", "old", E, R, "s.log" };
	Result r = As("nobody", args, "c");
	EXPECT_EQ(r.err, OpenError("old") + "");
	EXPECT_EQ(r.code, 5);
	EXPECT_EQ(Mode(Path("c/old")) & 0200, 0200);
	ASSERT_EQ(chmod(Path("c/old").c_str(), 0444), 0);
	Write("c/new", "1\n");
	r = As("nobody", args, "c");
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.code, 1);
	EXPECT_EQ(Read("c/old"), "1\n");
	EXPECT_EQ(Mode(Path("c/old")), 0444);
	EXPECT_EQ(Stat("c/old").st_uid, 65534u);
}

// No temporary file outlives a run that a signal ends; the log is the old
// one or the new one, whole.  SIGKILL cannot be caught: it may leave a
// temporary, on Linux only a whole one (linked, not yet renamed over).
TEST_F(Sharing, NoTemporarySurvivesASignal)
{
	if (WindowsBuild())
		GTEST_SKIP() << "signals do not reach a Windows build";
	std::string big;
	for (int i = 0; big.size() < (24 << 20); i++)
		big += std::to_string(i) + "\n";
	Write("new", big);
	Write("old", "1\n");
	std::mt19937 rng(7);
	for (int sig : { SIGTERM, SIGKILL }) {
		for (int i = 0; i < 12; i++) {
			SCOPED_TRACE("signal " + std::to_string(sig) + " run " + std::to_string(i));
			pid_t pid = Spawn(ToolWords({ "D=0.5", "L=1", "X=2", "new", "old", "", "" }),
			    dir_, scratch_ + "/out", scratch_ + "/err");
			usleep(rng() % 30000);
			kill(pid, sig);
			Reap(pid, 20);
			for (const std::string &f : Leftovers()) {
				EXPECT_TRUE(sig == SIGKILL && (TORQUELIN_PORTABLE_TOOL || Read(f) == big ||
				    Read(f).find("Difference    = 0.500000\n") != std::string::npos)) << f;
				unlink(Path(f).c_str());
			}
			std::string log = Read("Plomt.log");
			EXPECT_TRUE(log.empty() || log.find("Difference    = 0.500000\n") != std::string::npos) << log;
		}
	}
	// All that dead runs left, the next run that writes beside it removes, more than it makes itself.
	ASSERT_EQ(Sh("touch -d '1 min ago' .torquelin-0000000000000001 .torquelin-000000000000000f .torquelin-00000000000000ff"), 0);
	Run({ "D=0.5", "L=1", "X=2", "new", "old", "", "" });
	EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// A reader that went away, or no standard streams at all, change nothing but where the messages go:
// the decision, the log, the command and the copy are as ever, and the log holds each message once.
// The standard streams by name, whose links the system resolves, serve as a compare file (as the
// README's recipes pipe a command's output in) and as the log.
TEST_F(Sharing, StandardStreams)
{
	if (WindowsBuild())
		GTEST_SKIP() << "needs POSIX descriptors";
	const std::vector<std::string> two = { "D=0.5", "L=1", "X=1", "new", "old", E, R };
	const std::vector<std::string> one = { "v=10", "D=0.5", "L=1", "/dev/stdin", E, R };
	const std::vector<std::string> shut = { "D=0.5", "L=1", "X=1", "new", "old", "echo >&2 && " + E, R };
	const std::string gone = WordCount(0, "") + Report(1, 0, "1.000000", "");
	const std::string read = Report(1, 0, "10.000000", "11");
	struct Row {
		const char *what, *script;  // the tool is "$@"
		std::vector<std::string> args;
		const char *log, *file;     // the log given, and the file that holds it
		std::string content;
	} rows[] = {
		{ "a pipe without a reader", "(sleep 0.3; \"$@\"; echo $? >code) 2>&1 | true",
		  two, "Plomt.log", "Plomt.log", gone },
		{ "all three closed, a command's given", "\"$@\" <&- >&- 2>&-; echo $? >code", shut, "Plomt.log", "Plomt.log",
		  gone },
		{ "a compare file from a pipe", "echo 11 | \"$@\"; echo $? >code", one, "s.log", "s.log", read },
		{ "a compare file redirected from a file", "\"$@\" <d; echo $? >code", one, "s.log", "s.log", read },
		{ "the log to a pipe", "echo 11 | \"$@\" | cat >out; echo $? >code", one, "/dev/stdout", "out", read },
	};
	Write("d", "11\n");
	for (const Row &row : rows) {
		SCOPED_TRACE(row.what);
		Sh("rm -f ev code out Plomt.log s.log");
		Write("new", "9\n\n");
		Write("old", "1\n1\n");
		std::vector<std::string> args = row.args;
		args.push_back(row.log);
		EXPECT_EQ(Exec(ToolWords(args, { "sh", "-c", row.script, "sh" })).err, "");
		EXPECT_EQ(Read("code"), row.file == std::string("out") ? "0\n" : "1\n");
		EXPECT_EQ(Events("ev"), "E");
		EXPECT_EQ(Read(row.file), row.content);
		EXPECT_EQ(Read("old"), row.args != one ? "9\n\n" : "1\n1\n");
		EXPECT_EQ(Leftovers(), std::vector<std::string>{});
	}
	// Descriptor 3 is no standard stream, though it holds what one held.
	EXPECT_EQ(Exec(ToolWords({ "v=10", "L=1", "/dev/fd/3", E, R, "s.log" },
	    { "sh", "-c", "echo 11 | \"$@\" 3<&0 <&-", "sh" })).code, 5);
}

// A command that cannot be started is reported; the exit code and the
// counter are as decided.
TEST_F(Sharing, CommandThatCannotStart)
{
	NEED_USERS();
	Write("d", "9\n");
	std::vector<std::string> w = Nobody();
	// A leak checker's own thread could not start at the end either.
	for (const char *s : { "env", "ASAN_OPTIONS=detect_leaks=0", "prlimit",
	    "--nproc=1:1", "--" })
		w.push_back(s);
	Result r = Exec(ToolWords({ "v=1", "D=0.5", "L=1", "d", E, R }, w));
	EXPECT_EQ(r.code, 1);
	EXPECT_EQ(r.err, "\nCommand >" + E + "< start error.\n\n");
	EXPECT_FALSE(Exists("ev"));
	EXPECT_EQ(Read("Plomt.log"), Report(1, 0, "1.000000", "9") +
	    "Owed          = alarm 1 -\n");
}
