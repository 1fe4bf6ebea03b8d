// The tool as scripts see it: exit codes, output bytes, the status log and
// the files left behind.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <regex>
#include <set>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "harness.h"

static const char Usage[] =
    "\n"
    "\tUse:Torquelin [i|I] v|V=value d|D=XX l|L=Line-No.\n"
    "                  w|W=Word-No compare-file Err-Proc\n"
    "                  Ret-Proc [Log-file].\n"
    "        for one value compare.\n"
    "\n"
    "\tUse:Torquelin [i|I] d|D=XX l|L=Line-No. w|W=Word-No\n"
    "                  x|X=YY compare-file-1 compare-file-2\n"
    "                   Err-Proc Ret-Proc [Log-file].\n"
    "        for two files compare.\n"
    "\n"
    "        i|I         Set inverse alarm condition. Means same\n"
    "                    value will submit Err-Proc.\n"
    "        v|V value   Compare value, in case of\n"
    "                    compare value compare value is(are)\n"
    "                    bigger than the defined margin\n"
    "\t\t\t\t\tXX, Err-Proc will be submitted.\n"
    "\t\td|D XX      margin of value difference.\n"
    "\t\tl|L LIne-No. Define where the compare value\n"
    "\t\tw|W Word-No comes from Word-No of Line-No\n"
    "\t\t            of compare file.\n"
    "                    (start to compare for two files mode\n"
    "                    and loop YY times.)\n"
    "        x|X YY      define the do loop counter for\n"
    "                    two files compare.\n"
    "        Log-file    Log file for keep last status.\n"
    "                    default name is Plomt.log\n"
    "        Return Value:  0 Normal\n"
    "                      -1 Return to Normal\n"
    "                       1 First Alarm\n"
    "                       2 Continue Alarm\n"
    "                       5 Error return\n"
    "\n"
    "\n"
    ">";

using CommandLine = ToolTest;

