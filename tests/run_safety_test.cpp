// What a run must never do: lose or repeat the alarm state when it is
// killed, run a file name as a command, break a user's links or modes,
// leave half a file, or report a failed write as success.
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "harness.h"

using Safety = ToolTest;


#define POSIX_ONLY() \
	do { if (WindowsBuild()) GTEST_SKIP() << "needs a POSIX build"; } while (0)

// A command killed with the tool finds this run's report in place, and the
// page it was sending owed: the next run sends it again (as an alarm still
// going on, never a second first alarm) and loses no return to normal.
TEST_F(Safety, KilledDuringACommand)
{
	POSIX_ONLY();
	Write("new", "9\n");
	Write("old", "1\n");
	// Each command kills the run the first time it is sent: its parent, or on Linux its keeper's.
	const std::string run = "p=$PPID; read a b c q r </proc/$p/stat; cmp -s /proc/$p/comm /proc/$q/comm && p=$q; kill -9 $p; }";
	const std::vector<std::string> args = { "D=0.5", "L=1", "new", "old",
		"echo E>>ev; test -f e || { touch e; " + run, "echo R>>ev; test -f r || { touch r; " + run };
	const struct Step {
		int code;
		const char *ran;
		std::string log, owed, old;
	} steps[] = {
		{ 128 + 9, "E", Report(1, 0, "1.000000", "1"), "alarm 1", "1\n" },
		{ 2, "EE", Report(2, 1, "1.000000", "1"), "", "9\n" },
		{ 128 + 9, "EER", Report(0, 2, "9.000000", "9"), "return 1", "9\n" },
		{ 0, "EERR", Report(0, 0, "9.000000", "9"), "", "9\n" },
		{ 0, "EERR", Report(0, 0, "9.000000", "9"), "", "9\n" },
	};
	int n = 0;
	for (const Step &s : steps) {
		SCOPED_TRACE("run " + std::to_string(++n));
		Result r = Run(args);
		EXPECT_EQ(r.code, s.code);
		EXPECT_EQ(Events("ev"), s.ran);
		std::string log = Read("Plomt.log");
		EXPECT_EQ(log.substr(0, s.log.size()), s.log);
		// The run that was killed named itself as the one sending it.
		EXPECT_EQ(log.size() > s.log.size(), !s.owed.empty()) << log;
		if (!s.owed.empty()) {
			EXPECT_EQ(log.substr(s.log.size(), 17 + s.owed.size()),
			    "Owed          = " + s.owed + " ");
		}
		// The copy comes after the command.
		EXPECT_EQ(Read("old"), s.old);
	}
	EXPECT_EQ(List(), (std::vector<std::string>{ "Plomt.log", "e", "ev", "new", "old", "r" }));
}

// A command sees the new log and the old compare-file-2.
TEST_F(Safety, CommandsRunBetweenLogAndCopy)
{
	const std::string cat = WindowsBuild() ? "type" : "cat";
	Write("new", "9\n");
	Write("old", "1\n");
	Write("Plomt.log", "0\n0\n");
	// The log names the page in flight, owed until it has gone.
	auto sent = [this](const std::string &report, const std::string &owed,
	    const std::string &old) {
		std::string seen = Text("seen");
		EXPECT_EQ(seen.substr(0, report.size() + owed.size()), report + owed) << seen;
		EXPECT_EQ(seen.substr(seen.size() - old.size()), old) << seen;
		EXPECT_EQ(seen.find(" -\n"), std::string::npos) << seen;
	};
	Result r = Run({ "D=0.5", "L=1", "new", "old", cat + " Plomt.log old>seen", R });
	EXPECT_EQ(r.code, 1);
	sent(Report(1, 0, "1.000000", "1"), "Owed          = alarm 1 ", "\n1\n");
	EXPECT_EQ(Read("old"), "9\n");

	Write("new", "9.2\n");
	r = Run({ "D=0.5", "L=1", "new", "old", E, cat + " Plomt.log old>seen" });
	EXPECT_EQ(r.code, 255);
	sent(Report(0, 1, "9.000000", "9"), "Owed          = return 1 ", "\n9\n");
	EXPECT_EQ(Read("old"), "9.2\n");
}

