#include "status.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "filepolicy.h"
#include "settings.h"
#include "statuslog.h"

// A log the tool wrote holds at most its messages' room and a report;
// what lies beyond this is no part of one.
enum { Room = 1 << 17 };
static char Buf[Room + 1];

// What a log says.
struct State {
	int count;
	int owed;       // a notice not yet sent
	char compare[64], target[256], written[32];
};

// Copies the rest of the line after label, if the text holds that line,
// into out; "-" when it is missing or empty.
static void
Field(const char *text, const char *label, char *out, size_t size)
{
	const char *p = strstr(text, label);
	size_t n = 0;

	if (p != NULL)
		for (p += strlen(label); *p && *p != '\n' && *p != '\r' &&
		    n + 1 < size; p++)
			out[n++] = *p;
	if (n == 0)
		out[n++] = '-';
	out[n] = 0;
}

// Prints s and a tab; a tab or another control character in it becomes
// '?', so that each field stays one field of one line.
static void
Put(const char *s)
{
	for (; *s; s++)
		putchar(iscntrl((unsigned char)*s) ? '?' : *s);
	putchar('\t');
}

// Reads the counter and the report; 0 when no counter stands where a run
// writes it, after the word-count messages.
static int
Scan(FILE *f, State *st)
{
	Status s;

	if (!ScanStatus(f, &s, Buf, sizeof Buf) || ferror(f))
		return 0;
	st->count = s.CStatus;
	st->owed = s.owed.kind != NoNotice;
	Field(Buf, "\nCompare value = ", st->compare, sizeof st->compare);
	Field(Buf, "\nTarget value  = ", st->target, sizeof st->target);
	return 1;
}

// Reads one log into st; 0 when it cannot be read as one.
static int
Inspect(const char *name, State *st)
{
	long long written;
	time_t t;
	struct tm *tm;
	FILE *f;
	Why w;
	int ok;

	if ((f = ReadRegular(name, &written, &w)) == NULL) {
		Reason(&w);
		return 0;
	}
	if (!(ok = Scan(f, st))) {
		snprintf(w.text, sizeof w.text, "%s: no counter where a run writes one",
		    name);
		Reason(&w);
	}
	fclose(f);
	t = (time_t)written;
	if ((tm = localtime(&t)) == NULL ||
	    strftime(st->written, sizeof st->written, "%Y-%m-%d %H:%M:%S", tm) == 0)
		strcpy(st->written, "-");
	return ok;
}

int
ShowStates(const Options *o)
{
	State st;
	int i, ret = 0;

	for (i = 0; i < o->count; i++) {
		Put(o->logs[i]);
		if (!Inspect(o->logs[i], &st)) {
			puts("unreadable\t-\t-\t-\t-");
			ret = 5;
			continue;
		}
		// A page not yet sent is news to act on, as an alarm is.
		printf("%s%s\t%d\t", st.count > 0 ? "alarm" : "normal",
		    st.owed ? ", not notified" : "", st.count);
		Put(st.compare);
		Put(st.target);
		puts(st.written);
		if ((st.count > 0 || st.owed) && ret == 0)
			ret = 1;
	}
	return ret;
}