// Every command line that runs no check: what it prints, its exit code, and
// no file made or changed (the word finder reads the file "f" laid out).
TEST_F(CommandLine, LinesThatRunNoCheckTouchNothing)
{
	const std::string x255(255, 'x'), rest = " 9" + std::string(43, ' ');
	std::string twenty = "W=10  >10<  reads 10\n", numbers = "1";
	for (int i = 11; i <= 20; i++)
		twenty += "W=" + std::to_string(i) + "  >" + std::to_string(i) + "<  reads " +
		    std::to_string(i) + "\n";
	for (int i = 2; i <= 21; i++)
		numbers += " " + std::to_string(i);
	// --help: every option and two examples, within 60 lines.
	const std::string help = Run({ "--help" }).out;
	for (const char *o : { "V=", "D=", "L=", "W=", "X=", "[i]", "Log-file]", "--timeout=",
	    "--after=", "--repeat=", "--retry", "--dry-run", "--no-syslog", "--key=", "--per-second",
	    "--plugin[=warning]", "--label=", "--words", "--status [--json|--prom]", "--version",
	    "Examples:\n  df -P", "\n  torquelin --plugin" })
		EXPECT_NE(help.find(o), std::string::npos) << o;
	EXPECT_LE(std::count(help.begin(), help.end(), '\n'), 60);
	struct Row {
		std::vector<std::string> args;
		int code;
		std::string out, err;
		std::string file;  // "f", when not empty
	} rows[] = {
		{ {}, 5, Usage, "", "" },
		{ { "--help" }, 0, help, "", "" },
		{ { "--version" }, 0, "torquelin " TORQUELIN_VERSION "\n", "", "" },
		{ { "-h" }, 0, help, "", "" },
		{ { "-V" }, 0, "torquelin " TORQUELIN_VERSION "\n", "", "" },
		// Ahead of a check an argument that starts with -- is an option.
		{ { "--help", "f" }, 5, Usage, "\n Parameter error>--help<\n", "1\n" },
		{ { "--version", "f" }, 5, Usage, "\n Parameter error>--version<\n", "1\n" },
		{ { "--bogus", "v=1", "f" }, 5, Usage, "\n Parameter error>--bogus<\n", "1\n" },
		{ { "--after=x", "v=1", "f" }, 5, Usage, "\n Parameter error>--after=x<\n", "1\n" },
		{ { "--after=3", "--after=2147483648", "f" }, 5, Usage,
		  "\n Parameter error>--after=2147483648<\n", "1\n" },
		{ { "--after=2147483647", "--after=0", "f" }, 5, Usage, "\n Parameter error>--after=0<\n", "1\n" },
		{ { "--after55", "f" }, 5, Usage, "\n Parameter error>--after55<\n", "1\n" },
		{ { "--no-syslogx", "f" }, 5, Usage, "\n Parameter error>--no-syslogx<\n", "1\n" },
		{ { "--no-syslog" }, 5, Usage, "", "" },
		{ { "--plugin" }, 3, "TORQUELIN UNKNOWN - no check given\n", "", "" },
		{ { "--label=" + x255.substr(0, 33), "--plugin", "f" }, 3, "TORQUELIN UNKNOWN - Parameter"
		  " error>--label=" + x255.substr(0, 33) + "<\n", "", "" },
		{ { "--per-second", "L=1", "f", "v=1" }, 5, Usage, "\n Parameter error>--per-second<\n", "" },
		// One dash is no option: a compare file's name.
		{ { "-x", "f" }, 5, "", OpenError("-x"), "1\n" },
		{ { "--no-syslog", "--timeout=", "f" }, 5, Usage, "\n Parameter error>--timeout=<\n", "1\n" },
		{ { "--status" }, 5, Usage + help, "", "" },
		{ { "--words" }, 5, Usage, "", "" },
		{ { "--words", "L=1", "q=1", "f" }, 5, Usage, "\n Parameter error>q=1<\n", "1\n" },
		{ { "--words", "L=1", "mis\x1b[2Jsing" }, 5, "", OpenError("mis?[2Jsing"), "" },  // a name as text
		{ { "--words", "--after=2", "L=1", "./--f" }, 5, "", OpenError("./--f"), "" },
		{ { "--words", "L=9", "f" }, 5, "", "\nCompare file >f< has no line 9.\n\n", "1\n2\n3\n" },
		{ { "--words", "L=1", "f" }, 0, "Line 1 of >f<: >7 ??[2J?<\nW=1   >7<  reads 7\n"
		  "W=2   >?[2J<  not a number\nAfter the last word: W=3 and higher are word count"
		  " errors.\n", "", "7 \x07\x1b[2J\x07\n" },
		{ { "--words", "L=2", "f" }, 0,
		  "Line 2 of >f<: >/dev/sda1 20511312 4030000  15416352  21% /<\n"
		  "W=1   >dev<  not a number\nW=2   >sda1<  not a number\nW=3   >20511312<  reads 20511312\n"
		  "W=4   >4030000<  reads 4030000\nW=5   >15416352<  reads 15416352\n"
		  "W=6   >21%<  reads 21\nW=7   ><  not a number\n"
		  "After the last word: W=8 and higher are word count errors.\n", "",
		  "Filesystem 1024-blocks Used Available Capacity Mounted on\n"
		  "/dev/sda1 20511312 4030000  15416352  21% /\n" },
		{ { "--words", "f", "L=1" }, 0,
		  "Line 1 of >f<: >\"a, b\",-1.5,,'x' 10.4\t.5<\n"
		  "W=1   >a, b<  not a number\nW=2   >-1.5<  reads -1.5\nW=3   ><  not a number\n"
		  "W=4   >x<  not a number\nW=5   >10.4<  reads 10.4\nW=6   >5<  reads 5\n"
		  "After the last word: W=7 and higher are word count errors.\n", "",
		  "\"a, b\",-1.5,,'x' 10.4\t.5\r\n" },
		{ { "--words", "L=1", "f" }, 0,
		  "Line 1 of >f<: >" + numbers + "<\nW=1   >1<  reads 1\nW=2   >2<  reads 2\n"
		  "W=3   >3<  reads 3\nW=4   >4<  reads 4\nW=5   >5<  reads 5\n"
		  "W=6   >6<  reads 6\nW=7   >7<  reads 7\nW=8   >8<  reads 8\n"
		  "W=9   >9<  reads 9\n" + twenty + "After W=20: every W is a word count error.\n",
		  "", numbers + "\n" },
		{ { "--words", "L=2", "f" }, 0,
		  "Line 2 of >f<: >" + rest + "<\nW=1   >9<  reads 9\n"
		  "After the last word: W=2 and higher are word count errors.\n", "", x255 + rest + "\n7\n" },
		{ { "--words", "f" }, 0,
		  "Line 0 of >f<: ><\nNo words: every W is a word count error.\n", "", "7\n" },
		{ { "--words", "--key=/dev/sda1", "W=6", "f" }, 0,
		  "Line 2 of >f<: >  /dev/sda1 21%<\nW=1   >dev<  not a number\n"
		  "W=2   >sda1<  not a number\nW=3   >21%<  reads 21\n"
		  "After the last word: W=4 and higher are word count errors.\n", "",
		  "Filesystem Capacity\n  /dev/sda1 21%\n" },
		// A dry run says what a check would do, and does none of it.
		{ { "--dry-run", "f", "v=5", "L=1", "echo \x1b[2JE>>ev", "" }, 1,
		  "Mode:            one value\nCompare file:    >f<\nCompare value:   5\n"
		  "Line, word:      L=1 W=1 X=0, margin D=0\nErr-Proc:        >echo ?[2JE>>ev<\n"
		  "Ret-Proc:        ><\nLog file:        >Plomt.log< (the default)\n"
		  "Line 1:          value 7 compare 5: alarm\nCounter:         0, then 1\n"
		  "Decision:        First Alarm, exit code 1\n"
		  "Would run:       Err-Proc >echo ?[2JE>>ev<, notice alarm, attempt 1\n", "", "7\n" },
	};
	int n = 0;
	for (const Row &row : rows) {
		for (Input in : { Input::Closed, Input::SilentPipe }) {
			std::string d = "r" + std::to_string(n++), what;
			std::vector<std::string> made;
			MakeDir(d);
			if (!row.file.empty()) {
				Write(d + "/f", row.file);
				made.push_back("f");
			}
			for (const std::string &a : row.args)
				what += a + " ";
			SCOPED_TRACE(what);
			Result r = Run(row.args, in, d);
			EXPECT_FALSE(r.hung);
			EXPECT_EQ(r.code, row.code);
			EXPECT_EQ(r.out, row.out);
			EXPECT_EQ(r.err, row.err);
			EXPECT_EQ(List(d), made);
			if (!row.file.empty()) {
				EXPECT_EQ(Read(d + "/f"), row.file);
			}
		}
	}
}

