// The alarm decision as scripts see it: the stored counter and this run's
// lines give the exit code, the command that runs and the new log.
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "harness.h"

using Decision = ToolTest;

static const std::string OldLog = "3\n1\nCompare value = 1.000000\n";

// One value against 10 with a margin of 0.5: "10.2" is normal, "11" is in alarm.
static std::vector<std::string>
One(std::vector<std::string> procs)
{
	std::vector<std::string> a = { "v=10", "D=0.5", "L=1", "d" };
	a.insert(a.end(), procs.begin(), procs.end());
	return a;
}

static std::string
Normal(int count, int before)
{
	return Report(count, before, "10.000000", "10.2");
}

static std::string
Alarm(int count, int before)
{
	return Report(count, before, "10.000000", "11");
}

// The same with options put before the check.
static std::vector<std::string>
Opt(const std::string &option, std::vector<std::string> procs)
{
	std::vector<std::string> a = One(procs);
	a.insert(a.begin(), option);
	return a;
}

static std::string
Said(const std::string &cmd, const std::string &how)
{
	return "\nCommand >" + cmd + "< " + how + ".\n\n";
}

// The line of a log that owes a notice nobody is sending.
static std::string
Owed(const std::string &what)
{
	return "Owed          = " + what + " -\n";
}

TEST_F(Decision, EveryRowOfTheTable)
{
	const std::string twoLog = "2\n1\nCompare value = 1.000000\n";
	std::vector<Case> cases = {
		{ "0, normal: nothing runs", { { "d", "10.2\n" } }, One({ E, R }),
		  0, "", { { "Plomt.log", Normal(0, 0) } }, "" },
		{ "0, normal: the old second number is not kept",
		  { { "d", "10.2\n" }, { "Plomt.log", "0\n5\n" } }, One({ E, R }),
		  0, "", { { "Plomt.log", Normal(0, 0) } }, "" },
		{ "0, alarm: first alarm runs Err-Proc", { { "d", "11\n" } }, One({ E, R }),
		  1, "", { { "Plomt.log", Alarm(1, 0) } }, "E" },
		{ "0, alarm, Err-Proc empty", { { "d", "11\n" } }, One({ "", R }),
		  1, "", { { "Plomt.log", Alarm(1, 0) } }, "" },
		{ "0, alarm, no command given", { { "d", "11\n" } }, One({}),
		  1, "", { { "Plomt.log", Alarm(1, 0) } }, "" },
		{ "n, alarm: continue alarm runs nothing",
		  { { "d", "11\n" }, { "Plomt.log", OldLog } }, One({ E, R }),
		  2, "", { { "Plomt.log", Alarm(4, 3) } }, "" },
		{ "n, normal: return to normal runs Ret-Proc",
		  { { "d", "10.2\n" }, { "Plomt.log", OldLog } }, One({ E, R }),
		  255, "", { { "Plomt.log", Normal(0, 3) } }, "R" },
		{ "n, normal, no Ret-Proc given", { { "d", "10.2\n" }, { "Plomt.log", OldLog } },
		  One({ E }), 255, "", { { "Plomt.log", Normal(0, 3) } }, "" },
		{ "0, -1, alarm: Err-Proc", { { "d", "11\n" } }, One({ E, "-1" }),
		  1, "", { { "Plomt.log", Alarm(1, 0) } }, "E" },
		{ "n, -1, alarm: Err-Proc on every alarming run",
		  { { "d", "11\n" }, { "Plomt.log", OldLog } }, One({ E, "-1" }),
		  2, "", { { "Plomt.log", Alarm(4, 3) } }, "E" },
		{ "0, -1, normal: return to normal though the counter was 0", { { "d", "10.2\n" } },
		  One({ E, "-1" }), 255, "", { { "Plomt.log", Normal(0, 0) } }, "" },
		{ "n, -1, normal: no command", { { "d", "10.2\n" }, { "Plomt.log", OldLog } },
		  One({ E, "-1" }), 255, "", { { "Plomt.log", Normal(0, 3) } }, "" },
		{ "0, -10 is a command and not -1", { { "d", "10.2\n" } }, One({ E, "-10" }),
		  0, "", { { "Plomt.log", Normal(0, 0) } }, "" },
		// A log's name as a command: an argument left out, said.
		{ "a status log's name as Ret-Proc", { { "d", "11\n" }, { "x.log", Normal(0, 0) } },
		  One({ E, "x.log" }), 1, "\nRet-Proc >x.log< is a status log: with Err-Proc or"
		  " Ret-Proc left out, the log's name takes a command's place.\n\n",
		  { { "x.log", Normal(0, 0) }, { "Plomt.log", Alarm(1, 0) } }, "E" },
		// Two files' first run: a command where compare-file-2 belongs, V= forgotten.
		{ "no V=: a command is not made", { { "d", "11\n" } }, { "L=1", "d", "mail a;", "", "l" }, 5,
		  OpenError("mail a;") + "\nCompare file 2 >mail a;< is a command, not a file: V= looks"
		  " forgotten; nothing made.\n\n", { { "d", "11\n" } }, "" },
		// A failing command is said; the exit code and the counter stand.
		{ "0, alarm: Err-Proc exits 3", { { "d", "11\n" } }, One({ "exit 3", R }),
		  1, Said("exit 3", "exit status 3"), { { "Plomt.log", Alarm(1, 0) } }, "" },
		{ "n, normal: Ret-Proc exits 1",
		  { { "d", "10.2\n" }, { "Plomt.log", OldLog } }, One({ E, R + "&& exit 1" }),
		  255, Said(R + "&& exit 1", "exit status 1"), { { "Plomt.log", Normal(0, 3) } }, "R" },
	};
	if (!WindowsBuild()) {
		cases.push_back({ "no V=: a file named like a command is made", { { "d", "1\n" } }, { "L=1",
		    "d", "[ a", "", "l" }, 5, OpenError("[ a") + "\nCompare file 2 >[ a< begins"
		    " with the program >[<: V= may be missing.\n\n", { { "d", "1\n" }, { "[ a", "1\n" } }, "" });
		cases.push_back({ "0, alarm: Err-Proc killed by a signal", { { "d", "11\n" } },
		    One({ "kill -9 $$", R }), 1, Said("kill -9 $$", "ended by signal 9"),
		    { { "Plomt.log", Alarm(1, 0) + Owed("alarm 1") } }, "" });
		cases.push_back({ "0, alarm: no such command is exit status 127",
		    { { "d", "11\n" } }, One({ "no-such-command 2>/dev/null", R }), 1,
		    Said("no-such-command 2>/dev/null", "exit status 127"),
		    { { "Plomt.log", Alarm(1, 0) + Owed("alarm 1") } }, "" });
		cases.push_back({ "0, alarm, --timeout=60: a command that ends is waited for no longer",
		    { { "d", "11\n" } }, Opt("--timeout=60", { E, R }), 1, "",
		    { { "Plomt.log", Alarm(1, 0) } }, "E" });
		cases.push_back({ "2, alarm, --after=3: the event is still the exit code's",
		    { { "d", "11\n" }, { "Plomt.log", twoLog } },
		    Opt("--after=3", { "echo $TORQUELIN_EVENT>>ev", R }), 2, "",
		    { { "Plomt.log", Alarm(3, 2) } }, "continue-alarm" });
	}
	for (const Case &c : cases)
		Check(c);
}