// compare-file-2 is data, never a program: one that starts as a script or
// an executable does, or that the system would run and compare-file-1 not
// (V= forgotten makes the alarm command compare-file-2), is never written.
TEST_F(Safety, File2IsNeverAProgram)
{
	const std::vector<std::string> args = { "D=90", "L=1", "new", "page", "", "" };
	const std::string why = "page: a program; without V= the argument after the compare"
	    " file is the previous run's data";
	struct Row {
		const char *what;
		std::string page;
		int mode, code;
		bool kept;
	} rows[] = {
		{ "a script", "#!/bin/sh\n5\n", 0644, 5, true },
		{ "an executable", "\177ELF\n5\n", 0644, 5, true },
		{ "a Windows executable", "MZ\n5\n", 0644, 5, true },
		{ "a file the system would run", "5\n", 0755, 5, true },
		{ "data", "5\n", 0644, 0, false },
	};
	for (const Row &row : rows) {
		SCOPED_TRACE(row.what);
		Write("new", "5\n");
		Write("page", row.page);
		if (!WindowsBuild())
			chmod(Path("page").c_str(), row.mode);
		if (row.mode == 0755 && WindowsBuild())
			continue;
		Result r = Run(args);
		EXPECT_EQ(r.code, row.code);
		EXPECT_EQ(Read("page"), row.kept ? row.page : "5\n");
		if (row.kept) {
			EXPECT_NE(r.err.find(CopyError("page", why)), std::string::npos) << r.err;
		}
	}
	// A new compare-file-2 is data: no execute bit, whatever file-1 has; on
	// Windows one named as the scripts cmd runs is not made.
	chmod(Path("new").c_str(), 0755);
	Run({ "D=90", "L=1", "new", "page.vbs", "", "" });
	EXPECT_EQ(Exists("page.vbs"), !WindowsBuild());
	if (!WindowsBuild()) {
		EXPECT_EQ(Mode(Path("page.vbs")) & 0111, 0);
	}
}

// File names go to no command interpreter: blanks and shell characters
// are just characters, and nothing named in them runs.
TEST_F(Safety, NamesAreNotCommands)
{
	const std::vector<std::string> pairs[] = {
		{ "a;touch pwned", "b c" },
		{ "$(touch `pwned`)", "$touch pwned" },
		{ "x&touch pwned", "y'&&touch pwned'" },
		{ "-rf", "-" },
		{ "%PATH%", " leading blank" },
	};
	for (const auto &p : pairs) {
		const std::string &f1 = p[0], &f2 = p[1];
		const std::vector<std::string> args = { "D=0.5", "L=1", f1, f2, E, R };
		Check({ f1 + " / " + f2 + ": the second made", { { f1, "9\n" } }, args,
		    5, OpenError(f2), { { f2, "9\n" } }, "" });
		Check({ f1 + " / " + f2 + ": an alarm", { { f1, "1\n" }, { f2, "9\n" } }, args, 1,
		    "", { { f2, "1\n" }, { "Plomt.log", Report(1, 0, "9.000000", "9") } }, "E" });
	}
}