// --per-second: D is per second from compare-file-2's last write to the
// opening of compare-file-1, and the test exact; a file-2 written after
// that decides nothing.
TEST_F(CommandLine, RatesPerSecond)
{
	const struct { const char *d; long ago; int code; std::string out; } rows[] = {
		{ "D=0.1", 1000, 0, "TORQUELIN OK - value 100 within 0.1/s of 0 " },
		{ "D=0.0999", 1000, 2, "TORQUELIN CRITICAL - value 100 above 0 by more than 0.0999/s " },
		{ "D=1", -100, 3, "TORQUELIN UNKNOWN - Compare file 2 >f< written 99." },
	};
	for (const auto &row : rows) {
		Write("d", "100%\n"), Write("f", "0%\n");
		struct timeval tv[2];
		gettimeofday(tv, NULL), tv[0].tv_sec -= row.ago, tv[1] = tv[0];  // no second turns
		ASSERT_EQ(utimes(Path("f").c_str(), tv), 0);
		Result r = Run({ "--plugin", "--per-second", row.d, "L=1", "d", "f", "", "" });
		EXPECT_EQ(r.code, row.code);
		EXPECT_EQ(r.out.substr(0, row.out.size()), row.out);
		// The values keep their unit; a rate has none.
		EXPECT_EQ(std::regex_search(r.out, std::regex("=100% compare=0% difference=0\\.0999\\d*;")), row.code < 3);
	}
}