// A line with too few words makes the run an error unless the decision
// that follows has a result of its own; the second number is carried over.
TEST_F(Decision, WordCountErrorAndTheDecision)
{
	const std::string two = WordCount(2, "1"), none = Report(0, 5, "10.000000", "");
	const std::vector<std::string> three = { "v=10", "D=0.5", "L=1", "W=3", "d", E, R };
	const std::vector<std::string> pairs = { "D=0.5", "L=1", "X=1", "W=3", "new", "old", E, R };
	const Case cases[] = {
		{ "0: the error stands", { { "d", "1\n" }, { "Plomt.log", "0\n5\n" } }, three,
		  5, two, { { "Plomt.log", two + none } }, "" },
		{ "n: no line compared is no return to normal: the counter stays",
		  { { "d", "1\n" }, { "Plomt.log", "3\n5\n" } }, three,
		  5, two, { { "Plomt.log", two + Report(3, 5, "10.000000", "") } }, "" },
		{ "0, -1: no line compared is no return to normal either", { { "d", "1\n" },
		  { "Plomt.log", "0\n5\n" } }, { "v=10", "D=0.5", "L=1", "W=3", "d", E, "-1" }, 5,
		  two, { { "Plomt.log", two + none } }, "" },
		{ "n: the counter read past the messages: the alarm goes on",
		  { { "new", "1 20\n   \n" }, { "old", "1 9\n1 9\n" },
		    { "Plomt.log", WordCount(1, "   ") + Report(1, 0, "9.000000", "9") } },
		  { "D=0.5", "L=1", "X=1", "W=2", "new", "old", E, R }, 2, WordCount(1, "   "),
		  { { "Plomt.log", WordCount(1, "   ") + Report(2, 0, "9.000000", "") },
		    { "old", "1 20\n   \n" } }, "" },
		{ "0: an alarm on a later line makes it a first alarm", { { "new", "1\n1 1 9\n" },
		  { "old", "1 1 1\n1 1 1\n" }, { "Plomt.log", "0\n5\n" } }, pairs, 1, two,
		  { { "Plomt.log", two + Report(1, 5, "1.000000", "1") }, { "old", "1\n1 1 9\n" } }, "E" },
		{ "n: an alarm on a later line continues the alarm", { { "new", "1\n1 1 9\n" },
		  { "old", "1 1 1\n1 1 1\n" }, { "Plomt.log", "3\n5\n" } }, pairs, 2, two,
		  { { "Plomt.log", two + Report(4, 5, "1.000000", "1") }, { "old", "1\n1 1 9\n" } }, "" },
		{ "a short line in compare-file-2", { { "new", "1 1 1\n1 1 1\n" },
		  { "old", "7\n1 1 1\n" } }, pairs, 5, WordCount(2, "7"),
		  { { "Plomt.log", WordCount(2, "7") + Report(0, 0, "1.000000", "1") },
		  { "old", "1 1 1\n1 1 1\n" } }, "" },
		{ "two short lines: two messages, in order, above the report",
		  { { "new", "1\n2\n" }, { "old", "1 1 1\n1 1 1\n" } },
		  pairs, 5, WordCount(2, "1") + WordCount(2, "2"),
		  { { "Plomt.log", WordCount(2, "1") + WordCount(2, "2") + Report(0, 0, "0.000000", "", "0.500000") },
		    { "old", "1\n2\n" } }, "" },
	};
	for (const Case &c : cases)
		Check(c);
}