// The copy is byte for byte, whatever the size and the bytes.
TEST_F(Safety, CopyIsExact)
{
	std::string bytes = "5\n";
	for (int c = 0; c < 256; c++)
		bytes += (char)c;
	bytes += "\r\n\r\r\n";
	std::string big = "5\n";
	for (unsigned i = 0; big.size() < (3 << 20); i++)
		big += std::to_string(i * 7919) + (i % 13 ? " " : "\r\n");
	struct Row {
		const char *what;
		std::string from, to;
		int code;
		std::string err;
	} rows[] = {
		{ "every byte value and stray carriage returns", bytes, "5\n", 0, "" },
		{ "three megabytes", big, "5\n", 0, "" },
		{ "an empty file: no line 1, but copied", "", "0\n", 5, "\nCompare file >new< has no line 1.\n\n" },
	};
	for (const Row &row : rows)
		Check({ row.what, { { "new", row.from }, { "old", row.to } },
		    { "D=0.5", "L=1", "new", "old", E, R }, row.code, row.err,
		    { { "old", row.from }, { "Plomt.log", Any } }, "" });

	// Binary data as compare files: no alarm, a whole log, and the copy
	// gives back every byte, those a text-mode reader stops at or folds too.
	std::string data;
	unsigned long x = 12345;
	for (int i = 0; i < 300000; i++) {
		x = x * 1103515245 + 12345;
		data += (char)(x >> 16);
	}
	data.replace(100, 6, std::string("\0\x1a\r\xff\n\r", 6));
	const std::vector<std::string> bin = { "D=0.5", "L=1", "X=1000", "new", "old", E, R };
	const Case cases[] = {
		{ "one file as both", { { "d", "5\n" } }, { "D=0.5", "L=1", "d", "d", E, R }, 0, "",
		  { { "d", "5\n" }, { "Plomt.log", Report(0, 0, "5.000000", "5") } }, "" },
		{ "binary, compare-file-2 missing", { { "new", data } }, bin, 5, OpenError("old"), { { "old", data } }, "" },
	};
	for (const Case &c : cases)
		Check(c);

	// Identical numbers never raise an alarm.  Which lines have too few
	// words, and whether a word of compare-file-2 is empty, depends on how
	// the platform reads a binary file: the messages are not pinned here.
	MakeDir("self");
	Write("self/new", data);
	Write("self/old", data);
	Result r = Run(bin, Input::Closed, "self");
	EXPECT_FALSE(r.hung);
	EXPECT_TRUE(r.code == 0 || r.code == 5) << r.code;
	EXPECT_EQ(r.out, "");
	std::string log = Text("self/Plomt.log");
	EXPECT_NE(log.find("0\n0\nCompare value = "), std::string::npos) << log;
	EXPECT_NE(log.find("Difference    = 0.500000\n"), std::string::npos) << log;
	EXPECT_TRUE(Read("self/old") == data);
	EXPECT_EQ(List("self"), (std::vector<std::string>{ "Plomt.log", "new", "old" }));

	// Holes stay holes: a sparse file-1 fills no disk.
	if (WindowsBuild())
		return;
	MakeDir("sparse");
	Write("sparse/new", "5\n");
	ASSERT_EQ(truncate(Path("sparse/new").c_str(), 64 << 20), 0);
	r = Run({ "D=0.5", "L=1", "new", "old", "", "" }, Input::Closed, "sparse");
	EXPECT_EQ(r.err, OpenError("old"));
	struct stat st = {};
	EXPECT_EQ(stat(Path("sparse/old").c_str(), &st), 0);
	EXPECT_EQ(st.st_size, 64 << 20);
	EXPECT_LT(st.st_blocks, 1024);
	// A hole is counted, never read: a terabyte of it before the key's line.
	ASSERT_EQ(Sh("cd sparse && truncate -s 1T new && printf '\\n7\\n' >>new"), 0);
	EXPECT_EQ(Run({ "--key=7", "v=7", "new", "", "" }, Input::Closed, "sparse").code, 0);
}

// A log or compare-file-2 that is a symbolic link stays one; its target is
// replaced and keeps its mode.
TEST_F(Safety, LinksAndModesSurvive)
{
	POSIX_ONLY();
	struct Row {
		const char *what;
		std::string logLink, oldLink;  // what the links hold ("" for no link)
		std::string logFile, oldFile;  // where the content is
	} rows[] = {
		{ "relative links", "real/log.txt", "real/old.txt", "real/log.txt", "real/old.txt" },
		{ "absolute links", "@/real/log.txt", "@/real/old.txt", "real/log.txt", "real/old.txt" },
		{ "links into a directory with links", "lnk/log.txt", "lnk/old.txt", "real/log.txt", "real/old.txt" },
		{ "plain files", "", "", "Plomt.log", "old" },
	};
	int n = 0;
	for (const Row &row : rows) {
		std::string d = "r" + std::to_string(n++), base = Path(d);
		SCOPED_TRACE(row.what);
		MakeDir(d);
		MakeDir(d + "/real");
		ASSERT_EQ(symlink("real", (base + "/lnk").c_str()), 0);
		Write(d + "/new", "9\n");
		Write(d + "/" + row.logFile, "3\n2\n");
		Write(d + "/" + row.oldFile, "1\n");
		ASSERT_EQ(chmod(Path(d + "/" + row.logFile).c_str(), 0640), 0);
		ASSERT_EQ(chmod(Path(d + "/" + row.oldFile).c_str(), 0604), 0);
		std::string logText = row.logLink, oldText = row.oldLink;
		if (logText[0] == '@')
			logText = base + logText.substr(1);
		if (oldText[0] == '@')
			oldText = base + oldText.substr(1);
		if (!logText.empty()) {
			ASSERT_EQ(symlink(logText.c_str(), (base + "/Plomt.log").c_str()), 0);
		}
		if (!oldText.empty()) {
			ASSERT_EQ(symlink(oldText.c_str(), (base + "/old").c_str()), 0);
		}

		Result r = Run({ "D=0.5", "L=1", "new", "old", E, R }, Input::Closed, d);
		EXPECT_EQ(r.code, 2);
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(LinkText(base + "/Plomt.log"), logText);
		EXPECT_EQ(LinkText(base + "/old"), oldText);
		EXPECT_EQ(Read(d + "/" + row.logFile), Report(4, 3, "1.000000", "1"));
		EXPECT_EQ(Read(d + "/" + row.oldFile), "9\n");
		EXPECT_EQ(Mode(Path(d + "/" + row.logFile)), 0640);
		EXPECT_EQ(Mode(Path(d + "/" + row.oldFile)), 0604);
		// The log others may read has its lock file beside it.
		EXPECT_EQ(List(d + "/real").size(), logText.empty() ? 0u : WindowsBuild() ? 2u : 3u);
	}
}