// A dry run is the run with its acts withheld: for the same files and
// command line it exits as the run then does, says the same, changes
// nothing, and its Decision, Would run and Would copy lines say what the
// run does.  As root the runner may write anything: then both decide.
TEST_F(CommandLine, DryRunIsTheRunWithItsActsWithheld)
{
	std::string why, ex = "#!/bin/sh\n5\n";
	if (WindowsBuild())
		GTEST_SKIP() << "FIFOs and permission bits";
	const int denied = PermissionsCount(&why) ? 5 : 1;
	auto look = [&](const std::string &d) {
		for (const std::string &name : List(d))
			why += name + "=" + (name == "s.fifo" ? "" : Read(d + "/" + name)) + ";";
		return why;
	};
	struct Row {
		const char *what;
		std::vector<File> before;
		std::vector<std::string> args;
		int code;
	} rows[] = {
		{ "an alarm and its command", { { "f", "7\n" } }, { "f", "v=5", "L=1", E, "" }, 1 },
		{ "a word that is no number", { { "f", "x\n" } }, { "f", "v=5", "L=1", E, "" }, 5 },
		{ "no compare-file-1", {}, { "f", "v=5", "L=1", "", "" }, 5 },
		{ "no file-2: the copy makes it", { { "f", "7\n" } }, { "L=1", "f", "g", "", "" }, 5 },
		{ "a log in no directory", { { "f", "7\n" } }, { "f", "v=5", "L=1", E, "", "no/s" }, 5 },
		{ "a FIFO nobody reads", { { "f", "7\n" }, { "s.fifo", "" } }, { "f", "v=5", "L=1", E, "", "s.fifo" }, 5 },
		{ "a log in a directory the runner cannot write", { { "f", "7\n" }, { "ro", Dir, 0555 } },
		  { "f", "v=5", "L=1", "", "", "ro/s" }, denied },
		{ "a log the runner may not write", { { "f", "7\n" }, { "s", "0\n", 0444 } },
		  { "f", "v=5", "L=1", "", "", "s" }, denied },
		{ "a file-2 that was a program", { { "f", "x\n5\n" }, { "g", ex, 0777 } }, { "L=2", "f", "g", "", "" }, 5 },
		{ "a file-2 copied from a file-1 that starts as a script", { { "f", ex }, { "g", ex } },
		  { "L=2", "f", "g", "", "" }, 0 },
		{ "a return, its command and the copy", { { "f", "5\n" }, { "g", "5\n" }, { "Plomt.log", "2\n1\n" } },
		  { "L=1", "f", "g", "", R }, -1 },
	};
	int n = 0;
	for (const Row &row : rows) {
		SCOPED_TRACE(row.what);
		std::string d = "dry" + std::to_string(n++), files;
		why = "";
		MakeDir(d);
		chmod(Path(d).c_str(), 01777);
		for (const File &f : row.before) {
			if (f.content == Dir)
				MakeDir(d + "/" + f.name);
			else if (f.name == "s.fifo")
				mkfifo(Path(d + "/" + f.name).c_str(), 0666);
			else
				Write(d + "/" + f.name, f.content);
			chmod(Path(d + "/" + f.name).c_str(), f.mode >= 0 ? f.mode : 0777);
		}
		std::vector<std::string> args = row.args;
		args.insert(args.begin(), "--dry-run");
		files = look(d);
		Result dry = Run(args, Input::Closed, d), real;
		EXPECT_EQ(look(d), files + files);
		real = Run(row.args, Input::Closed, d);
		EXPECT_EQ(dry.code, row.code & 255);
		EXPECT_EQ(real.code, row.code & 255);
		EXPECT_EQ(dry.err, real.err);
		EXPECT_NE(dry.out.find(", exit code " + std::to_string(row.code) + "\n"), std::string::npos);
		EXPECT_EQ(dry.out.find("Would run:") != std::string::npos, Events(d + "/ev") != "");
		EXPECT_EQ(dry.out.find("Would copy:") != std::string::npos, Exists(d + "/g") &&
		    Read(d + "/g") == Read(d + "/f"));
	}
	// A log only appended to, which even root may not rewrite, is refused dry too.
	if (TORQUELIN_PORTABLE_TOOL || Sh(": >dry0/s && chmod 666 dry0/s && chattr +a dry0/s 2>/dev/null") != 0)
		GTEST_SKIP() << (TORQUELIN_PORTABLE_TOOL ? "a portable build" : Unready("chattr "));
	Result dry = Run({ "--dry-run", "dry0/f", "v=5", "L=1", "", "", "dry0/s" });
	EXPECT_EQ(dry.code, 5);
	EXPECT_EQ(dry.err, Run({ "dry0/f", "v=5", "L=1", "", "", "dry0/s" }).err);
	Sh("chattr -a dry0/s");
}

