#include "run.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "filepolicy.h"
#include "linesource.h"
#include "process.h"
#include "statuslog.h"
#include "textutil.h"

static char LineBuf[256];
static char LineBufX[256];
static Src In1, In2;

// One compared line: its number and the two values.
struct Seen {
	long line;
	Num value, compare;
};

// What the comparison found.
struct Tally {
	long long errs, oks;   // lines in alarm and normal lines
	int failed;            // a line had too few words: the run is an error
	int dry;               // every line compared is said, nothing done
	Seen alarm;            // the first line in alarm
	Seen last;             // the last line compared
	Num compare;           // the compare value the log reports
	char target[256];      // the chosen word of the line split last
	Draft log;             // the new log, its messages first
	Why why;               // why a file failed the run, or empty
	int count;             // the counter after the run
	char said[320];        // the first error said, for a monitoring engine
	const char *key;       // --key: what line L begins with, or null
	FILE *out;             // where a dry run says what it would do
};

// What this run sends: a notice and its command, and how it went.
struct Send {
	int kind;              // NoNotice, or the notice sent
	int attempt;
	const char *cmd;       // set, empty or not, on the runs that notify
	int kept;              // the log holds it owed while it is sent
	int sent;
};

// Keeps the first error the run says, without its full stop, for the
// line a monitoring engine reads.
static void
Note(Tally *t, const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	if (t->said[0] == 0)
		vsnprintf(t->said, sizeof t->said, fmt, ap);  // NOLINT: started above
	va_end(ap);
}

// Says an error on standard error, and keeps it as Note does.
static void
Complain(Tally *t, const char *fmt, ...)
{
	char m[1024];
	va_list ap;

	va_start(ap, fmt);
	vsnprintf(m, sizeof m, fmt, ap);  // NOLINT: started above
	va_end(ap);
	fprintf(stderr, "\n%s.\n\n", m);
	Note(t, "%s", m);
}

// Says what failed with a file, and why.
static void
FileError(const char *name, const char *what, Tally *t)
{
	Complain(t, "Compare file >%s< %s", name, what);
	Reason(&t->why);
}

// Opens a compare file for reading (with copy, compare-file-1 of two-file
// mode, kept open in *in for the copy), or says why it cannot.
static FILE *
OpenCompare(const char *name, int copy, Target *in, Tally *t)
{
	FILE *f;

	if (InputOpen(name, copy, in, &t->why) != Done) {
		FileError(name, "open error", t);
		return NULL;
	}
	if ((f = Reader(in->fd)) == NULL) {
		snprintf(t->why.text, sizeof t->why.text, "%s: %s", name, ErrText());
		FileError(name, "open error", t);
	}
	if (!copy || f == NULL)
		Release(in);
	return f;
}

static void
CloseCompare(FILE *f1, FILE *f2)
{
	fclose(f1);
	if (f2)
		fclose(f2);
}

// Whether a compare file read so far without fail; says the read error
// when not.
static int
Read(const Src *s, const char *name, Tally *t)
{
	if (!SrcFailed(s))
		return 1;
	snprintf(t->why.text, sizeof t->why.text, "%s: %s", name, strerror(s->err));
	FileError(name, "read error", t);
	return 0;
}

// Reads up to line L of a compare file into buf, or with --key up to the
// first line that begins with the key after its blanks; the number of the
// line, -1 (reported) when the file has none such or cannot be read.
static long
GoTo(Src *s, const char *name, char *buf, Tally *t)
{
	long at;

	if (!t->key && SrcGoTo(s, Line, buf) && !SrcFailed(s))
		return Line;
	if (t->key && (at = SrcFind(s, t->key, buf)) > 0)
		return at;
	if (!Read(s, name, t))
		return -1;
	if (t->key)
		Complain(t, "Compare file >%s< has no line holding >%s<", name, t->key);
	else
		Complain(t, "Compare file >%s< has no line %d", name, Line);
	return -1;
}

// Splits line into Par and copies its chosen word into word; returns how
// many words it has.  An empty line has none, and the table holds 20, so
// an index past them never has one.
static int
Pick(const char *line, char *word)
{
	int n = line[0] ? Parsex(line) : 0;

	word[0] = 0;
	if (n > Word && Word >= 0 && Word < 20)
		strcpy(word, Par[Word]);
	return n;
}