// New files get the mode the user's umask gives, not a temporary file's: a
// new log is the runner's alone, a new compare-file-2 has compare-file-1's
// bits and write for its owner.
TEST_F(Safety, NewFilesFollowTheUmask)
{
	POSIX_ONLY();
	mode_t mask = umask(0);
	umask(mask);
	const int mode = 0666 & ~mask;
	const std::vector<std::string> args = { "D=0.5", "L=1", "new", "old", E, R };
	const Case cases[] = {
		{ "a new compare-file-2", { { "new", "9\n" } }, args, 5, OpenError("old"),
		  { { "old", "9\n", mode }, { "Plomt.log", Absent } }, "" },
		{ "a new compare-file-2 is no more readable than compare-file-1",
		  { { "new", "9\n", 0600 } }, args, 5, OpenError("old"),
		  { { "old", "9\n", (int)(0600 & ~mask) }, { "Plomt.log", Absent } }, "" },
		{ "a new log is its owner's alone", { { "new", "9\n" }, { "old", "9\n" } }, args, 0, "",
		  { { "old", "9\n" }, { "Plomt.log", Report(0, 0, "9.000000", "9"), 0600 } }, "" },
	};
	for (const Case &c : cases)
		Check(c);
}

// A link whose target does not exist yet gets the target made, in the
// directory that holds the link; a link that loops, or whose target's
// directory is missing, is a log that cannot be opened.
TEST_F(Safety, DanglingAndLoopingLinks)
{
	POSIX_ONLY();
	const std::vector<std::string> two = { "D=0.5", "L=1", "new", "old", E, R };
	auto with = [&two](const std::string &log) {
		std::vector<std::string> a = two;
		a.push_back(log);
		return a;
	};
	const Case cases[] = {
		{ "a target that does not exist yet",
		  { { "new", "9\n" }, { "old", "1\n" }, { "real", Dir }, { "Plomt.log", Link("real/made.log") } },
		  two, 1, "", { { "Plomt.log", Link("real/made.log") }, { "old", "9\n" },
		    { "real/made.log", Report(1, 0, "1.000000", "1") } }, "E" },
		{ "a relative link is read from its directory", { { "new", "9\n" },
		  { "old", "1\n" }, { "sub", Dir }, { "sub/real.log", "1\n0\n" },
		  { "sub/link.log", Link("real.log") } }, with("sub/link.log"), 2, "",
		  { { "sub/link.log", Link("real.log") }, { "old", "9\n" },
		  { "sub/real.log", Report(2, 1, "1.000000", "1") }, { "real.log", Absent } }, "" },
		{ "a link that loops", { { "new", "9\n" }, { "old", "1\n" }, { "loop", Link("loop") } },
		  with("loop"), 5, LogOpenError("loop: more than 40 links"),
		  { { "loop", Link("loop") }, { "old", "9\n" } }, "" },
		{ "a link into a missing directory",
		  { { "new", "9\n" }, { "old", "1\n" }, { "link.log", Link("gone/s.log") } },
		  with("link.log"), 5, LogOpenError("gone: " + NoSuch),
		  { { "link.log", Link("gone/s.log") }, { "old", "9\n" }, { "gone", Absent } }, "" },
	};
	for (const Case &c : cases)
		Check(c);
}

