#include "statuslog.h"

#include <climits>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files.h"
#include "textutil.h"

static const char Message[] = "Word count >";
static const char Space[] = " \t\n\v\f\r";
static const char OwedLine[] = "Owed          = ";
static const char ErrorLine[] = "Error         = ";
Account Told;
const char *const Notices[] = { "", "alarm", "reminder", "return" };

// One decimal integer at *p as a "%d" read takes it: white space first,
// then an optional sign and digits; saturated where "%d" would be
// undefined.  *p is moved past it; 0, and nothing read, when there is none.
static int
Number(char **p, int *v)
{
	char *e;
	long long n = strtoll(*p, &e, 10);

	if (e == *p)
		return 0;
	*v = n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : (int)n;
	*p = e;
	return 1;
}

// The text of f, at most LogRoom bytes, into buf; f closed.  0 when it
// could not be read.
static int
Slurp(FILE *f, char *buf)
{
	size_t n = fread(buf, 1, LogRoom, f);
	int ok = !ferror(f);

	buf[n] = 0;
	fclose(f);
	return ok;
}

// The log's text into text, empty where the log keeps none (*kept 0); 0
// when it is a file that could not be read.
static int
Load(Target *log, char *text, int *kept)
{
	FILE *f = LogText(log, kept);

	text[0] = 0;
	return f ? Slurp(f, text) : !*kept;
}

// Adds text to what the run told, on a line of its own with line.
static void
Jot(const char *text, int line)
{
	if (Told.len + strlen(text) + 2 < sizeof Told.lines)
		Told.len += (size_t)sprintf(Told.lines + Told.len, "%s%s",
		    line && Told.len ? "\n" : "", text);
}

void
Mention(const char *m)
{
	char shown[1024];

	Printable(m, shown, sizeof shown);
	if (!Told.quiet)
		fprintf(stderr, "\n%s.\n\n", shown);
	Jot(shown, 1);
	Told.last = 0;
}

void
Speak(const char *fmt, ...)
{
	char m[1024];
	va_list ap;

	va_start(ap, fmt);
	vsnprintf(m, sizeof m, fmt, ap);  // NOLINT: started above
	va_end(ap);
	Mention(m);
	if ((Told.last = Told.first[0] == 0))
		Printable(m, Told.first, sizeof Told.first);
}

void
Reason(const Why *w)
{
	static char shown[sizeof w->text + 2] = ": ";

	Printable(w->text, shown + 2, sizeof shown - 2);
	if (!Told.quiet)
		fprintf(stderr, "torquelin: %s\n", shown + 2);
	// On the line of the message it gives the reason for.
	Jot(shown, 0);
	if (Told.last)
		strncat(Told.first, shown, sizeof Told.first - strlen(Told.first) - 1);
	Told.last = 0;
}