// Reads the chosen word of line at of the compare file name into *v, the
// word kept as the log's target.  0, reported, when the line has no such
// word; or when the word is empty or holds no number, which a value that
// is not there is not: then *stop is set, and nothing is decided.
static int
WordOf(const char *line, const char *name, long at, Num *v, Tally *t, int *stop)
{
	char shown[256];

	if (Pick(line, t->target) <= Word) {
		WordCountError(&t->log, Word, line);
		Note(t, "Word count >%d error", Word);
		t->failed = 1;
		return 0;
	}
	if (Real(t->target, v) > 0)
		return 1;
	Printable(t->target, shown, sizeof shown);
	if (shown[0])
		Complain(t, "Compare file >%s< line %ld word %d >%s< is not a number", name,
		    at, Word + 1, shown);
	else
		Complain(t, "Compare file >%s< line %ld word %d empty", name, at, Word + 1);
	*stop = 1;
	return 0;
}

// v with the digits that tell it from any other number.
static const char *
Print(char *buf, size_t size, double v)
{
	PutReal(buf, size, v);
	return buf;
}

// Compares line L of f1, and in two-file mode the X lines after it with
// those of f2, counting the lines in alarm and the normal ones.  Returns 0
// when the files cannot be compared: a line that is not there, a word that
// is empty or no number, or a read error.
static int
Compare(FILE *f1, FILE *f2, Tally *t)
{
	char v[32], c[32];
	long k, at1, at2 = 0;
	Seen s;
	int alarm, stop = 0;

	SrcOpen(&In1, f1);
	if (f2)
		SrcOpen(&In2, f2);
	t->compare = ValueC;
	// With --key each file finds its own line, where it is now.
	if ((at1 = GoTo(&In1, CompareFile1(), LineBuf, t)) < 0 ||
	    (Voff && (at2 = GoTo(&In2, CompareFile2(), LineBufX, t)) < 0))
		return 0;
	for (k = 0;; k++) {
		s.line = at1 + k;
		s.compare = t->compare;
		if (WordOf(LineBuf, CompareFile1(), s.line, &s.value, t, &stop) &&
		    (!Voff || WordOf(LineBufX, CompareFile2(), at2 + k, &s.compare, t,
		    &stop))) {
			t->compare = s.compare;
			alarm = Above(&s.value, &s.compare, &Diff);
			if (Inverse)
				alarm = !alarm;
			if (alarm && t->errs++ == 0)
				t->alarm = s;
			if (!alarm)
				t->oks++;
			t->last = s;
			if (t->dry)
				fprintf(t->out, "Line %ld:         value %s compare %s: %s\n",
				    s.line, Print(v, sizeof v, Dbl(&s.value)), Print(c, sizeof c,
				    Dbl(&s.compare)), alarm ? "alarm" : "normal");
		}
		if (stop)
			return 0;
		if (!Voff || k >= Loop || SrcAtEnd(&In1) || SrcAtEnd(&In2))
			break;
		SrcLine(&In1, LineBuf);
		SrcLine(&In2, LineBufX);
	}
	return Read(&In1, CompareFile1(), t) &&
	    (!Voff || Read(&In2, CompareFile2(), t));
}

static int
Up(int n)
{
	return n == INT_MAX ? n : n + 1;
}

// Whether an alarm that stood at count runs has been notified: it reached
// --after.  A negative counter, written by hand, counts as an alarm.
static int
Notified(int count, const Options *o)
{
	return count >= o->after || count < 0;
}

// The alarm decision from the counter and this run's lines: returns the
// exit code, moves *count on and sets *cmd to the command to run, if any.
// The command is set, empty or not, on the runs that notify: an alarm
// that reaches --after runs (with Ret-Proc -1 every alarming run from
// then on), a reminder every --repeat runs after it, and the end of such
// an alarm.
static int
Decide(int *count, const Tally *t, int ret, const Options *o, const char **cmd)
{
	int minus = strcmp(RetProc(), "-1") == 0;
	int was = *count;

	*cmd = NULL;
	if (was != 0 || minus) {
		if (t->errs > 0) {
			ret = was != 0 ? 2 : 1;
			*count = Up(was);
		} else {
			*count = 0;
			ret = -1;
			if (t->oks > 0 && !minus && Notified(was, o))
				*cmd = RetProc();
		}
	} else if (t->errs > 0) {
		*count = 1;
		ret = 1;
	}
	if (t->errs > 0 && (*count == o->after || (minus && Notified(*count, o)) ||
	    (o->repeat > 0 && *count > o->after &&
	    (*count - o->after) % o->repeat == 0)))
		*cmd = ErrProc();
	return ret;
}

