#include "status.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "filepolicy.h"
#include "settings.h"
#include "statuslog.h"
#include "textutil.h"

// What a log says.
struct State {
	int readable;
	int count;
	Owed owed;      // a notice not yet sent
	long long written;
	char compare[320], target[256];  // room for any %f of a double
	char error[2048];                // why its last run failed, or ""
};

// Copies the rest of the line after label, if the text holds that line,
// into out; "" when it is missing.
static void
Field(const char *text, const char *label, char *out, size_t size)
{
	const char *p = strstr(text, label);

	p = p ? p + strlen(label) : "";
	snprintf(out, size, "%.*s", (int)strcspn(p, "\r\n"), p);
}

// Reads one log into st, which says whether it could be read as one.
static void
Inspect(const char *name, State *st)
{
	const char *rest;
	Status s;
	Why w;

	memset(st, 0, sizeof *st);
	if ((rest = Glance(name, &s, &st->written, &w)) == NULL) {
		Reason(&w);
		return;
	}
	st->readable = 1;
	st->count = s.CStatus;
	st->owed = s.owed;
	Field(rest, "\nCompare value = ", st->compare, sizeof st->compare);
	Field(rest, "\nTarget value  = ", st->target, sizeof st->target);
	Field(rest, "\nError         = ", st->error, sizeof st->error);
}

// Prints s as text is shown, and a tab; a tab in it becomes '?' too, so
// that each field stays one field of one line; "-" for nothing.
static void
Put(const char *s)
{
	static char shown[PathMax];

	Printable(s, shown, sizeof shown);
	if (*shown == 0)
		putchar('-');
	for (s = shown; *s; s++)
		putchar(*s == '\t' ? '?' : *s);
	putchar('\t');
}

// When the log was last written: local time, or with iso in ISO 8601 with
// its offset from UTC, quoted; "-" (null) where it cannot be said.
static void
When(long long written, int iso)
{
	char when[40];
	time_t t = (time_t)written;
	struct tm *tm = localtime(&t), l;
	long off;

	if (tm == NULL || strftime(when, sizeof when, iso ? "%Y-%m-%dT%H:%M:%S" :
	    "%Y-%m-%d %H:%M:%S", tm) == 0 || (l = *tm, (tm = gmtime(&t)) == NULL)) {
		fputs(iso ? "null" : "-", stdout);
	} else if (!iso) {
		fputs(when, stdout);
	} else {
		// The offset by arithmetic: Windows' %z gives the zone's name.
		off = (l.tm_year != tm->tm_year ? l.tm_year - tm->tm_year : l.tm_yday -
		    tm->tm_yday) * 1440L + (l.tm_hour - tm->tm_hour) * 60L + l.tm_min - tm->tm_min;
		printf("\"%s%c%02ld:%02ld\"", when, off < 0 ? '-' : '+', labs(off) / 60,
		    labs(off) % 60);
	}
}

static void
Lines(const Options *o, const State *st)
{
	int i;

	for (i = 0; i < o->count; i++, st++) {
		Put(o->logs[i]);
		if (!st->readable) {
			puts("unreadable\t-\t-\t-\t-");
			continue;
		}
		printf("%s%s%s\t%d\t", st->count != 0 ? "alarm" : "normal",
		    st->owed.kind ? ", not notified" : "", st->error[0] ?
		    ", last run failed" : "", st->count);
		Put(st->compare);
		Put(st->target);
		When(st->written, 0);
		putchar('\n');
	}
}

// The length of the UTF-8 character at p; 0 where p starts none, an
// overlong form, a surrogate and what lies past U+10FFFF included.
static int
Utf8(const unsigned char *p)
{
	int n = *p < 0x80 ? 1 : *p >= 0xc2 && *p < 0xe0 ? 2 : *p >= 0xe0 && *p < 0xf0 ? 3 :
	    *p >= 0xf0 && *p < 0xf5 ? 4 : 0;
	// The second byte's range is narrower after E0, ED, F0 and F4.
	int lo = *p == 0xe0 ? 0xa0 : *p == 0xf0 ? 0x90 : 0x80;
	int hi = *p == 0xed ? 0x9f : *p == 0xf4 ? 0x8f : 0xbf;

	if (n > 1 && (p[1] < lo || p[1] > hi))
		return 0;
	for (int k = 2; k < n; k++)
		if ((p[k] & 0xc0) != 0x80)
			return 0;
	return n;
}

