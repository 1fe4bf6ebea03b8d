#include "statuslog.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files.h"
#include "textutil.h"

static const char Message[] = "Word count >";
static const char OwedLine[] = "Owed          = ";
const char *const Notices[] = { "", "alarm", "reminder", "return" };

// Passes over white space; returns the first other byte, unread.
static int
Blanks(FILE *f)
{
	int c;

	while ((c = getc(f)) == ' ' || (c >= '\t' && c <= '\r'))
		;
	if (c != EOF)
		ungetc(c, f);
	return c;
}

// Passes over the rest of a line and its line feed.
static void
SkipLine(FILE *f)
{
	int c;

	while ((c = getc(f)) != EOF && c != '\n')
		;
}

// Passes over the word-count messages that a run wrote ahead of the
// counter, two lines each; 0 when the log starts with other text.
static int
SkipMessages(FILE *f)
{
	const char *m;

	while (Blanks(f) == 'W') {
		for (m = Message; *m; m++)
			if (getc(f) != *m)
				return 0;
		SkipLine(f);
		SkipLine(f);
	}
	return 1;
}

// One decimal integer as a "%d" read takes it: white space first, then an
// optional sign and digits; saturated where "%d" would be undefined.
static int
ScanInt(FILE *f, int *v)
{
	long long n = 0;
	int c, neg = 0, digits = 0;

	Blanks(f);
	c = getc(f);
	if (c == '-' || c == '+') {
		neg = c == '-';
		c = getc(f);
	}
	for (; c >= '0' && c <= '9'; c = getc(f), digits++)
		if (n <= (long long)INT_MAX + 1)
			n = n * 10 + (c - '0');
	if (c != EOF)
		ungetc(c, f);
	if (digits == 0)
		return 0;
	if (neg)
		n = -n;
	*v = n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : (int)n;
	return 1;
}

void
Reason(const Why *w)
{
	static char shown[sizeof w->text];

	Printable(w->text, shown, sizeof shown);
	fprintf(stderr, "torquelin: %s\n", shown);
}

int
OpenStatus(const char *name, Target *log, int dry, Why *w)
{
	if ((dry ? LogLook(name, w) : LogOpen(name, log, w)) == Done)
		return 1;
	fputs("\nLog file open error.\n\n", stderr);
	Reason(w);
	return 0;
}

// What the text of a log's report says it owes, into *o; where its line
// begins, or null.
static char *
Owing(char *text, Owed *o)
{
	char *p, *e, kind[16], n[16];
	long a;
	int k;

	memset(o, 0, sizeof *o);
	for (p = text; (p = strstr(p, OwedLine)) != NULL; p++)
		if (p > text && p[-1] == '\n')
			break;
	if (p == NULL || sscanf(p + sizeof OwedLine - 1, "%15s %15s %39s", kind, n,
	    o->sender) != 3 || (a = strtol(n, &e, 10)) < 0 || a > 999999 || *e)
		return NULL;
	o->attempt = (int)a;
	for (k = AlarmNotice; k <= ReturnNotice; k++)
		if (strcmp(kind, Notices[k]) == 0)
			o->kind = k;
	return o->kind ? p : NULL;
}

int
ScanStatus(FILE *f, Status *s, char *rest, size_t size)
{
	size_t n;

	s->CStatus = s->LStatusX = 0;
	memset(&s->owed, 0, sizeof s->owed);
	rest[0] = 0;
	if (!SkipMessages(f) || !ScanInt(f, &s->CStatus))
		return 0;
	ScanInt(f, &s->LStatusX);
	// The report's lines follow the numbers, each after a line feed.
	rest[0] = '\n';
	n = fread(rest + 1, 1, size - 2, f);
	rest[n + 1] = 0;
	Owing(rest, &s->owed);
	return 1;
}

// Waits for the log's turn, and says when it goes on without it or the
// file at the name is lost (then let go).
static int
Turn(Target *log, Why *w)
{
	int r = LogLock(log, LockWait, w);

	if (r == LockTimedOut) {
		fprintf(stderr, "\nLog file >%s< still locked after %d s,"
		    " going on without the lock.\n\n", log->path, (int)LockWait);
		Reason(w);
	} else if (r == LockLost) {
		fputs("\nLog file open error.\n\n", stderr);
		Reason(w);
		CloseStatus(log);
	}
	return r;
}