// What this run sends: the notice its decision brings, else, in the state
// it was owed in, what the log owes and no live run is sending.  News of
// a transition replaces what was owed; a run with no news keeps it, and
// so does an alarm not yet told (--after), which a return owed before it
// may outlast.
static void
Plan(Status *s, int ret, const Options *o, Send *n)
{
	Owed *owed = &s->owed;

	n->kind = NoNotice;
	// A reminder while the alarm's first page is owed sends that page,
	// unless a live run sends it now.
	if (n->cmd && n->cmd[0] && n->cmd == ErrProc() && s->CStatus != o->after &&
	    owed->kind == AlarmNotice) {
		if (!Alive(owed->sender)) {
			n->kind = AlarmNotice;
			n->attempt = owed->attempt + 1;
		}
	} else if (n->cmd && n->cmd[0]) {
		n->kind = n->cmd == RetProc() ? ReturnNotice : s->CStatus == o->after ?
		    AlarmNotice : ReminderNotice;
		n->attempt = 1;
	} else if ((ret == 1 || ret == -1) && (n->cmd || strcmp(RetProc(), "-1") == 0)) {
		owed->kind = NoNotice;
	} else if (owed->kind != NoNotice && !Alive(owed->sender) &&
	    (owed->kind == ReturnNotice ? ret == 0 || ret == -1 : ret == 2)) {
		n->kind = owed->kind;
		n->attempt = owed->attempt + 1;
		n->cmd = n->kind == ReturnNotice ? RetProc() : ErrProc();
	}
	// On disk before the command runs: a run killed while sending leaves
	// it owed, and none sends it while this one does.  A log that keeps
	// nothing (a pipe, a device) owes nothing.
	if ((n->kept = n->kind != NoNotice && s->keeps)) {
		owed->kind = n->kind;
		owed->attempt = n->attempt;
		Self(owed->sender, sizeof owed->sender);
	}
}

// The line a message about this run names: the first in alarm, or on a
// return the last compared; null when none was compared.
static const Seen *
Shown(const Tally *t, int ret)
{
	if (t->errs + t->oks == 0)
		return NULL;
	return t->errs > 0 && ret != -1 ? &t->alarm : &t->last;
}

// The command's environment: what happened, the line it happened on, and
// what the command is sent for.
static void
Describe(const Tally *t, int ret, int before, int after, const Send *n,
    const char **vars)
{
	enum { Vars = 17 };
	static char buf[Vars][320];
	const size_t m = sizeof buf[0];
	const Seen *s = Shown(t, ret);
	char v[32];
	int k = 0;

	snprintf(buf[k++], m, "TORQUELIN_EVENT=%s", ret == 1 ? "first-alarm" :
	    ret == 2 ? "continue-alarm" : ret == -1 ? "return-to-normal" : "normal");
	snprintf(buf[k++], m, "TORQUELIN_EXIT=%d", ret);
	snprintf(buf[k++], m, "TORQUELIN_NOTICE=%s", Notices[n->kind]);
	snprintf(buf[k++], m, "TORQUELIN_ATTEMPT=%d", n->attempt);
	snprintf(buf[k++], m, "TORQUELIN_VALUE=%s", Print(v, sizeof v, Dbl(&s->value)));
	snprintf(buf[k++], m, "TORQUELIN_COMPARE=%s", Print(v, sizeof v, Dbl(&s->compare)));
	snprintf(buf[k++], m, "TORQUELIN_DIFFERENCE=%s",
	    Print(v, sizeof v, Apart(&s->value, &s->compare)));
	snprintf(buf[k++], m, "TORQUELIN_MARGIN=%s", Print(v, sizeof v, Dbl(&Diff)));
	snprintf(buf[k++], m, "TORQUELIN_LINE=%ld", s->line);
	snprintf(buf[k++], m, "TORQUELIN_WORD=%d", Word + 1);
	snprintf(buf[k++], m, "TORQUELIN_COUNTER_BEFORE=%d", before);
	snprintf(buf[k++], m, "TORQUELIN_COUNTER=%d", after);
	snprintf(buf[k++], m, "TORQUELIN_ALARM_LINES=%lld", t->errs);
	snprintf(buf[k++], m, "TORQUELIN_NORMAL_LINES=%lld", t->oks);
	snprintf(buf[k++], m, "TORQUELIN_FILE=%s", CompareFile1());
	snprintf(buf[k++], m, "TORQUELIN_FILE2=%s", Voff ? CompareFile2() : "");
	snprintf(buf[k++], m, "TORQUELIN_LOG=%s", LogFile());
	for (k = 0; k < Vars; k++)
		vars[k] = buf[k];
	vars[k] = NULL;
}