// s as a quoted string of JSON, or of a Prometheus label: quotes,
// backslashes and line feeds escaped, and every control character, U+0080
// to U+009F included, which some terminals obey, as both take only UTF-8.
// A byte that is no part of a UTF-8 character is U+FFFD in JSON; a label
// names one series per log, so there it is %HH, as a control character's
// bytes are, and a '%' of the name %25.  With json 2 an empty s is null.
static void
Quote(const char *s, int json)
{
	const unsigned char *p = (const unsigned char *)s;
	int n, c, k;

	if (json == 2 && *s == 0) {
		fputs("null", stdout);
		return;
	}
	putchar('"');
	for (; *p; p += n) {
		n = Utf8(p);
		c = n == 1 && (*p < 0x20 || *p == 0x7f) ? *p : n == 2 && *p == 0xc2 &&
		    p[1] < 0xa0 ? p[1] : 0;
		if (n == 0 && json) {
			fputs("\\ufffd", stdout);
			n = 1;
		} else if (!json && (n == 0 || *p == '%' || (c && c != '\n'))) {
			for (n = n ? n : 1, k = 0; k < n; k++)
				printf("%%%02X", p[k]);
		} else if (*p == '"' || *p == '\\') {
			printf("\\%c", *p);
		} else if (json && c) {
			printf("\\u%04x", c);
		} else if (c == '\n') {
			fputs("\\n", stdout);
		} else {
			fwrite(p, 1, (size_t)n, stdout);
		}
	}
	putchar('"');
}

// Whether s, a field of room bytes, is whole and a number as JSON writes
// one, as the %f a run writes is.
static int
Numeric(const char *s, size_t room)
{
	const char *p = s + (*s == '-');
	size_t n = strspn(p, "0123456789");

	if (n == 0 || (n > 1 && *p == '0') || strlen(s) + 1 >= room)
		return 0;
	p += n;
	if (*p == '.' && isdigit((unsigned char)p[1]))
		p += 1 + strspn(p + 1, "0123456789");
	return *p == 0;
}

static void
Objects(const Options *o, const State *st)
{
	int i;

	putchar('[');
	for (i = 0; i < o->count; i++, st++) {
		printf("%s\n  {\"log\": ", i ? "," : "");
		Quote(o->logs[i], 1);
		if (!st->readable) {
			fputs(", \"state\": \"unreadable\", \"counter\": null, \"owed\": null,"
			    " \"attempt\": null, \"compare\": null, \"target\": null,"
			    " \"written\": null, \"error\": null}", stdout);
			continue;
		}
		printf(", \"state\": \"%s\", \"counter\": %d, \"owed\": ",
		    st->count != 0 ? "alarm" : "normal", st->count);
		if (st->owed.kind)
			printf("\"%s\", \"attempt\": %d", Notices[st->owed.kind],
			    st->owed.attempt);
		else
			fputs("null, \"attempt\": null", stdout);
		printf(", \"compare\": %s, \"target\": ", Numeric(st->compare,
		    sizeof st->compare) ? st->compare : "null");
		Quote(st->target, 2);
		fputs(", \"written\": ", stdout);
		When(st->written, 1);
		fputs(", \"error\": ", stdout);
		Quote(st->error, 2);
		putchar('}');
	}
	puts(o->count ? "\n]" : "]");
}

// One metric family for node_exporter's textfile collector: its help, its
// type, and a sample per log, named in a label escaped as the format says.
static void
Family(const Options *o, const State *st, const char *name, const char *help,
    int metric)
{
	int i, k;

	printf("# HELP %s %s\n# TYPE %s gauge\n", name, help, name);
	for (i = 0; i < o->count; i++) {
		// One sample per series: a log named twice is shown once.
		for (k = 0; k < i && strcmp(o->logs[k], o->logs[i]) != 0; k++)
			;
		if (k < i || (!st[i].readable && metric != 4))
			continue;
		printf("%s{log=", name);
		Quote(o->logs[i], 0);
		printf("} %lld\n", metric == 0 ? (long long)(st[i].count != 0) : metric == 1 ?
		    (long long)st[i].count : metric == 2 ? st[i].owed.kind != NoNotice :
		    metric == 3 ? st[i].written : metric == 5 ? st[i].error[0] == 0 :
		    st[i].readable);
	}
}

int
ShowStates(const Options *o)
{
	State *st = (State *)calloc((size_t)o->count, sizeof *st);
	int i, ret = 0;

	if (st == NULL)
		return 5;
	for (i = 0; i < o->count; i++) {
		Inspect(o->logs[i], &st[i]);
		// A page not yet sent, or a run that failed, is news to act on, as
		// an alarm is; a counter below 0, written by hand, is an alarm as
		// for a run.
		if (!st[i].readable)
			ret = 5;
		else if ((st[i].count != 0 || st[i].owed.kind || st[i].error[0]) && ret == 0)
			ret = 1;
	}
	if (o->format == Plain) {
		Lines(o, st);
	} else if (o->format == Json) {
		Objects(o, st);
	} else {
		Family(o, st, "torquelin_alarm", "Whether the check is in alarm (1) or not"
		    " (0).", 0);
		Family(o, st, "torquelin_alarm_runs", "Alarming runs in a row.", 1);
		Family(o, st, "torquelin_owed", "Whether a page is owed, not yet sent.", 2);
		Family(o, st, "torquelin_last_write_timestamp_seconds", "When the status"
		    " log was last written.", 3);
		Family(o, st, "torquelin_log_readable", "Whether the status log could be"
		    " read as one.", 4);
		Family(o, st, "torquelin_last_run_ok", "Whether the last run ended without"
		    " an error (1) or not (0).", 5);
	}
	free(st);
	return o->format == Plain ? ret : 0;
}