int
OpenStatus(const char *name, Target *log, Why *w)
{
	if (LogOpen(name, log, w) == Done)
		return 1;
	Speak("Log file open error");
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

// Reads the two numbers of a log's text, past its word-count messages of
// two lines each, into *s, with what it owes; the text after them, or
// null (both numbers 0) when no counter stands where a run writes it.
static char *
Scan(char *p, Status *s)
{
	s->CStatus = s->LStatusX = 0;
	memset(&s->owed, 0, sizeof s->owed);
	for (p += strspn(p, Space); strncmp(p, Message, sizeof Message - 1) == 0;
	    p += strspn(p, Space))
		for (int k = 0; k < 2; k++)
			p += strcspn(p, "\n") + (strchr(p, '\n') != NULL);
	if (!Number(&p, &s->CStatus))
		return NULL;
	Number(&p, &s->LStatusX);
	Owing(p, &s->owed);
	return p;
}

const char *
Glance(const char *name, Status *s, long long *written, Why *w)
{
	static char text[LogRoom + 1];
	FILE *f = LogRead(name, written, w);
	const char *rest = NULL;

	if (f != NULL && (!Slurp(f, text) || (rest = Scan(text, s)) == NULL))
		snprintf(w->text, sizeof w->text, "%s: no counter where a run writes one",
		    name);
	return rest;
}

// Waits for the log's turn, and says when it goes on without it or the
// file at the name is lost (then let go).
static int
Turn(Target *log, Why *w)
{
	char m[PathMax + 80];
	int r = LogLock(log, LockWait, w);

	if (r == LockTimedOut) {
		snprintf(m, sizeof m, "Log file >%s< still locked after %d s, going on"
		    " without the lock", log->path, (int)LockWait);
		Mention(m);
		Reason(w);
	} else if (r == LockLost) {
		Speak("Log file open error");
		Reason(w);
		CloseStatus(log);
	}
	return r;
}

int
ReadStatus(Target *log, Status *s, Why *w)
{
	static char text[LogRoom + 1];
	int r;

	s->CStatus = s->LStatusX = 0;
	memset(&s->owed, 0, sizeof s->owed);
	if ((r = Turn(log, w)) == LockLost)
		return r;
	// One that cannot be read is never taken for an empty one, which would
	// page a standing alarm again as new and forget what it owes.
	if (!Load(log, text, &s->keeps)) {
		snprintf(w->text, sizeof w->text, "%s: %s", log->path, strerror(errno));
		Speak("Log file read error");
		Reason(w);
		CloseStatus(log);
		return LogUnread;
	}
	Scan(text, s);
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
	if (!Told.quiet)
		fprintf(stderr, "Word count >%d error.\n >%s<\n", word, shown);
	Add(d, MessageRoom, m, n);
	snprintf(m, sizeof m, "Word count >%d error: >%s<", word, shown);
	Jot(m, 1);
	if ((Told.last = Told.first[0] == 0))
		snprintf(Told.first, sizeof Told.first, "Word count >%d error", word);
}

// Adds lines made as printf makes them to the new log.  ReportRoom holds
// the longest of them: two numbers of %f, the target word, the owed line,
// an error; one that would not fit is left out, never cut or overrun.
static void
Append(Draft *d, const char *fmt, ...)
{
	char r[ReportRoom];
	va_list ap;
	int n;

	va_start(ap, fmt);
	n = vsnprintf(r, sizeof r, fmt, ap);  // NOLINT: started above
	va_end(ap);
	if (n < (int)sizeof r)
		Add(d, sizeof d->text, r, n);
}

int
WriteStatus(Target *log, Draft *d, const Status *s, double value,
    const char *target, double margin, const char *error, Why *w)
{
	int ok;

	Append(d, "%d\n%d\nCompare value = %f\nTarget value  = %s\nDifference    = %f\n",
	    s->CStatus, s->LStatus, value, target, margin);
	if (s->owed.kind != NoNotice)
		Append(d, "%s%s %d %s\n", OwedLine, Notices[s->owed.kind], s->owed.attempt,
		    s->owed.sender);
	if (error)
		Append(d, "%s%s\n", ErrorLine, error);
	ok = LogPut(log, d->text, d->len, w) == Done;
	CloseStatus(log);
	if (!ok) {
		Speak("Log file write error");
		Reason(w);
	}
	return ok;
}

void
CloseStatus(Target *log)
{
	LogDone(log);
}

int
Amend(const char *name, const char *sender, int sent, Draft *mine, const char *error,
    Why *w)
{
	static Draft d;
	static char text[LogRoom + 1];
	Target log;
	Owed o;
	char *p, *e;
	int ok, kept;

	if (!OpenStatus(name, &log, w) || Turn(&log, w) == LockLost)
		return 0;
	// A log that is no file keeps nothing to amend.
	ok = Load(&log, text, &kept);
	d.len = 0;
	// Only the record this run wrote: a later run's news stands.
	if (!ok) {
		snprintf(w->text, sizeof w->text, "%s: %s", name, strerror(errno));
		Mention("Log file read error");
		Reason(w);
	} else if (sender && (p = Owing(text, &o)) != NULL && strcmp(o.sender, sender) == 0) {
		e = p + strcspn(p, "\n");
		e += *e == '\n';
		if (sent)
			memmove(p, e, strlen(e) + 1);
		else
			snprintf(p, sizeof text - (size_t)(p - text), "%s%s %d -\n",
			    OwedLine, Notices[o.kind], o.attempt);
		Add(&d, sizeof d.text, text, (int)strlen(text));
	} else if (error) {
		Add(&d, sizeof d.text, text, (int)strlen(text));
		if (d.len != mine->len || memcmp(d.text, mine->text, d.len) != 0)
			d.len = 0;
		else
			Append(&d, "%s%s\n", ErrorLine, error);
	}
	if (d.len > 0 && LogPut(&log, d.text, d.len, w) != Done) {
		Mention("Log file write error");
		Reason(w);
		ok = 0;
	} else if (d.len > 0 && mine) {
		*mine = d;
	}
	CloseStatus(&log);
	return ok;
}