// One line to the system log: what happened, the log, the value, the
// compare value, the margin and the line, then more: the notice, or why a
// file failed the run.
static void
Tell(const Options *o, int severity, const char *what, const Seen *s,
    const char *more)
{
	char m[1024 + sizeof(Why)], v[40], c[40], d[40];
	int n;

	if (!o->syslog || o->dry)
		return;
	if (s)
		n = snprintf(m, 1024, "%s: log >%s< value %s compare %s margin %s"
		    " line %ld", what, LogFile(), Print(v, sizeof v, Dbl(&s->value)),
		    Print(c, sizeof c, Dbl(&s->compare)), Print(d, sizeof d, Dbl(&Diff)),
		    s->line);
	else
		n = snprintf(m, 1024, "%s: log >%s< no value margin %s line %d",
		    what, LogFile(), Print(d, sizeof d, Dbl(&Diff)), Line);
	if (more && more[0] && n > 0 && n < 1024)
		snprintf(m + n, sizeof m - n, "%s", more);
	Printable(m, m, sizeof m);
	SysLog(severity, m);
}

// Tells the system log of a run that begins or ends a notified alarm (one
// that runs a command, or would were it not empty, and a return from an
// alarm that was notified), and of one that sends what the log owed; each
// with the notice it sends.
static void
Transition(const Options *o, const Tally *t, int ret, int before, int after,
    const Send *n)
{
	char what[64], notice[48] = "";

	if (n->kind != NoNotice)
		snprintf(notice, sizeof notice, " notice %s%s%.0d", Notices[n->kind],
		    n->attempt > 1 ? " attempt " : "", n->attempt > 1 ? n->attempt : 0);
	if (ret == -1 && before != 0 && Notified(before, o))
		Tell(o, SevNotice, "Return to Normal", Shown(t, ret), notice);
	else if (ret == 1 && n->cmd)
		Tell(o, SevWarning, "First Alarm", Shown(t, ret), notice);
	else if (ret == 2 && n->cmd) {
		snprintf(what, sizeof what, "Continue Alarm, run %d", after);
		Tell(o, SevWarning, what, Shown(t, ret), notice);
	} else if (n->kind != NoNotice)
		Tell(o, SevNotice, "Normal", Shown(t, ret), notice);
}

// Runs cmd and, when it fails, says so on standard error and in the
// system log; whether it did its work: it started, was found and ran to
// its end (with --retry, to an exit status of 0).  The run's exit code
// stays as decided.
static int
Perform(const Options *o, const Tally *t, int ret, const char *cmd,
    const char *const *vars)
{
	char m[600];
	int how, code, started;

	if (!(started = RunCommand(cmd, vars, o->timeout, o->plugin != 0, &how, &code)))
		snprintf(m, sizeof m, "Command >%s< start error", cmd);
	else if (how == TimedOut)
		snprintf(m, sizeof m, "Command >%s< timed out after %d s", cmd, code);
	else if (how == Signalled)
		snprintf(m, sizeof m, "Command >%s< ended by signal %d", cmd, code);
	else if (code != 0)
		snprintf(m, sizeof m, "Command >%s< exit status %d", cmd, code);
	else
		return 1;
	fprintf(stderr, "\n%s.\n\n", m);
	Tell(o, SevError, m, Shown(t, ret), NULL);
	// 126 and 127 are the shell's, 9009 cmd's: no such command to run.
	return started && how == Exited && !o->retry && code != 126 && code != 127 &&
	    code != 9009;
}

// Tells the system log of a run that ends in error; returns ret.
static int
Finish(const Options *o, int ret, const Tally *t)
{
	char more[sizeof(Why) + 2];

	snprintf(more, sizeof more, ": %s", t->why.text);
	if (ret == 5)
		Tell(o, SevError, "Error return", Shown(t, ret), t->why.text[0] ? more : NULL);
	return ret;
}