// The run of the tool's own example, one run after the other on the same log.
TEST_F(Decision, AlarmLifeCycle)
{
	const std::vector<std::string> args = { "L=2", "W=3", "D=0.5", "v=10", "data", E, R };
	struct Step {
		const char *line;
		int code;
		std::string ran, log;
	} steps[] = {
		{ "a 10.4 9.6", 0, "", Report(0, 0, "10.000000", "9.6") },
		{ "a 10.4 9.4", 1, "E", Report(1, 0, "10.000000", "9.4") },
		{ "a 10.4 9.4", 2, "E", Report(2, 1, "10.000000", "9.4") },
		{ "a 10.4 9.4", 2, "E", Report(3, 2, "10.000000", "9.4") },
		{ "a 10.4 9.6", 255, "ER", Report(0, 3, "10.000000", "9.6") },
		{ "a 10.4 9.6", 0, "ER", Report(0, 0, "10.000000", "9.6") },
		{ "a 10.4 9.4", 1, "ERE", Report(1, 0, "10.000000", "9.4") },
	};
	int n = 0;
	for (const Step &s : steps) {
		SCOPED_TRACE("step " + std::to_string(++n));
		Write("data", std::string("title line\n") + s.line + "\n");
		Result r = Run(args);
		EXPECT_EQ(r.code, s.code);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(Events("ev"), s.ran);
		EXPECT_EQ(Text("Plomt.log"), s.log);
	}
}

// With --after=3 the codes and the counter are the same; the commands
// run only at the third alarming run and at the end of such an alarm.
TEST_F(Decision, AlarmAfterThreeRuns)
{
	const struct Step {
		const char *word;
		int code;
		const char *ran;
		int count, before;
	} steps[] = {
		{ "9.4", 1, "", 1, 0 }, { "9.4", 2, "", 2, 1 }, { "9.6", 255, "", 0, 2 },
		{ "9.4", 1, "", 1, 0 }, { "9.4", 2, "", 2, 1 }, { "9.4", 2, "E", 3, 2 },
		{ "9.4", 2, "E", 4, 3 }, { "9.6", 255, "ER", 0, 4 }, { "9.6", 0, "ER", 0, 0 },
	};
	int n = 0;
	for (const Step &s : steps) {
		SCOPED_TRACE("step " + std::to_string(++n));
		Write("data", std::string("a ") + s.word + "\n");
		Result r = Run({ "--after=3", "W=2", "D=0.5", "v=10", "L=1", "data", E, R });
		EXPECT_EQ(r.code, s.code);
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(Events("ev"), s.ran);
		EXPECT_EQ(Text("Plomt.log"), Report(s.count, s.before, "10.000000", s.word));
	}
}