// A pipe as the log is written where it is while someone reads it, and
// refused, never waited on, while nobody does.
TEST_F(Safety, PipeAsLog)
{
	POSIX_ONLY();
	const std::vector<std::string> args = { "v=10", "D=0.5", "L=1", "d", E, R };
	Write("d", "11\n");
	ASSERT_EQ(mkfifo(Path("Plomt.log").c_str(), 0644), 0);
	Result r = Run(args, Input::Closed, "", 10);
	EXPECT_FALSE(r.hung);
	EXPECT_EQ(r.code, 5);
	EXPECT_EQ(r.err, LogOpenError("Plomt.log: a FIFO nobody reads"));
	EXPECT_EQ(Events("ev"), "");

	int fd = open(Path("Plomt.log").c_str(), O_RDONLY | O_NONBLOCK);
	ASSERT_GE(fd, 0);
	r = Run(args, Input::Closed, "", 10);
	char buf[512];
	ssize_t n = read(fd, buf, sizeof buf);
	close(fd);
	EXPECT_FALSE(r.hung);
	EXPECT_EQ(r.code, 1);
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(std::string(buf, n > 0 ? n : 0), Report(1, 0, "10.000000", "11"));
	EXPECT_EQ(Events("ev"), "E");

	// A reader that takes nothing more holds a run 10 s, never for ever,
	// and never with the signals that end it held.
	fd = open(Path("Plomt.log").c_str(), O_RDONLY | O_NONBLOCK);
	ASSERT_GE(fd, 0);
	ASSERT_GT(fcntl(fd, F_SETPIPE_SZ, 4096), 0);
	std::string lines;
	for (int i = 0; i < 400; i++)
		lines += "1\n";
	Write("many", lines);
	Write("more", lines);
	r = Run({ "L=1", "W=2", "X=400", "many", "more", E, R }, Input::Closed, "", 30);
	close(fd);
	EXPECT_FALSE(r.hung);
	EXPECT_EQ(r.code, 5);
	EXPECT_NE(r.err.find(LogWriteError("Plomt.log: Resource temporarily unavailable")),
	    std::string::npos) << r.err;
}

// A small filesystem, filled up, below the test directory.
class FullDisk : public ToolTest {
protected:
	void
	SetUp() override
	{
		std::string why;

		ToolTest::SetUp();
		if (!Mount("disk", 256 << 10, &why))
			GTEST_SKIP() << why;
	}

