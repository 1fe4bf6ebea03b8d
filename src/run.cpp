#include "run.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "filepolicy.h"
#include "process.h"
#include "statuslog.h"
#include "textutil.h"

// Whether an alarm that stood at count runs has been notified: it reached
// --after.  A negative counter, written by hand, counts as an alarm.
static int
Notified(int count, const Options *o)
{
	return count >= o->after || count < 0;
}

// The alarm decision from the counter and this run's lines: returns the
// exit code, moves *count on and sets *news to the notice the run brings,
// NoNotice for none.  A run brings one, its command empty or not, when
// an alarm reaches --after (with Ret-Proc -1 every alarming run from then
// on), a reminder every --repeat runs after it, and the end of such an
// alarm.
static int
Decide(int *count, const Tally *t, int ret, const Options *o, int *news)
{
	int minus = strcmp(RetProc(), "-1") == 0;
	int was = *count;

	*news = NoNotice;
	if (was != 0 || minus) {
		if (t->errs > 0) {
			ret = was != 0 ? 2 : 1;
			*count = was == INT_MAX ? was : was + 1;
		} else {
			*count = 0;
			ret = -1;
			if (!minus && Notified(was, o))
				*news = ReturnNotice;
		}
	} else if (t->errs > 0) {
		*count = 1;
		ret = 1;
	}
	if (t->errs > 0 && (*count == o->after || (minus && Notified(*count, o)) ||
	    (o->repeat > 0 && *count > o->after &&
	    (*count - o->after) % o->repeat == 0)))
		*news = *count == o->after ? AlarmNotice : ReminderNotice;
	return ret;
}

