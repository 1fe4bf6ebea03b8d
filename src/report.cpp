// How a run is told to the readers that hear of it at its end: a
// monitoring engine, and the report of a dry run.
#include "run.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "textutil.h"

const char *
Proc(int kind)
{
	return kind == ReturnNotice ? RetProc() : kind != NoNotice ? ErrProc() : "";
}

const Seen *
Shown(const Tally *t, int ret)
{
	if (t->errs + t->oks == 0)
		return NULL;
	return t->errs > 0 && ret != -1 ? &t->alarm : &t->last;
}

const char *
Failure(void)
{
	return Told.first[0] ? Told.first : "Error return";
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
Unknown(const Options *o, const char *why)
{
	char shown[sizeof(Why) + 400];

	printf("%s UNKNOWN - %s\n", o->label, Tidy(why, shown, sizeof shown));
	return 3;
}

// The one line a monitoring engine reads of a run that decided: OK for a
// normal run and a return, CRITICAL (WARNING with --plugin=warning) for
// an alarm.  Then the value, the compare value, the difference with the
// margin as its threshold (a range inside which an inverse check alarms),
// and the counter.
static int
First(const Options *o, const Tally *t, int ret)
{
	static const char *const states[] = { "OK", "WARNING", "CRITICAL" };
	char v[400], c[400], d[400], m[400], why[sizeof(Why) + 400], at[300];
	const Seen *s = Shown(t, ret);
	const char *unit = Suffix(t->target);
	int code = ret == 1 || ret == 2 ? o->plugin : 0;

	Print(v, sizeof v, Dbl(&s->value));
	Print(c, sizeof c, Dbl(&s->compare));
	Print(m, sizeof m, Dbl(&Diff));
	strcat(m, t->ns ? "/s" : "");
	Tidy(CompareFile1(), at, sizeof at);
	printf("%s %s - value %s ", o->label, states[code], v);
	if (Above(&s->value, &s->compare, &t->margin))
		printf("%s %s by more than %s", Dbl(&s->value) < Dbl(&s->compare) ?
		    "below" : "above", c, m);
	else
		printf("within %s of %s", m, c);
	printf(" (%s line %ld word %d)", at, s->line, Word + 1);
	Figure(m, sizeof m, Dbl(&Diff));
	// A margin below 0 ends a range that starts at minus infinity.
	snprintf(why, sizeof why, "%s%s%s", Inverse ? "@" : "", Dbl(&Diff) < 0 ? "~:" :
	    Inverse ? "0:" : "", m);
	// Each number with the word's unit, but a rate.
	printf(" | value=%s%s compare=%s%s", Figure(v, sizeof v, Dbl(&s->value)), unit,
	    Figure(c, sizeof c, Dbl(&s->compare)), unit);
	printf(" difference=%s%s;%s;%s;0 counter=%d\n", Figure(d, sizeof d, Change(s, t)),
	    t->ns ? "" : unit, o->plugin == 1 ? why : "", o->plugin == 1 ? "" : why, t->count);
	return code;
}

int
Plugin(const Options *o, const Tally *t, int ret)
{
	int code = ret == 5 ? Unknown(o, Failure()) : First(o, t, ret);
	size_t n = ret == 5 ? strlen(Failure()) : 0;
	const char *p, *e;

	// Then what the run had to say, a line each, but what the first line
	// said: the long output, where a '|' would begin performance data.
	for (p = Told.lines; *p; p = e + (*e != 0)) {
		e = p + strcspn(p, "\n");
		if ((size_t)(e - p) == n && strncmp(p, Failure(), n) == 0) {
			n = 0;
			continue;
		}
		for (; p < e; p++)
			putchar(*p == '|' ? '?' : *p);
		putchar('\n');
	}
	return code;
}

// A name or command as a terminal may show it.
static const char *
Safe(const char *text, char *buf, size_t size)
{
	Printable(text, buf, size);
	return buf;
}

void
Report(const Tally *t, int ret)
{
	static const char *const events[] = { "Return to Normal", "Normal",
	    "First Alarm", "Continue Alarm", "", "", "Error return" };
	static char a[4096], b[4096], c[4096];  // as long as a path
	const char *cmd = Proc(t->n.kind);
	char v[32], d[32], l[sizeof c + 32];

	// The roles of the arguments first.
	printf("Mode:            %s\nCompare file:    >%s<\n", Voff ? "two files" :
	    "one value", Safe(CompareFile1(), a, sizeof a));
	printf(Voff ? "Compare file 2:  >%s<\n" : "Compare value:   %s\n", Voff ?
	    Safe(CompareFile2(), b, sizeof b) : Print(v, sizeof v, Dbl(&ValueC)));
	if (t->key)
		snprintf(l, sizeof l, "the line holding >%s<", Safe(t->key, c, sizeof c));
	else
		snprintf(l, sizeof l, "L=%d", Line);
	printf("Line, word:      %s W=%d X=%d, margin D=%s%s\n", l, Word + 1,
	    Voff ? Loop : 0, Print(d, sizeof d, Dbl(&Diff)), Inverse ? ", inverse" : "");
	printf("Err-Proc:        >%s<\nRet-Proc:        >%s<\nLog file:        >%s<%s\n",
	    Safe(ErrProc(), a, sizeof a), Safe(RetProc(), b, sizeof b), Safe(LogFile(), c,
	    sizeof c), Parms[3 + Voff][0] ? "" : " (the default)");
	fwrite(t->seen, 1, t->len, stdout);
	if (t->read)
		printf("Counter:         %d, then %d\n", t->before, t->count);
	printf("Decision:        %s, exit code %d\n", events[ret + 1], ret);
	// An empty command runs nothing, and what was owed is settled.
	if (cmd[0])
		printf("Would run:       %s >%s<, notice %s, attempt %d\n",
		    t->n.kind == ReturnNotice ? "Ret-Proc" : "Err-Proc", Safe(cmd, a, sizeof a),
		    Notices[t->n.kind], t->n.attempt);
	if (t->copied)
		printf("Would copy:      >%s< over >%s<\n", Safe(CompareFile1(), a, sizeof a),
		    Safe(CompareFile2(), b, sizeof b));
}