// No page is lost: a command that cannot start or be found, that is killed or times out (with
// --retry, that fails) leaves its notice owed in the log, and the next run in the same state sends
// it again until it goes through; a later transition sends its own news instead, a run that decides
// nothing keeps what is owed.  Each command writes down what it was sent for and the attempt; "fix"
// makes the failing ones work.
TEST_F(Decision, PagesAreNeverLost)
{
	if (WindowsBuild())
		GTEST_SKIP() << "the commands are written for sh";
	const std::string say = "echo $TORQUELIN_NOTICE$TORQUELIN_ATTEMPT>>ev";
	const std::string fails = "test -f fix || exit 127; " + say;
	struct Step {
		const char *word;      // the value read, against V=10 D=0.5
		int code;
		const char *ran;       // what the commands wrote down, all told
		std::string owed;      // the log's last line, when it owes
		bool fix = false;      // the failing commands work from this run on
	};
	struct Row {
		const char *what;
		std::vector<std::string> opts;
		std::string err, ret;  // Err-Proc and Ret-Proc
		std::vector<Step> steps;
	} rows[] = {
		{ "a page that cannot run is sent again until it goes through", {}, fails, say,
		  { { "11", 1, "", Owed("alarm 1") }, { "11", 2, "", Owed("alarm 2") },
		    { "11", 2, "alarm3", "", true }, { "11", 2, "alarm3", "" } } },
		{ "a return owed is sent by a normal run", {}, say, fails,
		  { { "11", 1, "alarm1", "" }, { "10", 255, "alarm1", Owed("return 1") },
		    { "10", 0, "alarm1return2", "", true }, { "10", 0, "alarm1return2", "" } } },
		{ "news replaces what is owed", {}, fails, say,
		  { { "11", 1, "", Owed("alarm 1") }, { "10", 255, "return1", "" } } },
		{ "a run that decides nothing keeps it", {}, fails, say,
		  { { "11", 1, "", Owed("alarm 1") }, { "x", 5, "", Owed("alarm 1") },
		    { "11", 2, "alarm2", "", true } } },
		{ "nothing is owed before --after's run", { "--after=2" }, fails, say,
		  { { "11", 1, "", "" }, { "11", 2, "", Owed("alarm 1") },
		    { "11", 2, "alarm2", "", true } } },
		{ "a return owed outlasts an alarm --after has not told", { "--after=2" }, say,
		  fails, { { "11", 1, "", "" }, { "11", 2, "alarm1", "" },
		    { "10", 255, "alarm1", Owed("return 1") }, { "11", 1, "alarm1", Owed("return 1") },
		    { "10", 255, "alarm1return2", "", true } } },
		{ "a reminder while the first page is owed sends that page", { "--repeat=2" }, fails, say,
		  { { "11", 1, "", Owed("alarm 1") }, { "11", 2, "", Owed("alarm 2") }, { "11", 2, "alarm3", "", true } } },
		{ "with --retry a command that fails is owed",
		  { "--retry" }, "test -f fix || exit 1; " + say, say,
		  { { "11", 1, "", Owed("alarm 1") }, { "11", 2, "alarm2", "", true } } },
		{ "--repeat=1 reminds every run after the first page", { "--repeat=1" }, say, say,
		  { { "11", 1, "alarm1", "" }, { "11", 2, "alarm1reminder1", "" } } },
		{ "--repeat=3 reminds every third run, from the first page", { "--repeat=3" },
		  say, say, { { "11", 1, "alarm1", "" }, { "11", 2, "alarm1", "" },
		    { "11", 2, "alarm1", "" }, { "11", 2, "alarm1reminder1", "" },
		    { "11", 2, "alarm1reminder1", "" }, { "11", 2, "alarm1reminder1", "" },
		    { "11", 2, "alarm1reminder1reminder1", "" } } },
	};
	int n = 0;
	for (const Row &row : rows) {
		std::string c = "p" + std::to_string(n++);
		MakeDir(c);
		int k = 0;
		for (const Step &s : row.steps) {
			SCOPED_TRACE(std::string(row.what) + ", run " + std::to_string(++k));
			if (s.fix)
				Write(c + "/fix", "");
			Write(c + "/d", std::string(s.word) + "\n");
			std::vector<std::string> args = row.opts;
			args.insert(args.end(), { "v=10", "D=0.5", "L=1", "d", row.err, row.ret });
			Result r = Run(args, Input::Closed, c);
			EXPECT_EQ(r.code, s.code);
			EXPECT_EQ(Events(c + "/ev"), s.ran);
			std::string log = Text(c + "/Plomt.log");
			size_t at = log.find("Owed          = ");
			std::string owed = at == log.npos ? "" : log.substr(at, log.find('\n', at) + 1 - at);
			EXPECT_EQ(owed, s.owed);
		}
	}
	// A page sent that the log can no longer be told of is said.
	Write("d", "11\n");
	EXPECT_NE(Run({ "v=10", "L=1", "d", "rm Plomt.log; mkfifo Plomt.log", "" }).err.find("\nNotice"
	    " >alarm< sent, but the log still owes it: the next run sends it again.\n"), std::string::npos);
	// A page owed whose command is now empty has nothing left to send.
	Write("o.log", Report(1, 0, "10.000000", "11", "0.000000") + "Owed          = alarm 1 -\n");
	Result q = Run({ "v=10", "L=1", "d", "", "", "o.log" });
	EXPECT_EQ(q.err + Text("o.log"), Report(2, 1, "10.000000", "11", "0.000000"));
}