	// Writes until the filesystem has no block left.
	void
	Fill()
	{
		static const char block[4096] = { 0 };
		int fd = open(Path("disk/fill").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		ASSERT_GE(fd, 0);
		while (write(fd, block, sizeof block) > 0)
			;
		close(fd);
		fd = open(Path("disk/probe").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		ASSERT_GE(fd, 0);
		ASSERT_LT(write(fd, "x", 1), 1) << "the filesystem is not full";
		close(fd);
		unlink(Path("disk/probe").c_str());
	}
};

// On a full disk a log or file-2 that cannot be replaced is written in
// the room it has, reserved first; what does not fit is reported, and the
// old file stays whole.  An exit code of 0 then becomes 5, the alarm codes
// stand.  A return to normal is said, and its command run, once.
TEST_F(FullDisk, FilesKeepTheirRoom)
{
	const std::string old = "5\nthe last run's data\n";
	Write("disk/log", Report(3, 2, "5.000000", "5"));
	Write("disk/old", old);
	// A log with a second name is written in place, in room reserved
	// first: hundreds of messages that do not fit leave it whole.
	ASSERT_EQ(mkdir(Path("disk/priv").c_str(), 0755), 0);
	Write("disk/priv/log", "3\n2\n");
	ASSERT_EQ(link(Path("disk/priv/log").c_str(), Path("disk/priv/lnk").c_str()), 0);
	ASSERT_NO_FATAL_FAILURE(Fill());
	std::string lines, many, big = "5\n" + std::string(5000, 'x');
	for (int i = 0; i < 400; i++) {
		lines += "1\n";
		many += WordCount(1, "1");
	}
	const std::string full = "No space left on device";
	auto one = [](const std::string &log) {
		return std::vector<std::string>{ "v=5", "D=0.5", "L=1", "d", E, R, log };
	};
	const std::vector<std::string> two = { "D=0.5", "L=1", "new", "../disk/old", E, R };
	struct Row {
		Case c;
		std::string log, old;  // disk/log and disk/old after
	} rows[] = {
		{ { "an alarm goes on in the log's own room", { { "d", "9\n" } }, one("../disk/log"),
		  2, "", {}, "" }, Report(4, 3, "5.000000", "9"), old },
		{ { "the return to normal", { { "d", "5\n" } }, one("../disk/log"), 255, "", {}, "R" },
		  Report(0, 4, "5.000000", "5"), old },
		{ { "and no second one", { { "d", "5\n" } }, one("../disk/log"), 0, "", {}, "" },
		  Report(0, 0, "5.000000", "5"), old },
		{ { "a file-2 copied in its own room", { { "new", "5\n" } }, two, 0, "",
		  { { "Plomt.log", Any } }, "" }, Report(0, 0, "5.000000", "5"), "5\n" },
		{ { "a copy that needs more room", { { "new", big }, { "Plomt.log", "0\n0\n" } }, two,
		  5, CopyError("../disk/old", "../disk/old: " + full), { { "Plomt.log", Any } }, "" },
		  Report(0, 0, "5.000000", "5"), "5\n" },
		{ { "compare-file-2 missing", { { "new", "5\n" } },
		  { "D=0.5", "L=1", "new", "../disk/none", E, R }, 5,
		  OpenError("../disk/none") + CopyError("../disk/none", "../disk/none: " + Said(full)),
		  {}, "" }, Report(0, 0, "5.000000", "5"), "5\n" },
		{ { "a new log has no room", { { "d", "9\n" } }, one("../disk/new.log"), 1,
		  LogWriteError("../disk/new.log: " + full), {}, "E" },
		  Report(0, 0, "5.000000", "5"), "5\n" },
	};
	for (const Row &row : rows) {
		Check(row.c);
		SCOPED_TRACE(row.c.what);
		EXPECT_EQ(Text("disk/log"), row.log);
		EXPECT_EQ(Read("disk/old"), row.old);
		EXPECT_EQ(List("disk"), (WindowsBuild() ? std::vector<std::string>{ "fill", "log", "old",
		    "priv" } : std::vector<std::string>{ "fill", "log", "log.lock", "old", "priv" }));
	}
	// Wine cannot reserve room (FileAllocationInfo): a Windows build there
	// writes such a log without the promise.
	if (!WindowsBuild())
		Check({ "hundreds of messages that do not fit", { { "new", lines }, { "old", lines } },
		    { "D=0.5", "L=1", "W=2", "X=399", "new", "old", E, R, "../disk/priv/log" },
		    5, many + LogWriteError("../disk/priv/log: " + full), { { "old", lines } }, "" });
	EXPECT_EQ(Read("disk/priv/log"), "3\n2\n");
	EXPECT_EQ(Read("disk/priv/lnk"), "3\n2\n");
}

// A read-only file system stops root as well: the log on one cannot be
// replaced, whatever the permission bits say.
class ReadOnlyDisk : public FullDisk {};

TEST_F(ReadOnlyDisk, LogIsKept)
{
	const std::string log = Report(3, 2, "9.000000", "9");
	Write("disk/s.log", log);
	ASSERT_EQ(Sh("mount -o remount,ro disk 2>/dev/null"), 0);
	Check({ "log on a read-only file system", { { "in", "9\n" } },
	    { "v=7", "D=0.5", "L=1", "in", E, R, "../disk/s.log" },
	    5, LogOpenError("../disk/s.log: " + Said("Read-only file system")),
	    { { "../disk/s.log", log } }, "" });
	EXPECT_EQ(List("disk"), std::vector<std::string>{ "s.log" });
}

// A file with a second name (a hard link) is written where it is, so that
// both names still show one file: the log and compare-file-2 alike, each
// cut to its new, shorter length, and where file-1 has a hole file-2 has
// zeros; the command then still has its input.
TEST_F(Safety, HardLinkedFilesAreWrittenInPlace)
{
	Write("Plomt.log", "3\r\n2\r\n" + std::string(300, 'x') + "\r\n");
	Write("old.txt", "a 5 and a longer line than the new one\n" + std::string(100000, 'y'));
	Write("new.txt", "a 11\n");
	ASSERT_EQ(truncate(Path("new.txt").c_str(), 65536), 0);
	if (link(Path("Plomt.log").c_str(), Path("log.lnk").c_str()) != 0 ||
	    link(Path("old.txt").c_str(), Path("old.lnk").c_str()) != 0)
		GTEST_SKIP() << "no hard links in the test directory";
	Result r = Run({ "D=0.5", "L=1", "W=2", "new.txt", "old.txt", WindowsBuild() ? "" : "cat", "-1" });
	EXPECT_EQ(r.code, 2);
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(Text("log.lnk"), Report(4, 3, "5.000000", "5"));
	// The new bytes reached the other names: both were written in place.
	EXPECT_TRUE(Read("old.lnk") == Read("new.txt"));
}

// One system call made to fail at a time (strace's fault injection): each
// fallback still writes whole files, or leaves the old one whole and says
// why.  The log holds counter 1, the run continues the alarm.
TEST_F(Safety, EachCallThatFails)
{
	if (WindowsBuild() || !ToolRunner().empty() || Sh("strace -o /dev/null true 2>/dev/null") != 0)
		GTEST_SKIP() << (WindowsBuild() ? "needs a native build" : Unready("strace "));
	const std::string was = "1\n0\n", now = Report(2, 1, "1.000000", "9");
	const std::string big = "9\n" + std::string(300000, 'x');
	struct Row {
		const char *what, *inject;
		std::string setup;      // shell commands after x.log is made
		const char *f1, *f2;    // compare files: f2 "" for one-value mode
		int code;
		std::string err;
		const char *file;
		std::string content;
		bool same;              // file is still the file it was
	} rows[] = {
		{ "no kernel copy: read and written", "copy_file_range:error=EXDEV", "true", "big", "old", 2, "", "old", big, false },
		{ "a kernel copy that stops short: the rest read", "copy_file_range:retval=0", "true", "big", "old", 2, "", "old",
		  big, false },
		{ "no holes shown: the whole file", "lseek:error=EINVAL", "true", "big", "old", 2, "", "old", big, false },
		{ "no unnamed file, no rename without replacing: a second name", "openat:error=EOPNOTSUPP:"
		  "when=1 -e inject=renameat2:error=EINVAL -P . -P none", "true", "big", "none", 5,
		  OpenError("none"), "none", big, false },
		{ "no unnamed file: a named one, renamed to the free name", "openat:error=EOPNOTSUPP:when=1 -P . -P none",
		  "true", "big", "none", 5, OpenError("none"), "none", big, false },
		{ "a new file-2 that cannot be put in place", "renameat2,linkat:error=EIO", "true", "big",
		  "none", 5, OpenError("none") + CopyError("none", "none: Input/output error"), "none", "", true },
		{ "a copy written in place that fails is put back", "pwrite64:error=EIO:when=2 -P old", "ln old y",
		  "big", "old", 2, CopyError("old", "old: Input/output error"), "old", "1\n", true },
		{ "a signal while a copy is written in place waits for its end", "pwrite64:signal=SIGTERM:when=1 -P old",
		  "printf '1\\n1\\n1\\n' >old && ln old y", "new", "old", 143, "", "old", "9\n", true },
		{ "a file-1 that cannot be read for the copy leaves file-2", "copy_file_range:error=EXDEV -e inject=pread64:error=EIO"
		  " -P big", "true", "big", "old", 2, CopyError("old", "big: Input/output error"), "old", "1\n", true },
		{ "an empty file-1 copied in place", "", ": >e && ln old y", "e", "old", 5,
		  "\nCompare file >e< has no line 1.\n\n", "old", "", true },
		{ "no locks", "fcntl,flock:error=ENOLCK -P x.log.lock", "chmod 644 x.log && : >x.log.lock && chmod 200 x.log.lock",
		  "new", "", 2, "", "x.log", now, false },
		{ "no link by the handle: an unnamed file is named through /proc", "linkat:error=ENOENT:"
		  "when=1", "true", "new", "", 2, "", "x.log", now, false },
		{ "a link by the handle that fails: in place", "linkat:error=EIO:when=1", "true", "new",
		  "", 2, "", "x.log", now, true },
		{ "a default list not taken off: in place", "fremovexattr:error=EIO",
		  "setfacl -d -m u:nobody:r .", "new", "", 2, "", "x.log", now, true },
		{ "no fault: an empty attribute of the user's is carried over", "", "setfattr -n user.k "
		  "x.log", "new", "", 2, "", "x.log", now, false },
		{ "no random bytes from the kernel", "getrandom:error=ENOSYS", "true", "new", "", 2, "", "x.log", now, false },
		{ "a log that cannot be read is no empty one, and file-2 waits for a run to judge it", "read,readv:error=EIO:"
		  "when=1 -P x.log", "true", "new", "old", 5, "\nLog file read error.\n\ntorquelin: x.log: Input/output error\n",
		  "old", "1\n", true },
		{ "so does a compare file's read error", "read,readv:error=EIO -P old", "true", "new", "old", 5,
		  "\nCompare file >old< read error.\n\ntorquelin: old: Input/output error\n", "old", "1\n", true },
		{ "nor one whose old bytes cannot be read", "read,readv:error=EIO:when=3 -P x.log", "ln x.log y",
		  "new", "", 2, LogWriteError("x.log: not written: its old bytes could not be read"), "x.log", was, true },
		{ "a failing disk leaves the old log", "fsync:error=EIO", "true", "new", "", 2,
		  LogWriteError("x.log: Input/output error"), "x.log", was, true },
		{ "so does a file-size limit, and its signal", "pwrite64:error=EFBIG:signal=SIGXFSZ:when=1",
		  "true", "new", "", 2, LogWriteError("x.log: File too large"), "x.log", was, true },
		{ "another owner that cannot be given: in place", "fchown:error=EPERM",
		  "chown 4242 x.log", "new", "", 2, "", "x.log", now, true },
		{ "attributes that cannot be given: in place", "fsetxattr:error=EOPNOTSUPP",
		  "setfattr -n user.k -v v x.log", "new", "", 2, "", "x.log", now, true },
		{ "nor read: in place", "fgetxattr:error=EIO", "setfattr -n user.k -v v x.log", "new", "",
		  2, "", "x.log", now, true },
		{ "a full disk meets the new file: in place", "pwrite64:error=ENOSPC:when=1",
		  "true", "new", "", 2, "", "x.log", now, true },
		{ "and then the log written in place: cut back to its old bytes", "pwrite64:error=ENOSPC",
		  "true", "new", "", 2, LogWriteError("x.log: No space left on device"), "x.log", was, true },
		{ "killed before it is cut: no old line left", "ftruncate:signal=SIGKILL:when=1", "printf 'Error = %0300d\\n' 0"
		  " >>x.log && ln x.log y", "new", "", 137, "", "x.log", now + std::string(313 - now.size(), '\n'), true },
		{ "one that takes nothing fails, never tried for ever", "pwrite64:retval=0", "true", "new", "", 2,
		  LogWriteError("x.log: Input/output error"), "x.log", was, true },
		{ "a write taken in part goes on where it stopped", "pwrite64:retval=1:when=1",
		  "printf '10\\n9\\n' >x.log && ln x.log y", "new", "", 2, "", "x.log", Report(11, 10, "1.000000", "9"), true },
		{ "no room can be promised: written all the same", "fallocate:error=EINVAL",
		  "ln x.log y", "new", "", 2, "", "x.log", now, true },
		{ "none there to be had", "fallocate:error=ENOSPC", "ln x.log y", "new", "", 2,
		  LogWriteError("x.log: No space left on device"), "x.log", was, true },
		{ "a link that cannot be read", "readlinkat:error=EIO",
		  "mv x.log real && ln -s real x.log", "new", "", 5,
		  LogOpenError("x.log: Input/output error"), "real", was, true },
	};
	int n = 0;
	for (const Row &row : rows) {
		SCOPED_TRACE(row.what);
		std::string c = "c" + std::to_string(n++);
		MakeDir(c);
		Write(c + "/new", "9\n");
		Write(c + "/big", big);
		Write(c + "/old", "1\n");
		Write(c + "/x.log", was);
		if (Sh("cd " + c + " && " + row.setup + " 2>/dev/null") != 0) {
			std::cout << "[ SKIPPED  ] " << row.what << ": " << Unready(row.setup) << "\n";
			continue;
		}
		struct stat before = {}, after = {};
		stat(Path(c + "/" + row.file).c_str(), &before);
		// LeakSanitizer cannot run under ptrace: a sanitized build
		// leaves leaks to the rows that run without strace.
		const char *asan = getenv("ASAN_OPTIONS");
		std::vector<std::string> w = { "env", std::string("ASAN_OPTIONS=") +
		    (asan ? asan : "") + ":detect_leaks=0", "strace", "-f", "-qq", "-o", "/dev/null" };
		// The faults, and the paths (-P) that alone suffer them.
		std::istringstream opts(*row.inject ? std::string("-e inject=") + row.inject : "");
		for (std::string o; opts >> o;)
			w.push_back(o);
		w.insert(w.end(), { ToolBinary(), "D=0.5", "L=1", row.f1, *row.f2 ? row.f2 : "v=1", "", "",
		    "x.log" });
		Result r = Exec(w, Input::Closed, c);
		// strace says where a path given it leads.
		if (r.err.compare(0, 8, "strace: ") == 0)
			r.err.erase(0, r.err.find('\n') + 1);
		EXPECT_EQ(r.code, row.code);
		size_t musl = r.err.find(": I/O error");   // musl's words for EIO
		if (musl != std::string::npos)
			r.err.replace(musl, 11, ": Input/output error");
		EXPECT_EQ(r.err, row.err);
		EXPECT_EQ(Read(c + "/" + row.file), row.content);
		stat(Path(c + "/" + row.file).c_str(), &after);
		// A portable build, blind to extended attributes, writes an
		// existing log in place.
		EXPECT_EQ(after.st_ino == before.st_ino, row.same ||
		    (TORQUELIN_PORTABLE_TOOL && strcmp(row.file, "x.log") == 0));
		EXPECT_EQ(Leftovers(), std::vector<std::string>{});
	}
}