// Two-file mode ends by copying compare-file-1 over compare-file-2, so that
// the next run compares against this run's data.
static int
Copy(int ret, Target *in, Tally *t)
{
	Why w;

	if (Voff && t->dry) {
		fprintf(t->out, "Would copy:      >%s< over >%s<\n", CompareFile1(),
		    CompareFile2());
	} else if (Voff && CopyOver(in, CompareFile2(), &w) != Done) {
		Complain(t, "Copy file >%s< error", CompareFile2());
		Reason(&w);
		if (ret == 0)
			ret = 5;
		if (ret == 5 && !t->why.text[0])
			t->why = w;
	}
	Release(in);
	return ret;
}

// Runs the command of notice n, if any, with what happened in its
// environment; then the log owes it no more, or owes it still, by the
// record this run wrote as sender.
static void
Notify(const Options *o, const Tally *t, int ret, int before, int after, Send *n,
    const char *sender)
{
	const char *vars[18];
	Why w;

	Transition(o, t, ret, before, after, n);
	if (n->kind == NoNotice)
		return;
	Describe(t, ret, before, after, n, vars);
	n->sent = Perform(o, t, ret, n->cmd, vars);
	if (n->kept)
		SettleOwed(LogFile(), sender, n->sent, &w);
}

// A command text that names a status log: an argument left out moved the
// log's name into a command's place.  Said, and the run goes on.
static void
Misplaced(const Options *o, const char *role, const char *text)
{
	char rest[64], m[400];
	long long written;
	Status s;
	FILE *f;
	Why w;

	if (text[0] == 0 || strcmp(text, "-1") == 0 ||
	    (f = ReadRegular(text, &written, &w)) == NULL)
		return;
	if (ScanStatus(f, &s, rest, sizeof rest) && strstr(rest, "\nCompare value = ")) {
		snprintf(m, sizeof m, "%s >%s< is a status log: with Err-Proc or"
		    " Ret-Proc left out, the log's name takes a command's place", role, text);
		fprintf(stderr, "\n%s.\n\n", m);
		Tell(o, SevWarning, m, NULL, NULL);
	}
	fclose(f);
}

// The counter and what the log owes, read without a lock and without
// making a log: for a dry run, which changes nothing.
static void
Peek(Status *s)
{
	char rest[4096];
	long long written;
	FILE *f;
	Why w;

	memset(s, 0, sizeof *s);
	if ((f = ReadRegular(LogFile(), &written, &w)) != NULL) {
		ScanStatus(f, s, rest, sizeof rest);
		fclose(f);
	}
	s->LStatus = s->CStatus;
}

// What a dry run would have done; s and n null for a run that ends before
// it reads the counter.
static void
Said(FILE *out, int ret, int before, const Status *s, const Send *n)
{
	static const char *const events[] = { "Return to Normal", "Normal",
	    "First Alarm", "Continue Alarm", "", "", "Error return" };

	if (s)
		fprintf(out, "Counter:         %d, then %d\n", before, s->CStatus);
	fprintf(out, "Decision:        %s, exit code %d\n", events[ret + 1], ret);
	// An empty command runs nothing, and what was owed is settled.
	if (n && n->kind != NoNotice && n->cmd[0])
		fprintf(out, "Would run:       %s >%s<, notice %s, attempt %d\n",
		    n->cmd == RetProc() ? "Ret-Proc" : "Err-Proc", n->cmd,
		    Notices[n->kind], n->attempt);
}

// The roles of the arguments, as a dry run says them.
static void
Roles(FILE *out, const char *key)
{
	char v[32], d[32], l[280];

	fprintf(out, "Mode:            %s\n", Voff ? "two files" : "one value");
	fprintf(out, "Compare file:    >%s<\n", CompareFile1());
	if (Voff)
		fprintf(out, "Compare file 2:  >%s<\n", CompareFile2());
	else
		fprintf(out, "Compare value:   %s\n", Print(v, sizeof v, Dbl(&ValueC)));
	if (key)
		snprintf(l, sizeof l, "the line holding >%s<", key);
	else
		snprintf(l, sizeof l, "L=%d", Line);
	fprintf(out, "Line, word:      %s W=%d X=%d, margin D=%s%s\n", l, Word + 1,
	    Voff ? Loop : 0, Print(d, sizeof d, Dbl(&Diff)), Inverse ? ", inverse" : "");
	fprintf(out, "Err-Proc:        >%s<\n", ErrProc());
	fprintf(out, "Ret-Proc:        >%s<\n", RetProc());
	fprintf(out, "Log file:        >%s<%s\n", LogFile(), Parms[3 + Voff][0] ? "" :
	    " (the default)");
}