// Standard input that is open but never delivers a byte must not hold up
// a run that has work to do, nor one that only prints the usage.
TEST_F(CommandLine, SilentInputNeverHoldsARun)
{
	struct Row {
		std::vector<std::string> args;
		int code;
		std::string ran;
	} rows[] = {
		{ { "v=10", "D=0.5", "L=1", "d", E, R }, 0, "" },
		{ { "v=1", "D=0.5", "L=1", "d", E, R }, 1, "E" },
		{ { "D=0.5", "L=1", "d", "old", E, R }, 5, "" },
		{ { "v=1", "L=1", "missing" }, 5, "" },
		{ { "q=1", "d" }, 5, "" },
	};
	int n = 0;
	for (const Row &row : rows) {
		std::string d = "r" + std::to_string(n++);
		SCOPED_TRACE(row.args[0]);
		MakeDir(d);
		Write(d + "/d", "10\n");
		Result r = Run(row.args, Input::SilentPipe, d, 20);
		EXPECT_FALSE(r.hung);
		EXPECT_EQ(r.code, row.code);
		EXPECT_EQ(Events(d + "/ev"), row.ran);
	}
}

// --status reads each log as a run would and changes nothing: one line per
// log, its exit code the worst of them; an Error line of one byte counts.
TEST_F(CommandLine, StatusOfManyLogs)
{
	if (WindowsBuild())
		GTEST_SKIP() << "the times are set and read through POSIX calls";
	const std::string at = "\t2026-03-01 12:00:00\n", none = "\tunreadable\t-\t-\t-\t-\n";
	const std::string normal = "normal.log\tnormal\t0\t10.000000\t9.6" + at;
	const std::string alarm = "alarm.log\talarm\t3\t10.000000\t11" + at;
	Write("normal.log", Report(0, 2, "10.000000", "9.6", "0.500000"));
	Write("alarm.log", WordCount(2, "1 2") + Report(3, 2, "10.000000", "11", "0.500000"));
	Write("bare.log", "-2\nOwed          = alarm 1000000 -\n");  // past the highest: owes nothing
	Write("owed.log", Report(0, 2, "10.000000", "9.6", "0.500000") + "Owed          = return 0 -\n");
	Write("failed.log", Report(0, 2, "10.000000", "9.6") + "Owed          = alarm 999999 -\nError         = E\n");
	Write("tab.log", "1\n0\nCompare value = 1.000000\nTarget value  = a\tb\xc2\x9b\n");
	Write("text.log", "no counter\n");
	MakeDir("dir.log");
	ASSERT_EQ(mkfifo(Path("fifo.log").c_str(), 0644), 0);
	struct timeval tv[2] = { { 1772366400, 0 }, { 1772366400, 0 } };
	for (const char *f : { "normal.log", "alarm.log", "bare.log", "tab.log", "text.log",
	    "owed.log", "failed.log" })
		ASSERT_EQ(utimes(Path(f).c_str(), tv), 0);
	const std::vector<std::string> files = List();
	const std::string normalLog = Read("normal.log"), alarmLog = Read("alarm.log");
	struct Row {
		std::vector<std::string> logs;
		int code;
		std::string out, err;
	} rows[] = {
		{ { "normal.log" }, 0, normal, "" },
		{ { "bare.log" }, 1, "bare.log\talarm\t-2\t-\t-" + at, "" },
		{ { "failed.log" }, 1, "failed.log\tnormal, not notified, last run failed\t0\t10.000000\t9.6" + at, "" },
		{ { "alarm.log", "normal.log", "tab.log" }, 1,
		  alarm + normal + "tab.log\talarm\t1\t1.000000\ta?b?" + at, "" },
		{ { "normal.log", "owed.log" }, 1,
		  normal + "owed.log\tnormal, not notified\t0\t10.000000\t9.6" + at, "" },
		{ { "missing.log", "alarm.log", "dir.log", "fifo.log", "text.log", "--x" }, 5,
		  "missing.log" + none + alarm + "dir.log" + none + "fifo.log" + none +
		  "text.log" + none + "--x" + none,
		  Because("missing.log: " + NoSuch) + Because("dir.log: a directory") +
		  Because("fifo.log: a FIFO") +
		  Because("text.log: no counter where a run writes one") +
		  Because("--x: " + NoSuch) },
	};
	for (const Row &row : rows) {
		std::vector<std::string> words = { "env", "TZ=UTC0" }, tool = ToolWords({ "--status" });
		words.insert(words.end(), tool.begin(), tool.end());
		words.insert(words.end(), row.logs.begin(), row.logs.end());
		Result r = Exec(words);
		EXPECT_EQ(r.code, row.code);
		EXPECT_EQ(r.out, row.out);
		EXPECT_EQ(r.err, row.err);
	}
	EXPECT_EQ(List(), files);
	EXPECT_EQ(Read("normal.log") + Read("alarm.log"), normalLog + alarmLog);

	// For programs: JSON that a JSON parser reads back, and Prometheus'
	// text format by its rules; both exit 0 once printed.
	// A target of UTF-8 characters two, three and four bytes long, then
	// bytes of none: a lone first byte, one past U+10FFFF, a surrogate, a
	// first byte before a byte that cannot follow it.
	Write("a\"b\\c\n.log", Report(2, 1, "-0.500000",
	    "x\x01\xc2\x9by\xc3\x80\xe0\xa0\x80\xef\xbf\xae\xf0\x9f\x98\x80\xc0\xf5\xed\xa0\x80\xc3(", "0.500000"));
	// A compare value as long as %f writes one; one no run writes, and no
	// target.
	Write("big.log", Report(0, 0, "10000000000000000725314363815292351261583744096465219555182101"
	    "554790400.000000", "1e70", "0.500000"));
	Write("odd.log", Report(0, 0, "1.", "", "0.500000"));
	Write("cut.log", Report(0, 0, std::string(400, '9'), "", "0.500000"));  // more than is kept
	for (const char *f : { "a\"b\\c\n.log", "big.log", "odd.log", "cut.log" })
		ASSERT_EQ(utimes(Path(f).c_str(), tv), 0);
	std::vector<std::string> words = { "env", "TZ=<-1330>13:30" }, tool = ToolWords({ "--status",
	    "--json", "failed.log", "owed.log", "a\"b\\c\n.log", "missing.log", "big.log",
	    "odd.log", "cut.log" });
	words.insert(words.end(), tool.begin(), tool.end());
	Result r = Exec(words);
	EXPECT_EQ(r.code, 0);
	// Only what JSON must escape is escaped, and what a terminal obeys.
	EXPECT_NE(r.out.find("{\"log\": \"a\\\"b\\\\c\\u000a.log\", \"state\": \"alarm\""),
	    std::string::npos) << r.out;
	EXPECT_NE(r.out.find("\"x\\u0001\\u009by"), std::string::npos) << r.out;
	Write("../json", r.out);
	ASSERT_EQ(Sh("python3 -X utf8 -c 'import json, sys\n"
	    "for o in json.load(open(\"../json\")):\n"
	    "  print(\"|\".join(str(o[k]) for k in (\"log\", \"state\", \"counter\", \"owed\","
	    " \"attempt\", \"compare\", \"target\", \"written\", \"error\")))' >../parsed"), 0) << r.out;
	EXPECT_EQ(Read("../parsed"),
	    "failed.log|normal|0|alarm|999999|10.0|9.6|2026-02-28T22:30:00-13:30|E\n"
	    "owed.log|normal|0|return|0|10.0|9.6|2026-02-28T22:30:00-13:30|None\n"
	    "a\"b\\c\n.log|alarm|2|None|None|-0.5|x\x01\xc2\x9by\xc3\x80\xe0\xa0\x80\xef\xbf\xae\xf0\x9f\x98\x80"
	    "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd("
	    "|2026-02-28T22:30:00-13:30|None\n"
	    "missing.log|unreadable|None|None|None|None|None|None|None\n"
	    "big.log|normal|0|None|None|1e+70|1e70|2026-02-28T22:30:00-13:30|None\n"
	    "odd.log|normal|0|None|None|None|None|2026-02-28T22:30:00-13:30|None\n"
	    "cut.log|normal|0|None|None|None|None|2026-02-28T22:30:00-13:30|None\n");
	tool = ToolWords({ "--status", "--prom", "normal.log", "normal.log", "owed.log",
	    "failed.log", "a\"b\\c\n.log", "x\xff.log", "x\x1b\xc2\x9b.log" });
	r = Exec(tool);
	EXPECT_EQ(r.code, 0);
	const std::regex help("# HELP ([a-zA-Z_:][a-zA-Z0-9_:]*) [^\n]+"),
	    type("# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) gauge"),
	    sample("([a-zA-Z_:][a-zA-Z0-9_:]*)\\{log=\"((?:[^\"\\\\\n]|\\\\[\\\\\"n])*)\"\\} (-?[0-9]+)");
	std::set<std::string> series, readable;
	std::string family, line;
	std::smatch m;
	size_t from = 0, end;
	for (; (end = r.out.find('\n', from)) != std::string::npos; from = end + 1) {
		line = r.out.substr(from, end - from);
		if (std::regex_match(line, m, help)) {
			family = m[1];
		} else if (std::regex_match(line, m, type)) {
			EXPECT_EQ(m[1], family) << line;
		} else {
			ASSERT_TRUE(std::regex_match(line, m, sample)) << line;
			EXPECT_EQ(m[1], family) << line;
			EXPECT_TRUE(series.insert(m[1].str() + m[2].str()).second) << line;
			if (m[1] == "torquelin_log_readable" && m[3] == "1")
				readable.insert(m[2]);
		}
	}
	EXPECT_EQ(from, r.out.size());
	EXPECT_EQ(readable, (std::set<std::string>{ "normal.log", "owed.log", "failed.log", "a\\\"b\\\\c\\n.log" }));
	EXPECT_EQ(series.size(), 5 * 4 + 6u);
	EXPECT_NE(r.out.find("torquelin_owed{log=\"owed.log\"} 1\n"), std::string::npos);
	EXPECT_NE(r.out.find("_ok{log=\"owed.log\"} 1\ntorquelin_last_run_ok{log=\"failed.log\"} 0\n"),
	    std::string::npos);
	EXPECT_NE(r.out.find("torquelin_log_readable{log=\"x%FF.log\"} 0\n"), std::string::npos);
	EXPECT_NE(r.out.find("torquelin_log_readable{log=\"x%1B%C2%9B.log\"} 0\n"), std::string::npos);
	EXPECT_NE(r.out.find("torquelin_last_write_timestamp_seconds{log=\"normal.log\"} 1772366400\n"),
	    std::string::npos);
	// What could not be printed is an error in every form that prints, and said (plain
	// --status: the log named twice).
	for (std::string f : { "--status normal.log normal.log", "--status --json normal.log",
	    "--status --prom normal.log", "--words L=1 normal.log", "--help" }) {
		Result r = Exec(ToolWords({}, { "sh", "-c", "exec \"$@\" " + f + " >/dev/full", "sh" }));
		EXPECT_EQ(r.code, 5) << f;
		EXPECT_EQ(r.err.substr(0, 28), "torquelin: standard output: ") << f;  // musl says only "I/O error"
	}
}