int
ReadStatus(Target *log, Status *s, Why *w)
{
	char rest[4096];
	FILE *f;
	int r;

	s->CStatus = s->LStatusX = 0;
	memset(&s->owed, 0, sizeof s->owed);
	if ((r = Turn(log, w)) == LockLost)
		return r;
	if ((f = LogText(log)) != NULL) {
		ScanStatus(f, s, rest, sizeof rest);
		fclose(f);
	}
	s->keeps = f != NULL;
	s->LStatus = s->CStatus;
	return r;
}

// Adds n bytes of s to the new log, its lines ended as the platform's text
// files end them, when all of them fit in room.
static void
Add(Draft *d, size_t room, const char *s, int n)
{
	size_t k = 0, e = strlen(LineEnd);
	const char *q;
	int i;

	for (i = 0; i < n; i++)
		k += s[i] == '\n' ? e : 1;
	if (n <= 0 || k >= room - d->len)
		return;
	for (i = 0; i < n; i++) {
		if (s[i] != '\n')
			d->text[d->len++] = s[i];
		else
			for (q = LineEnd; *q; q++)
				d->text[d->len++] = *q;
	}
}

void
WordCountError(Draft *d, int word, const char *line)
{
	char m[320], shown[256];
	int n = snprintf(m, sizeof m, "Word count >%d error.\n >%s<\n", word, line);

	// The log keeps the line's bytes; a terminal is shown no control
	// characters from a file.
	Printable(line, shown, sizeof shown);
	fprintf(stderr, "Word count >%d error.\n >%s<\n", word, shown);
	Add(d, MessageRoom, m, n);
}

int
WriteStatus(Target *log, Draft *d, const Status *s, double value,
    const char *target, double margin, Why *w)
{
	char r[ReportRoom];
	int ok, n;

	n = snprintf(r, sizeof r, "%d\n%d\n"
	    "Compare value = %f\nTarget value  = %s\nDifference    = %f\n",
	    s->CStatus, s->LStatus, value, target, margin);
	if (s->owed.kind != NoNotice && n > 0 && n < (int)sizeof r)
		n += snprintf(r + n, sizeof r - n, "%s%s %d %s\n", OwedLine,
		    Notices[s->owed.kind], s->owed.attempt, s->owed.sender);
	Add(d, sizeof d->text, r, n);
	ok = LogPut(log, d->text, d->len, w) == Done;
	CloseStatus(log);
	if (!ok) {
		fputs("\nLog file write error.\n\n", stderr);
		Reason(w);
	}
	return ok;
}

void
CloseStatus(Target *log)
{
	LogDone(log);
}

void
SettleOwed(const char *name, const char *sender, int sent, Why *w)
{
	static Draft d;
	static char text[sizeof d.text];
	Target log;
	Owed o;
	char *p, *e;
	size_t n = 0;
	FILE *f;

	if (!OpenStatus(name, &log, 0, w) || Turn(&log, w) == LockLost)
		return;
	if ((f = LogText(&log)) != NULL) {
		n = fread(text, 1, sizeof text - 1, f);
		fclose(f);
	}
	text[n] = 0;
	// Only the record this run wrote: a later run's news stands.
	if ((p = Owing(text, &o)) != NULL && strcmp(o.sender, sender) == 0) {
		e = p + strcspn(p, "\n");
		e += *e == '\n';
		if (sent)
			memmove(p, e, strlen(e) + 1);
		else
			snprintf(p, sizeof text - (size_t)(p - text), "%s%s %d -\n",
			    OwedLine, Notices[o.kind], o.attempt);
		d.len = 0;
		Add(&d, sizeof d.text, text, (int)strlen(text));
		if (LogPut(&log, d.text, d.len, w) != Done) {
			fputs("\nLog file write error.\n\n", stderr);
			Reason(w);
		}
	}
	CloseStatus(&log);
}