// What this run sends: the notice its decision brings, else, in the state
// it was owed in, what the log owes and no live run is sending.  News of
// a transition replaces what was owed; a run with no news keeps it, and
// so does an alarm not yet told (--after), which a return owed before it
// may outlast.
static void
Plan(Status *s, int ret, Send *n)
{
	Owed *owed = &s->owed;
	int cmd = Proc(n->news)[0] != 0;

	n->kind = NoNotice;
	// A reminder while the alarm's first page is owed sends that page; while
	// a live run still sends it, the reminder goes all the same.
	if (cmd && n->news == ReminderNotice && owed->kind == AlarmNotice &&
	    !Alive(owed->sender)) {
		n->kind = AlarmNotice;
		n->attempt = owed->attempt + 1;
	} else if (cmd) {
		n->kind = n->news;
		n->attempt = 1;
	} else if ((ret == 1 || ret == -1) && (n->news || strcmp(RetProc(), "-1") == 0)) {
		owed->kind = NoNotice;
	} else if (owed->kind != NoNotice && !Alive(owed->sender) &&
	    (owed->kind == ReturnNotice ? ret == 0 || ret == -1 : ret == 2)) {
		n->kind = owed->kind;
		n->attempt = owed->attempt + 1;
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

// The command's environment: what happened, the line it happened on, and
// what the command is sent for.
static void
Describe(const Tally *t, int ret, const Send *n, const char **vars)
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
	snprintf(buf[k++], m, "TORQUELIN_DIFFERENCE=%s", Print(v, sizeof v, Change(s, t)));
	snprintf(buf[k++], m, "TORQUELIN_MARGIN=%s", Print(v, sizeof v, Dbl(&Diff)));
	snprintf(buf[k++], m, "TORQUELIN_LINE=%ld", s->line);
	snprintf(buf[k++], m, "TORQUELIN_WORD=%d", Word + 1);
	snprintf(buf[k++], m, "TORQUELIN_COUNTER_BEFORE=%d", t->before);
	snprintf(buf[k++], m, "TORQUELIN_COUNTER=%d", t->count);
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
Transition(const Options *o, const Tally *t, int ret, const Send *n)
{
	char what[64], notice[48] = "";

	if (n->kind != NoNotice)
		snprintf(notice, sizeof notice, " notice %s%s%.0d", Notices[n->kind],
		    n->attempt > 1 ? " attempt " : "", n->attempt > 1 ? n->attempt : 0);
	if (ret == -1 && t->before != 0 && Notified(t->before, o))
		Tell(o, SevNotice, "Return to Normal", Shown(t, ret), notice);
	else if (ret == 1 && n->news)
		Tell(o, SevWarning, "First Alarm", Shown(t, ret), notice);
	else if (ret == 2 && (n->news || n->kind != NoNotice)) {
		snprintf(what, sizeof what, "Continue Alarm, run %d", t->count);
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
	Mention(m);
	Tell(o, SevError, m, Shown(t, ret), NULL);
	// 126 and 127 are the shell's, 9009 cmd's: no such command to run.
	return started && how == Exited && !o->retry && code != 126 && code != 127 &&
	    code != 9009;
}

// Two-file mode ends by copying compare-file-1 over compare-file-2, so that
// the next run compares against this run's data; but where a file could not
// be read, the change it holds is left for the next run.  A copy that fails is
// kept in the log this run wrote, and a run that would have been normal
// is an error.
static int
Copy(int ret, Target *in, Tally *t)
{
	char m[sizeof(Why) + 300];
	Why w, e;

	if (Voff && !t->unread && !(t->copied = CopyOver(in, CompareFile2(), &w) == Done)) {
		Speak("Copy file >%s< error", CompareFile2());
		Reason(&w);
		snprintf(m, sizeof m, "Copy file >%s< error: %s", CompareFile2(), w.text);
		Printable(m, m, sizeof m);
		if (t->written && ret != 5)
			Amend(LogFile(), NULL, 0, &t->log, m, &e);
		if (ret == 0)
			ret = 5;
		if (ret == 5 && !t->why.text[0])
			t->why = w;
	}
	Release(in);
	return ret;
}

// Runs the command of the notice the run sends, if any, with what happened
// in its environment; then the log owes it no more, or owes it still, by
// the record this run wrote as sender.  A dry run withholds the command.
static void
Notify(const Options *o, Tally *t, int ret, const char *sender)
{
	const char *vars[18];
	Send *n = &t->n;
	char m[100];
	Why w;

	Transition(o, t, ret, n);
	if (n->kind == NoNotice || o->dry)
		return;
	Describe(t, ret, n, vars);
	n->sent = Perform(o, t, ret, Proc(n->kind), vars);
	// A page sent that the log still owes goes again with the next run.
	if (n->kept && !Amend(LogFile(), sender, n->sent, &t->log, NULL, &w) && n->sent) {
		snprintf(m, sizeof m, "Notice >%s< sent, but the log still owes it: the next"
		    " run sends it again", Notices[n->kind]);
		Mention(m);
		Tell(o, SevError, m, Shown(t, ret), NULL);
	}
}

// A command text that names a status log: an argument left out moved the
// log's name into a command's place.  Said, and the run goes on.
static void
Misplaced(const Options *o, const char *role, const char *text)
{
	const char *rest;
	long long written;
	char m[400];
	Status s;
	Why w;

	if (text[0] == 0 || strcmp(text, "-1") == 0 ||
	    (rest = Glance(text, &s, &written, &w)) == NULL ||
	    strstr(rest, "\nCompare value = ") == NULL)
		return;
	snprintf(m, sizeof m, "%s >%s< is a status log: with Err-Proc or Ret-Proc left"
	    " out, the log's name takes a command's place", role, text);
	Mention(m);
	Tell(o, SevWarning, m, NULL, NULL);
}

// Two-file mode's first run, compare-file-2 not there: the copy makes it.
// A name that holds a shell operator is a command put where the file
// belongs, V= forgotten, and is not made.
static int
Begin(Target *in, Tally *t)
{
	const char *name = CompareFile2();
	char m[600], word[256];
	size_t k = strcspn(name, " \t");
	int ret;

	if (strpbrk(name, "|<>;`") || strstr(name, "$(")) {
		snprintf(m, sizeof m, "Compare file 2 >%s< is a command, not a file: V= looks"
		    " forgotten; nothing made", name);
		Printable(m, Told.first, sizeof Told.first);
		Mention(m);
		Release(in);
		return 5;
	}
	if ((ret = Copy(5, in, t)) == 5 && !t->copied)
		return ret;
	// Told first, the line a monitoring engine reads.
	snprintf(m, sizeof m, "First run: compare file 2 >%s< made, the next run compares",
	    name);
	Printable(m, Told.first, sizeof Told.first);
	snprintf(word, sizeof word, "%.*s", (int)k, name);
	if (name[k] && k > 0 && OnPath(word)) {
		snprintf(m, sizeof m, "Compare file 2 >%s< begins with the program >%s<: V="
		    " may be missing", name, word);
		Mention(m);
	}
	return ret;
}

// One check, as its steps: t receives what happened.
static int
Check(const Options *o, Tally *t)
{
	FILE *f1, *f2 = NULL;
	Target in1, in2, log;
	Status s;
	char more[sizeof(Why) + 2], v[40];
	long long opened;
	int ret = 5, ok, r;
	Why w;

	Misplaced(o, "Err-Proc", ErrProc());
	Misplaced(o, "Ret-Proc", RetProc());
	if ((f1 = OpenCompare(CompareFile1(), Voff, &in1, t)) == NULL)
		return 5;
	opened = Moment(-1);
	if (Voff && (f2 = OpenCompare(CompareFile2(), 0, &in2, t)) == NULL) {
		ok = Err == ErrMissing;
		fclose(f1);
		return ok ? Begin(&in1, t) : Copy(5, &in1, t);
	}
	// A rate: the margin grows with the seconds between the two files.
	t->margin = Diff;
	if (o->rate && (t->ns = opened - Moment(fileno(f2))) <= 0) {
		Speak("Compare file 2 >%s< written %s s after compare file 1 was opened: no"
		    " rate", CompareFile2(), Print(v, sizeof v, (double)-t->ns / 1e9));
		fclose(f1);
		fclose(f2);
		return Copy(5, &in1, t);
	}
	if (o->rate)
		Scale(&Diff, t->ns, &t->margin);
	ok = OpenStatus(LogFile(), &log, &t->why) ? Compare(f1, f2, t) : -1;
	fclose(f1);
	if (f2)
		fclose(f2);
	if (ok < 0)
		return Copy(5, &in1, t);

	// Runs on one log take turns from reading its counter to putting the
	// new log in place; the compare files, however slow, come before.
	if ((r = ReadStatus(&log, &s, &w)) == LockLost || r == LogUnread) {
		t->why = w;
		t->unread = r == LogUnread;
		return Copy(5, &in1, t);
	} else if (r == LockTimedOut) {
		snprintf(more, sizeof more, ": %s", w.text);
		Tell(o, SevWarning, "Log file still locked, going on without the lock",
		    NULL, more);
	}
	t->read = 1;
	t->before = s.CStatus;
	// A run that compared no line has no news: the counter stays, and an
	// error passes the second number on as it was.
	if (ok && t->errs + t->oks > 0)
		ret = Decide(&s.CStatus, t, t->failed ? 5 : 0, o, &t->n.news);
	if (ret == 5 || t->failed)
		s.LStatus = s.LStatusX;
	t->count = s.CStatus;
	Plan(&s, ret, &t->n);
	// On disk before any command runs, which can then neither lose nor
	// repeat this run's alarm, nor hold up the next run.
	if ((t->written = WriteStatus(&log, &t->log, &s, Dbl(&t->compare), t->target,
	    Dbl(&Diff), ret == 5 ? Failure() : NULL, &t->why)) == 0 && ret == 0) {
		ret = 5;
	} else if (!t->written && ret != 5) {
		// The alarm stands, and the next run may raise it again: said.
		snprintf(more, sizeof more, ": %s", t->why.text);
		Tell(o, SevError, "Log file write error", Shown(t, ret), more);
	}
	Notify(o, t, ret, s.owed.sender);
	return Copy(ret, &in1, t);
}

int
Run(const Options *o)
{
	static Tally t;
	char more[sizeof(Why) + 2];
	int ret, code = 0;

	t.key = o->key;
	Told.quiet = o->plugin != 0;
	Withheld = o->dry;
	// The system log hears of a run that ends in error.
	if ((ret = Check(o, &t)) == 5) {
		snprintf(more, sizeof more, ": %s", t.why.text[0] ? t.why.text : Told.first);
		Tell(o, SevError, "Error return", Shown(&t, ret), more[2] ? more : NULL);
	}
	if (o->plugin)
		code = Plugin(o, &t, ret);
	if (o->dry)
		Report(&t, ret);
	return o->plugin ? code : ret;
}