// A command gets SIGPIPE as the caller left it: the default ends it, and
// what the caller ignores it ignores too.
TEST_F(Decision, CommandsGetSignalsAsTheCallerLeftThem)
{
	if (WindowsBuild() || Sh("env --default-signal=PIPE true") != 0)
		GTEST_SKIP() << "needs a POSIX build and env --default-signal";
	Write("d", "11\n");
	// Started directly, and through the keeper of --timeout.
	for (const char *opt : { "--no-syslog", "--timeout=30" })
	for (const char *how : { "--default-signal=PIPE", "--ignore-signal=PIPE,HUP" }) {
		SCOPED_TRACE(std::string(opt) + how);
		Result r = Exec(ToolWords({ opt, "v=10", "L=1", "d", "kill -PIPE $$; kill -HUP $$", "",
		    std::string(opt + 2) + (how + 2) + ".log" }, { "env", how }));
		EXPECT_EQ(r.err, how[2] == 'd' ? Said("kill -PIPE $$; kill -HUP $$", "ended by signal 13") :
		    "");
	}
}

// --plugin speaks to a monitoring engine: one line on standard output, the
// state and why, then the performance data; exit 0 OK, 2 CRITICAL (1
// WARNING with --plugin=warning), 3 UNKNOWN.  Then what the run said, a
// line each; nothing at all on standard error, a command's output gone.
TEST_F(Decision, PluginSpeaksToMonitoringEngines)
{
	const std::string said = WindowsBuild() ? "echo said" : "echo said; echo E>>ev";
	const std::string at = " (d line 1 word 1) | value=";
	struct Row {
		std::vector<std::string> args;
		const char *word;
		int code;
		std::string out;
	} rows[] = {
		{ { "--plugin", "v=90", "L=1", "d", said, "" }, "90", 0,
		  "TORQUELIN OK - value 90 within 0 of 90" + at + "90 compare=90 " "difference=0;;0;0 counter=0" },
		{ { "--plugin", "v=90", "L=1", "d", "echo said|exit 3", "" }, "95", 2,
		  "TORQUELIN CRITICAL - value 95 above 90 by more than 0" + at + "95 compare=90 "
		  "difference=5;;0;0 counter=1\nCommand >echo said?exit 3< exit status 3" },
		{ { "--plugin", "v=90", "L=1", "d", said, "" }, "80", 2,
		  "TORQUELIN CRITICAL - value 80 below 90 by more than 0" + at + "80 compare=90 "
		  "difference=10;;0;0 counter=2" },
		// The label asked for, and the word's unit.
		{ { "--plugin", "--label=D.k_9-", "v=90", "D=20", "L=1", "d", said, "" }, "80%", 0,
		  "D.k_9- OK - value 80 within 20 of 90" + at + "80% compare=90% " "difference=10%;;20;0 counter=0" },
		{ { "--plugin=warning", "i", "v=90", "D=20", "L=1", "d", said, "" }, "80", 1,
		  "TORQUELIN WARNING - value 80 within 20 of 90" + at + "80 compare=90 "
		  "difference=10;@0:20;;0 counter=1" },
		{ { "--plugin", "v=90", "L=2", "d", said, "" }, "80", 3,
		  "TORQUELIN UNKNOWN - Compare file >d< has no line 2" },
		{ { "--plugin", "v=90", "L=1", "none", said, "" }, "80", 3,
		  "TORQUELIN UNKNOWN - Compare file >none< open error: none: " + NoSuch },
		{ { "--plugin", "D=1M", "L=1", "d" }, "80", 3, "TORQUELIN UNKNOWN - Parameter error>D=1M<" },
		// An option's error before --plugin, a '|' in it shown as '?'.
		{ { "--b|d", "--plugin", "v=1", "L=1", "d" }, "80", 3, "TORQUELIN UNKNOWN - Parameter error>--b?d<" },
		// Every digit, no exponent; a margin below 0 as a range.
		{ { "--plugin", "v=-1.5", "D=-1", "L=1", "d", "", "" }, "2.5e20", 2,
		  "TORQUELIN CRITICAL - value 2.5e+20 above -1.5 by more than -1" + at +
		  "250000000000000000000 compare=-1.5 difference=250000000000000000000;;~:-1;0"
		  " counter=2" },
		{ { "--plugin=warning", "i", "v=0", "D=-1", "L=1", "d", "", "" }, "1.25e-5", 0,
		  "TORQUELIN OK - value 1.25e-05 above 0 by more than -1" + at +
		  "0.0000125 compare=0 difference=0.0000125;@~:-1;;0 counter=0" },
		{ { "--plugin", "--label=" + std::string(32, 'L'), "L=1", "d", "new", "", "" }, "8", 3,
		  std::string(32, 'L') + " UNKNOWN - First run: compare file 2 >new< made, the next run"
		  " compares\nCompare file >new< open error: new: " + NoSuch },
		// Two files: the line named is the first in alarm; a copy refused
		// during an alarm is said, and kept in the log.
		{ { "--plugin", "D=1", "L=2", "X=1", "d", "e", "", "" }, "x\n95\n5", 2,
		  "TORQUELIN CRITICAL - value 95 above 90 by more than 1 (d line 2 word 1) | value=95 compare=90 "
		  "difference=5;;1;0 counter=1\nCopy file >e< error: e: a program; without V= the argument after"
		  " the compare file is the previous run's data" },
	};
	Write("e", "#!\n90\n5\n");
	for (const Row &row : rows) {
		SCOPED_TRACE(row.out);
		Write("d", std::string(row.word) + "\n");
		Result r = Run(row.args);
		EXPECT_EQ(r.code, row.code);
		EXPECT_EQ(r.out, row.out + "\n");
	}
	EXPECT_NE(Run({ "--status", "Plomt.log" }).out.find("\talarm, last run failed\t1\t"), std::string::npos);
	// Neither the command's words nor the usage.
	unlink(Path("Plomt.log").c_str());
	Result r = Run({ "--plugin", "v=0", "L=1", "d", said, "" });
	EXPECT_EQ(r.out.find("said") + r.err.size(), std::string::npos);
	r = Run({ "--plugin", "x=y" });
	EXPECT_EQ(r.out + r.err, "TORQUELIN UNKNOWN - Parameter error>x=y<\n");
}