// Starts words on the pseudo-terminal named slave as a console would: in a
// session of its own whose controlling terminal it is.  In the background
// the tool runs in a second process group of that session, so that the
// group in the foreground is not its own.
static pid_t
OnTerminal(const std::vector<std::string> &words, const std::string &cwd,
    const char *slave, bool background, bool elsewhere)
{
	std::vector<char *> argv = Argv(words);
	int fd, status;

	fflush(nullptr);
	pid_t pid = fork();
	if (pid != 0)
		return pid;
	setsid();
	if ((fd = open(slave, O_RDWR)) < 0 || ioctl(fd, TIOCSCTTY, 0) != 0 ||
	    chdir(cwd.c_str()) != 0)
		_exit(120);
	for (int i = 0; i <= 2; i++)
		dup2(fd, i);
	if (elsewhere && (fd = open("/dev/null", O_WRONLY)) >= 0)
		dup2(fd, 1);
	if (fd > 2)
		close(fd);
	if (background) {
		pid_t tool = fork();
		if (tool > 0) {
			setpgid(tool, tool);
			while (waitpid(tool, &status, 0) < 0 && errno == EINTR)
				;
			_exit(WIFEXITED(status) ? WEXITSTATUS(status) :
			    128 + WTERMSIG(status));
		}
		setpgid(0, 0);
	}
	execvp(argv[0], argv.data());
	_exit(127);
}