// One check, as its steps: t receives what the comparison found.
static int
Check(const Options *o, Tally *t)
{
	FILE *f1, *f2 = NULL;
	Target in1, in2, log;
	Status s;
	Send n = {};
	char more[sizeof(Why) + 2];
	int ret = 5, ok, before, r;
	Why w;

	if (t->dry)
		Roles(t->out, t->key);
	Misplaced(o, "Err-Proc", ErrProc());
	Misplaced(o, "Ret-Proc", RetProc());
	if ((f1 = OpenCompare(CompareFile1(), Voff, &in1, t)) == NULL)
		return 5;
	if (Voff && (f2 = OpenCompare(CompareFile2(), 0, &in2, t)) == NULL) {
		fclose(f1);
		if (t->dry)
			Said(t->out, 5, 0, NULL, NULL);
		return Copy(5, &in1, t);
	}
	if (!OpenStatus(LogFile(), &log, t->dry, &t->why)) {
		Note(t, "Log file open error");
		CloseCompare(f1, f2);
		if (t->dry)
			Said(t->out, 5, 0, NULL, NULL);
		return Copy(5, &in1, t);
	}
	ok = Compare(f1, f2, t);
	CloseCompare(f1, f2);

	// Runs on one log take turns from reading its counter to putting the
	// new log in place; the compare files, however slow, come before.
	if (t->dry)
		Peek(&s);
	else if ((r = ReadStatus(&log, &s, &w)) == LockLost) {
		t->why = w;
		Note(t, "Log file open error");
		return Copy(5, &in1, t);
	} else if (r == LockTimedOut) {
		snprintf(more, sizeof more, ": %s", w.text);
		Tell(o, SevWarning, "Log file still locked, going on without the lock",
		    NULL, more);
	}
	before = s.CStatus;
	// A run that compared no line has no news: the counter stays, and an
	// error passes the second number on as it was.
	if (ok && t->errs + t->oks > 0)
		ret = Decide(&s.CStatus, t, t->failed ? 5 : 0, o, &n.cmd);
	if (ret == 5 || t->failed)
		s.LStatus = s.LStatusX;
	t->count = s.CStatus;
	Plan(&s, ret, o, &n);
	if (t->dry) {
		Said(t->out, ret, before, &s, &n);
		return Copy(ret, &in1, t);
	}
	// On disk before any command runs, which can then neither lose nor
	// repeat this run's alarm, nor hold up the next run.
	if (!WriteStatus(&log, &t->log, &s, Dbl(&t->compare), t->target, Dbl(&Diff),
	    &t->why)) {
		Note(t, "Log file write error");
		if (ret == 0)
			ret = 5;
	}
	Notify(o, t, ret, before, s.CStatus, &n, s.owed.sender);
	return Copy(ret, &in1, t);
}

// A number as the monitoring plugins' performance data takes it: the
// digits that tell it from any other, with no exponent.  Any double's fit
// in 400 bytes.
static const char *
Figure(char *buf, size_t size, double v)
{
	char s[40], *e, *d = s + (v < 0), *q;
	size_t k = 0;
	int n, at, i;

	Print(s, sizeof s, v);
	if ((e = strchr(s, 'e')) == NULL)
		return strcpy(buf, s);
	// The digits alone, and how many stand before the point.
	*e = 0;
	if ((q = strchr(d, '.')) != NULL)
		memmove(q, q + 1, strlen(q));
	n = (int)strlen(d);
	at = 1 + (int)strtol(e + 1, NULL, 10);
	if (d > s)
		buf[k++] = '-';
	for (i = at < 1 ? at - 1 : 0; (i < n || i < at) && k + 2 < size; i++) {
		if (i == at)
			buf[k++] = '.';
		buf[k++] = i >= 0 && i < n ? d[i] : '0';
	}
	buf[k] = 0;
	return buf;
}