// The commands learn what happened from their environment: the alarm from
// its first line in alarm, the return from the last line compared, every
// digit and the difference as decimal arithmetic has it.  The run's
// variables replace a caller's of the same name, each set once; a caller's
// other ones stay, a run variable's name in front of theirs too.
TEST_F(Decision, CommandsKnowTheRun)
{
	if (WindowsBuild())
		GTEST_SKIP() << "the commands are written for sh";
	// The environment as the command was given it, before a shell merges
	// two entries of one name.
	const std::string dump =
	    "tr '\\0' '\\n' </proc/$$/environ | grep ^TORQUELIN_ | LC_ALL=C sort >";
	const std::vector<std::string> args = { "D=0.5", "L=2", "W=2", "X=2", "new", "old",
		dump + "alarm", dump + "back", "s.log" };
	const std::string first = "h\nx 1\nx 2\nx 3\n", second = "h\nx 1.25\nx 12.5\nx 30\n";
	const std::string third = "h\nx 1.25\nx 12.5\nx 30.25\n";
	const std::string alarm = "TORQUELIN_ALARM_LINES=2\nTORQUELIN_ATTEMPT=1\nTORQUELIN_COMPARE=2\n"
	    "TORQUELIN_COUNTER=1\nTORQUELIN_COUNTER_BEFORE=0\nTORQUELIN_DIFFERENCE=10.5\n"
	    "TORQUELIN_EVENT=first-alarm\nTORQUELIN_EXIT=1\nTORQUELIN_FILE2=old\n"
	    "TORQUELIN_FILE=new\nTORQUELIN_LINE=3\nTORQUELIN_LOG=s.log\n";
	const std::string alarmRest = "TORQUELIN_MARGIN=0.5\nTORQUELIN_NORMAL_LINES=1\n"
	    "TORQUELIN_NOTICE=alarm\nTORQUELIN_VALUE=12.5\nTORQUELIN_WORD=2\n";
	struct Row {
		std::vector<std::string> caller;  // the caller's own variables
		std::string old, now, log;        // the files before the run
		int code;
		const char *dump;
		std::string vars;
	} rows[] = {
		{ {}, first, second, "0\n7\n", 1, "alarm", alarm + alarmRest },
		{ {}, second, third, "1\n0\n", 255, "back",
		  "TORQUELIN_ALARM_LINES=0\nTORQUELIN_ATTEMPT=1\nTORQUELIN_COMPARE=30\nTORQUELIN_COUNTER=0\n"
		  "TORQUELIN_COUNTER_BEFORE=1\nTORQUELIN_DIFFERENCE=0.25\nTORQUELIN_EVENT=return-to-normal\n"
		  "TORQUELIN_EXIT=-1\nTORQUELIN_FILE2=old\nTORQUELIN_FILE=new\nTORQUELIN_LINE=4\n"
		  "TORQUELIN_LOG=s.log\nTORQUELIN_MARGIN=0.5\nTORQUELIN_NORMAL_LINES=3\n"
		  "TORQUELIN_NOTICE=return\nTORQUELIN_VALUE=30.25\nTORQUELIN_WORD=2\n" },
		{ {}, third, "h\nx 1.25\nx 12.5\nx 1765100060.4\n", "0\n7\n", 1, "alarm",
		  "TORQUELIN_ALARM_LINES=1\nTORQUELIN_ATTEMPT=1\nTORQUELIN_COMPARE=30.25\n"
		  "TORQUELIN_COUNTER=1\nTORQUELIN_COUNTER_BEFORE=0\nTORQUELIN_DIFFERENCE=1765100030.15\n"
		  "TORQUELIN_EVENT=first-alarm\nTORQUELIN_EXIT=1\nTORQUELIN_FILE2=old\nTORQUELIN_FILE=new\n"
		  "TORQUELIN_LINE=4\nTORQUELIN_LOG=s.log\nTORQUELIN_MARGIN=0.5\nTORQUELIN_NORMAL_LINES=2\n"
		  "TORQUELIN_NOTICE=alarm\nTORQUELIN_VALUE=1765100060.4\nTORQUELIN_WORD=2\n" },
		{ { "TORQUELIN_LOGS=keep", "TORQUELIN_VALUE=stale", "TORQUELIN_FILE2=x",
		    "TORQUELIN_EXIT=" }, first, second, "0\n7\n", 1, "alarm",
		  alarm + "TORQUELIN_LOGS=keep\n" + alarmRest },
	};
	for (const Row &row : rows) {
		SCOPED_TRACE(row.dump + std::string(", the caller's ") +
		    std::to_string(row.caller.size()));
		// The caller's variables first, then the suite's environment
		// without its own TORQUELIN_ settings.
		std::vector<std::string> words = { "env", "-i" };
		words.insert(words.end(), row.caller.begin(), row.caller.end());
		for (char **e = environ; *e; e++)
			if (strncmp(*e, "TORQUELIN_", 10) != 0)
				words.push_back(*e);
		words = ToolWords(args, words);
		remove(Path(row.dump).c_str());
		Write("old", row.old);
		Write("new", row.now);
		Write("s.log", row.log);
		EXPECT_EQ(Exec(words).code, row.code);
		EXPECT_EQ(Read(row.dump), row.vars);
	}
}

