// The compare files: opened, read to line L, their words taken as
// numbers and compared; and --words, which shows a line as a check reads it.
#include "run.h"

#include <cstdio>
#include <cstring>

#include "filepolicy.h"
#include "files.h"
#include "linesource.h"
#include "textutil.h"

static char LineBuf[256];
static char LineBufX[256];
static Src In1, In2;

// Says what failed with a file, and why.
static void
FileError(const char *name, const char *what, Tally *t)
{
	Speak("Compare file >%s< %s", name, what);
	Reason(&t->why);
}

FILE *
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

// Whether a compare file read so far without fail; says the read error
// when not.
static int
Read(const Src *s, const char *name, Tally *t)
{
	if (!SrcFailed(s))
		return 1;
	snprintf(t->why.text, sizeof t->why.text, "%s: %s", name, strerror(s->err));
	FileError(name, "read error", t);
	t->unread = 1;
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
		Speak("Compare file >%s< has no line holding >%s<", name, t->key);
	else
		Speak("Compare file >%s< has no line %d", name, Line);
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
		t->failed = 1;
		return 0;
	}
	if (Real(t->target, v) > 0)
		return 1;
	Printable(t->target, shown, sizeof shown);
	if (shown[0])
		Speak("Compare file >%s< line %ld word %d >%s< is not a number", name,
		    at, Word + 1, shown);
	else
		Speak("Compare file >%s< line %ld word %d empty", name, at, Word + 1);
	*stop = 1;
	return 0;
}

const char *
Print(char *buf, size_t size, double v)
{
	PutReal(buf, size, v);
	return buf;
}

double
Change(const Seen *s, const Tally *t)
{
	return Apart(&s->value, &s->compare) / (t->ns ? (double)t->ns / 1e9 : 1);
}

int
Compare(FILE *f1, FILE *f2, Tally *t)
{
	char v[32], c[32], at[32];
	long k, at1, at2 = 0;
	size_t room;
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
			alarm = Above(&s.value, &s.compare, &t->margin) != Inverse;
			if (alarm && t->errs++ == 0)
				t->alarm = s;
			if (!alarm)
				t->oks++;
			t->last = s;
			// Kept for a dry run's report, as far as it has room.
			snprintf(at, sizeof at, "Line %ld:", s.line);
			if ((room = sizeof t->seen - t->len) > 120)
				t->len += (size_t)snprintf(t->seen + t->len, room, "%-16s value %s"
				    " compare %s: %s\n", at, Print(v, sizeof v, Dbl(&s.value)),
				    Print(c, sizeof c, Dbl(&s.compare)), alarm ? "alarm" :
				    "normal");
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

int
Words(const Options *o)
{
	static Tally t;
	char word[256], shown[256], name[4096], num[32];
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
	Printable(CompareFile1(), name, sizeof name);
	printf("Line %ld of >%s<: >%s<\n", at, name, shown);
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