// text on the line a monitoring engine reads, where a '|' would begin the
// performance data: shown printable, and '|' as '?'.
static const char *
Tidy(const char *text, char *buf, size_t size)
{
	char *p = buf;

	Printable(text, buf, size);
	while ((p = strchr(p, '|')) != NULL)
		*p = '?';
	return buf;
}

int
Unknown(const char *why)
{
	char shown[sizeof(Why) + 400];

	printf("TORQUELIN UNKNOWN - %s\n", Tidy(why, shown, sizeof shown));
	return 3;
}

// The one line a monitoring engine reads, and its exit code: OK for a
// normal run and a return, CRITICAL (WARNING with --plugin=warning) for
// an alarm, UNKNOWN for an error.  Then the value, the compare value, the
// difference with the margin as its threshold (a range inside which an
// inverse check alarms), and the counter.
static int
Plugin(const Options *o, const Tally *t, int ret, int count)
{
	static const char *const states[] = { "OK", "WARNING", "CRITICAL" };
	char v[400], c[400], d[400], m[400], why[sizeof(Why) + 400], at[300];
	const Seen *s = Shown(t, ret);
	int code = ret == 1 || ret == 2 ? o->plugin : 0;

	if (ret == 5) {
		snprintf(why, sizeof why, "%s%s%s", t->said[0] ? t->said : "Error return",
		    t->why.text[0] ? ": " : "", t->why.text);
		return Unknown(why);
	}
	Print(v, sizeof v, Dbl(&s->value));
	Print(c, sizeof c, Dbl(&s->compare));
	Print(m, sizeof m, Dbl(&Diff));
	Tidy(CompareFile1(), at, sizeof at);
	printf("TORQUELIN %s - value %s ", states[code], v);
	if (Above(&s->value, &s->compare, &Diff))
		printf("%s %s by more than %s", Dbl(&s->value) < Dbl(&s->compare) ?
		    "below" : "above", c, m);
	else
		printf("within %s of %s", m, c);
	printf(" (%s line %ld word %d)", at, s->line, Word + 1);
	Figure(m, sizeof m, Dbl(&Diff));
	// A margin below 0 ends a range that starts at minus infinity.
	snprintf(why, sizeof why, "%s%s%s", Inverse ? "@" : "", Dbl(&Diff) < 0 ? "~:" :
	    Inverse ? "0:" : "", m);
	printf(" | value=%s compare=%s", Figure(v, sizeof v, Dbl(&s->value)),
	    Figure(c, sizeof c, Dbl(&s->compare)));
	printf(" difference=%s;%s;%s;0 counter=%d\n",
	    Figure(d, sizeof d, Apart(&s->value, &s->compare)),
	    o->plugin == 1 ? why : "", o->plugin == 1 ? "" : why, count);
	return code;
}

int
Run(const Options *o)
{
	static Tally t;
	int ret;

	t.dry = o->dry;
	t.key = o->key;
	t.out = o->plugin ? stderr : stdout;
	ret = Finish(o, Check(o, &t), &t);
	return o->plugin ? Plugin(o, &t, ret, t.count) : ret;
}

int
Words(const Options *o)
{
	static Tally t;
	char word[256], shown[256], num[32];
	Target in;
	long at;
	Num v;
	FILE *f;
	int i, n;

	t.key = o->key;
	if ((f = OpenCompare(CompareFile1(), 0, &in, &t)) == NULL)
		return 5;
	SrcOpen(&In1, f);
	at = GoTo(&In1, CompareFile1(), LineBuf, &t);
	fclose(f);
	if (at < 0)
		return 5;
	Printable(LineBuf, shown, sizeof shown);
	printf("Line %ld of >%s<: >%s<\n", at, CompareFile1(), shown);
	n = Pick(LineBuf, word);
	for (i = 0; i < n; i++) {
		Printable(Par[i], shown, sizeof shown);
		if (Real(Par[i], &v) > 0)
			printf("W=%-3d >%s<  reads %s\n", i + 1, shown,
			    Print(num, sizeof num, Dbl(&v)));
		else
			printf("W=%-3d >%s<  not a number\n", i + 1, shown);
	}
	if (n == 0)
		printf("No words: every W is a word count error.\n");
	else if (n < 20)
		printf("After the last word: W=%d and higher are word count errors.\n",
		    n + 1);
	else
		printf("After W=20: every W is a word count error.\n");
	return 0;
}