// The margin test: strictly greater, in decimal arithmetic on the numbers
// as written, never a NaN, and the inverse flag swapping the outcome.
TEST_F(Decision, MarginTest)
{
	struct Row {
		std::vector<std::string> opts;
		const char *word;
		int code;
		const char *shown = nullptr;  // the word is no number, as said
	} rows[] = {
		{ { "v=10", "D=0.5" }, "9.4", 1 },
		{ { "v=10", "D=0.5", "I" }, "9.4", 0 },
		// Binary arithmetic, single or double, errs either way here (the
		// unit table of Above holds the rest).
		{ { "v=10", "D=0.4" }, "10.4", 0 },
		{ { "v=16777216", "D=0" }, "16777217", 1 },
		// Strictly above the margin, and i swaps the outcome.
		{ { "v=10", "D=0.5" }, "10.5", 0 },
		{ { "v=10", "D=0.5" }, "10.50001", 1 },
		{ { "v=10", "D=0.5", "i" }, "10.5", 1 },
		{ { "v=10", "D=0" }, "10.000001", 1 },
		{ { "v=0.1", "D=0" }, "0.1", 0 },
		{ { "v=10", "D=-0" }, "10", 0 },
		// A unit after the number is no part of it.
		{ { "v=90", "D=2%" }, "93%", 1 },
		{ { "v=10", "D=2" }, "12ms", 0 },
		// Beyond the double range: the largest double, never a NaN.
		{ { "v=0", "D=1e300" }, "1e309", 1 },
		{ { "v=1e309", "D=0" }, "1e310", 0 },
	};
	for (const Row &row : rows) {
		std::vector<std::string> args = row.opts;
		args.insert(args.end(), { "L=1", "data", E, R });
		// The log's lines are the status log's tables to pin.
		Check({ std::string(row.word) + " " + row.opts[0] + " " + row.opts[1],
		    { { "data", std::string(row.word) + "\n" } }, args, row.code,
		    row.shown ? "\nCompare file >data< line 1 word 1 >" + std::string(row.shown) +
		    "< is not a number.\n\n" : "", { { "Plomt.log", Any } },
		    row.code == 1 ? "E" : "" });
	}
}

// A socket bound at /dev/log for one test, where the machine has none.  It
// hears every run on the machine: a test keeps the lines naming its log.
struct DevLog {
	int fd = -1;
	~DevLog()
	{
		if (fd >= 0 && close(fd) == 0)
			unlink("/dev/log");
	}
	// The lines heard that hold mark, as "<priority>text".
	std::vector<std::string> Take(const std::string &mark)
	{
		std::vector<std::string> lines;
		char buf[4096];
		ssize_t n;
		while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
			// A line feed at the end is some C libraries' (musl's).
			std::string m(buf, n - (buf[n - 1] == '\n'));
			if (m.find(mark) != std::string::npos && m.find("]: ") != std::string::npos)
				lines.push_back(m.substr(0, m.find('>') + 1) + m.substr(m.find("]: ") + 3));
		}
		return lines;
	}
};