// What the terminal showed, carriage returns dropped, up to the moment it
// ends with end; what came so far when 20 seconds pass first.
static std::string
Shown(int master, const std::string &end)
{
	struct pollfd p = { master, POLLIN, 0 };
	time_t stop = time(nullptr) + 20;
	std::string text;
	char buf[512];
	ssize_t n;

	while (text.size() < end.size() ||
	    text.compare(text.size() - end.size(), end.size(), end) != 0) {
		if (time(nullptr) > stop)
			break;
		if (poll(&p, 1, 100) <= 0 || (n = read(master, buf, sizeof buf)) <= 0)
			continue;
		for (ssize_t i = 0; i < n; i++)
			if (buf[i] != '\r')
				text += buf[i];
	}
	return text;
}

// On a console the usage text waits for one key, unechoed, in raw mode,
// and gives the terminal back as it found it; a background job and a
// signal never leave the terminal raw.
TEST_F(CommandLine, ConsoleWaitsForOneKey)
{
	if (WindowsBuild())
		GTEST_SKIP() << "the console key wait of a Windows build needs a console";
	const std::string mark = "#shown#";
	struct Row {
		const char *what;
		std::vector<std::string> args;
		bool background;
		int key;	// the byte typed, or minus the signal sent
		int code;
		std::string shown;
		bool elsewhere;	// standard output not the terminal
	} rows[] = {
		{ "no arguments, a key", {}, false, 'k', 5, Usage, false },
		{ "standard output elsewhere, a key", {}, false, 'k', 5, "", true },
		{ "a parameter error, Ctrl-C is a key", { "a=b" }, false, 3, 5,
		  "\n Parameter error>a=b<\n" + std::string(Usage), false },
		{ "a signal while waiting, real-time too", {}, false, -SIGRTMAX, 128 + SIGRTMAX, Usage, false },
		{ "a background job never waits", {}, true, 0, 5, Usage, false },
		{ "nor a plugin, which shows no usage", { "--plugin", "a=b" }, false, 0, 3,
		  "TORQUELIN UNKNOWN - Parameter error>a=b<\n", false },
	};
	for (const Row &row : rows) {
		SCOPED_TRACE(row.what);
		int master = posix_openpt(O_RDWR | O_NOCTTY);
		ASSERT_GE(master, 0) << strerror(errno);
		ASSERT_TRUE(grantpt(master) == 0 && unlockpt(master) == 0) << strerror(errno);
		const std::string name = ptsname(master);
		// Kept open, so that the modes can be read after the run.
		int slave = open(name.c_str(), O_RDWR | O_NOCTTY);
		ASSERT_GE(slave, 0) << strerror(errno);
		// The tool holds no end of the terminal but its own.
		fcntl(master, F_SETFD, FD_CLOEXEC);
		fcntl(slave, F_SETFD, FD_CLOEXEC);
		struct termios before, during = {}, after;
		ASSERT_EQ(tcgetattr(slave, &before), 0);

		pid_t pid = OnTerminal(ToolWords(row.args), dir_, name.c_str(),
		    row.background, row.elsewhere);
		EXPECT_EQ(Shown(master, row.shown), row.shown);
		if (!row.background && row.key != 0) {
			time_t stop = time(nullptr) + 20;
			int alive;
			while ((alive = waitpid(pid, nullptr, WNOHANG) == 0) &&
			    tcgetattr(slave, &during) == 0 &&
			    (during.c_lflag & ICANON) && time(nullptr) <= stop)
				usleep(2000);
			ASSERT_TRUE(alive) << "no wait for a key";
			EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
			if (row.key > 0) {
				char c = (char)row.key;
				ASSERT_EQ(write(master, &c, 1), 1);
			} else {
				kill(pid, -row.key);
			}
		}
		EXPECT_EQ(Reap(pid, 20), row.code);
		// Nothing more shown: no echo of the key, nothing after it.
		ASSERT_EQ(write(slave, mark.data(), mark.size()), (ssize_t)mark.size());
		EXPECT_EQ(Shown(master, mark), mark);
		ASSERT_EQ(tcgetattr(slave, &after), 0);
		EXPECT_EQ(std::tie(after.c_iflag, after.c_oflag, after.c_lflag),
		    std::tie(before.c_iflag, before.c_oflag, before.c_lflag));
		EXPECT_EQ(memcmp(after.c_cc, before.c_cc, sizeof after.c_cc), 0);
		close(slave);
		close(master);
	}
}
