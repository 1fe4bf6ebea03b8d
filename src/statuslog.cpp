#include "statuslog.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "platform.h"
#include "textutil.h"

static const char Message[] = "Word count >";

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
OpenStatus(const char *name, Target *log, Why *w)
{
	if (LogOpen(name, log, w) == Done)
		return 1;
	fputs("\nLog file open error.\n\n", stderr);
	Reason(w);
	return 0;
}

int
ScanStatus(FILE *f, Status *s)
{
	s->CStatus = s->LStatusX = 0;
	if (!SkipMessages(f) || !ScanInt(f, &s->CStatus))
		return 0;
	ScanInt(f, &s->LStatusX);
	return 1;
}

int
ReadStatus(Target *log, Status *s, Why *w)
{
	FILE *f;
	int r;

	s->CStatus = s->LStatusX = 0;
	switch (r = LogLock(log, LockWait, w)) {
	case LockTimedOut:
		fprintf(stderr, "\nLog file >%s< still locked after %d s,"
		    " going on without the lock.\n\n", log->path, (int)LockWait);
		Reason(w);
		break;
	case LockLost:
		fputs("\nLog file open error.\n\n", stderr);
		Reason(w);
		CloseStatus(log);
		return LockLost;
	}
	if ((f = LogText(log)) != NULL) {
		ScanStatus(f, s);
		fclose(f);
	}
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