// The system log hears the runs that begin or end a notified alarm, the
// runs that end in error and the commands that fail: one line each, with
// the user facility's warning (12), error (11) or notice (13).
TEST_F(Decision, TransitionsInTheSystemLog)
{
	struct sockaddr_un a = {};
	DevLog heard;
	a.sun_family = AF_UNIX;
	strcpy(a.sun_path, "/dev/log");
	// A socket that nobody listens on, left by a run of this test that
	// was killed, is taken over.
	int probe = socket(AF_UNIX, SOCK_DGRAM, 0);
	if (connect(probe, (struct sockaddr *)&a, sizeof a) != 0 && errno == ECONNREFUSED)
		unlink(a.sun_path);
	close(probe);
	if (WindowsBuild() || geteuid() != 0 || access(a.sun_path, F_OK) == 0)
		GTEST_SKIP() << "needs root, a POSIX build, and no /dev/log of the machine's";
	int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
	ASSERT_EQ(bind(fd, (struct sockaddr *)&a, sizeof a), 0) << strerror(errno);
	heard.fd = fd;
	const std::string log = Path("s.log"), in = ": log >" + log + "< value ";
	const std::string at = in + "11 compare 10 margin 0.5 line 1";
	struct Row {
		std::string option, err, ret, value;
		int code;
		std::vector<std::string> lines;
	} rows[] = {
		{ "L=1", "", R, "11", 1, { "<12>First Alarm" + at } },
		{ "L=1", E, R, "10.25", 255,
		  { "<13>Return to Normal" + in + "10.25 compare 10 margin 0.5 line 1 notice return" } },
		{ "L=1", "", R, "11", 1, { "<12>First Alarm" + at } },
		{ "L=1", "", R, "11", 2, {} },
		{ "L=1", E, R, "10.25", 255,
		  { "<13>Return to Normal" + in + "10.25 compare 10 margin 0.5 line 1 notice return" } },
		{ "L=1", "exit 127", R, "11", 1,
		  { "<12>First Alarm" + at + " notice alarm", "<11>Command >exit 127< exit status 127" + at } },
		{ "L=1", E, R, "x", 5, { "<11>Error return: log >" + log + "< no value margin 0.5 line 1:"
		  " Compare file >d< line 1 word 1 >x< is not a number" } },
		{ "L=1", E, R, "11", 2, { "<12>Continue Alarm, run 2" + at + " notice alarm attempt 2" } },
		{ "--no-syslog", E, R, "10", 255, {} },
		{ "--after=2", E, R, "11", 1, {} },
		{ "--after=2", E, R, "10", 255, {} },
		{ "--after=2", E, R, "11", 1, {} },
		{ "--after=2", E, R, "11", 2, { "<12>Continue Alarm, run 2" + at + " notice alarm" } },
		{ "--after=2", E, "-1", "11", 2, { "<12>Continue Alarm, run 3" + at + " notice reminder" } },
		{ "--after=3", E, "-1", "10", 255,
		  { "<13>Return to Normal" + in + "10 compare 10 margin 0.5 line 1" } },
		// From a counter of 0 nothing returns: -1 says so, the log hears nothing.
		{ "L=1", E, "-1", "10", 255, {} },
	};
	for (const Row &row : rows) {
		SCOPED_TRACE(row.option + " " + row.err + " " + row.value);
		Write("d", row.value + "\n");
		std::vector<std::string> args = { row.option, "v=10", "D=0.5", "d", row.err, row.ret, log };
		if (row.option[0] == '-')
			args.insert(args.begin() + 1, "L=1");
		Result r = Run(args);
		EXPECT_EQ(r.code, row.code);
		EXPECT_EQ(heard.Take(">" + log + "<"), row.lines);
	}
	// A copy refused ends a normal run in error: the log hears why.
	Write("d", "x\n10\n"), Write("e", "#!\n10\n");
	EXPECT_EQ(Run({ "L=2", "D=0.5", "d", "e", E, R, log }).code, 5);
	EXPECT_EQ(heard.Take(">" + log + "<"), std::vector<std::string>{ "<11>Error return: log >" + log +
	    "< value 10 compare 10 margin 0.5 line 2: e: a program; without V= the argument after the"
	    " compare file is the previous run's data" });
	// An alarm whose log cannot be written stands: the log hears why.
	EXPECT_EQ(Run({ "L=2", "v=0", "D=0.5", "d", E, R, "/dev/full" }).code, 1);
	const std::string full = ": log >/dev/full< value 10 compare 0 margin 0.5 line 2";
	EXPECT_EQ(heard.Take(">/dev/full<"), (std::vector<std::string>{ "<11>Log file write error" + full +
	    ": /dev/full: No space left on device", "<12>First Alarm" + full + " notice alarm" }));
}
