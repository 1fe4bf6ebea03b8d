#include "settings.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

int Voff = 1;
int Line;
int Word;
int Loop;
Num Diff;
Num ValueC;
int Inverse;
int ParmCount;
char Parms[5][256];

const char Help[] =
    "\n"
    "\tUse:Torquelin [i|I] v|V=value d|D=XX l|L=Line-No.\n"
    "                  w|W=Word-No compare-file Err-Proc\n"
    "                  Ret-Proc [Log-file].\n"
    "        for one value compare.\n"
    "\n"
    "\tUse:Torquelin [i|I] d|D=XX l|L=Line-No. w|W=Word-No\n"
    "                  x|X=YY compare-file-1 compare-file-2\n"
    "                   Err-Proc Ret-Proc [Log-file].\n"
    "        for two files compare.\n"
    "\n"
    "        i|I         Set inverse alarm condition. Means same\n"
    "                    value will submit Err-Proc.\n"
    "        v|V value   Compare value, in case of\n"
    "                    compare value compare value is(are)\n"
    "                    bigger than the defined margin\n"
    "\t\t\t\t\tXX, Err-Proc will be submitted.\n"
    "\t\td|D XX      margin of value difference.\n"
    "\t\tl|L LIne-No. Define where the compare value\n"
    "\t\tw|W Word-No comes from Word-No of Line-No\n"
    "\t\t            of compare file.\n"
    "                    (start to compare for two files mode\n"
    "                    and loop YY times.)\n"
    "        x|X YY      define the do loop counter for\n"
    "                    two files compare.\n"
    "        Log-file    Log file for keep last status.\n"
    "                    default name is Plomt.log\n"
    "        Return Value:  0 Normal\n"
    "                      -1 Return to Normal\n"
    "                       1 First Alarm\n"
    "                       2 Continue Alarm\n"
    "                       5 Error return\n"
    "\n"
    "\n"
    ">";

const char Synopsis[] =
    "Usage: torquelin [options] V=value [D=margin] L=line W=word [i]\n"
    "           compare-file Err-Proc Ret-Proc [Log-file]\n"
    "       torquelin [options] [D=margin] L=line W=word [X=lines] [i]\n"
    "           compare-file-1 compare-file-2 Err-Proc Ret-Proc [Log-file]\n"
    "       torquelin --words L=line compare-file\n"
    "       torquelin --status [--json|--prom] Log-file...\n"
    "       torquelin --help | --version\n"
    "\n"
    "A check reads the number in word W of line L of compare-file and alarms\n"
    "when it differs by more than D from V, or from the same word of\n"
    "compare-file-2 (the previous run's copy) over X further lines; i swaps\n"
    "alarm and normal.  The counter lives in Log-file (default Plomt.log).\n"
    "Exit code: 0 Normal, 1 First Alarm, 2 Continue Alarm, -1 Return to\n"
    "Normal, 5 Error return.\n"
    "\n"
    "Options, before the check:\n"
    "  --timeout=SECONDS   end a command still running after SECONDS\n"
    "  --after=N           run Err-Proc when the counter reaches N\n"
    "  --repeat=N          run Err-Proc again every N runs of an alarm\n"
    "  --retry             send again a command that exits non-zero\n"
    "  --dry-run           say what the check would do, and do none of it\n"
    "  --no-syslog         write nothing to the system log\n"
    "  --key=TEXT          line L is the first line that begins with TEXT\n"
    "  --per-second        two files: D is per second since compare-file-2\n"
    "                      was written\n"
    "  --plugin[=warning]  speak as a monitoring plugin: one line, then the\n"
    "                      long output; exit 0, 2 (or 1) or 3\n"
    "  --label=NAME        the plugin line's first word (default TORQUELIN)\n"
    "  --words             show line L and every word with its W\n"
    "  --status            a line per status log; --json or --prom instead\n"
    "\n"
    "Examples:\n"
    "  df -P / >/tmp/df.txt; torquelin --timeout=60 V=0 D=90 L=2 W=6 \\\n"
    "      /tmp/df.txt 'echo full | mail root' '' /tmp/df.log\n"
    "  torquelin --plugin --label=QUEUE --per-second D=50 L=1 W=2 \\\n"
    "      /run/queue.txt /var/tmp/queue.old '' '' /var/tmp/queue.log\n";

// The usage text; a monitoring engine is told only the error, on its one
// line.
static int
Usage(Options *o)
{
	if (!o->plugin)
		fputs(Help, stdout);
	fflush(stdout);
	return 5;
}

static int
ParmError(Options *o, const char *arg)
{
	snprintf(o->said, sizeof o->said, "Parameter error>%s<", arg);
	if (!o->plugin)
		fprintf(stderr, "\n Parameter error>%s<\n", arg);
	fflush(stderr);
	return Usage(o);
}

// The value of --name=N in a, a whole number from 1 up; 0 when a is
// another option or its value is no such number.
static int
Count(const char *a, const char *name)
{
	size_t n = strlen(name);
	long long v = 0;
	const char *p;

	if (strncmp(a, name, n) != 0 || a[n] != '=')
		return 0;
	for (p = a + n + 1; *p; p++) {
		if (!isdigit((unsigned char)*p))
			return 0;
		v = v * 10 + (*p - '0');
		if (v > INT_MAX)
			return 0;
	}
	return (int)v;
}

// Reads one option of those that stand before a check; 0 when a is none.
static int
Option(const char *a, Options *o)
{
	int v;

	if ((v = Count(a, "--timeout")) > 0)
		o->timeout = v;
	else if ((v = Count(a, "--after")) > 0)
		o->after = v;
	else if ((v = Count(a, "--repeat")) > 0)
		o->repeat = v;
	else if (strcmp(a, "--retry") == 0)
		o->retry = 1;
	else if (strcmp(a, "--dry-run") == 0)
		o->dry = 1;
	else if (strcmp(a, "--no-syslog") == 0)
		o->syslog = 0;
	else if (strcmp(a, "--plugin") == 0 || strcmp(a, "--plugin=critical") == 0)
		o->plugin = 2;
	else if (strcmp(a, "--plugin=warning") == 0)
		o->plugin = 1;
	else if (strncmp(a, "--key=", 6) == 0 && a[6] && strlen(a + 6) < 256)
		o->key = a + 6;
	else if (strncmp(a, "--label=", 8) == 0 && a[8] && strlen(a + 8) <= 32 &&
	    strspn(a + 8, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
	    "0123456789_.-") == strlen(a + 8))
		o->label = a + 8;
	else if (strcmp(a, "--per-second") == 0)
		o->rate = 1;
	else
		return 0;
	return 1;
}

// V= and D=: one decimal number and nothing else, but a per cent sign.
static int
Decimal(const char *v, Num *n)
{
	int k = Real(v, n);

	return k > 0 && !isspace((unsigned char)v[0]) &&
	    (v[k] == 0 || (v[k] == '%' && v[k + 1] == 0));
}

// L=, W= and X=: a whole number with an optional sign and nothing else,
// saturated where it does not fit.
static int
Integer(const char *v, int *n)
{
	const char *p = v + (*v == '+' || *v == '-');
	long long x = 0;

	if (!isdigit((unsigned char)*p))
		return 0;
	for (; isdigit((unsigned char)*p); p++)
		if (x <= INT_MAX)
			x = x * 10 + (*p - '0');
	if (*p)
		return 0;
	x = *v == '-' ? -x : x;
	*n = x > INT_MAX ? INT_MAX : x < INT_MIN ? INT_MIN : (int)x;
	return 1;
}

// One argument of a check: an option letter and its value, i, or a
// positional parameter; 0 to go on, else what ReadSettings returns.
static int
Argument(const char *a, Options *o)
{
	int v;

	if (a[0] != 0 && a[1] == '=') {
		switch (tolower((unsigned char)a[0])) {
		case 'v':
			Voff = 0;
			return Decimal(a + 2, &ValueC) ? 0 : ParmError(o, a);
		case 'd':
			return Decimal(a + 2, &Diff) ? 0 : ParmError(o, a);
		case 'l': case 'w': case 'x':
			if (!Integer(a + 2, &v))
				return ParmError(o, a);
			if (tolower((unsigned char)a[0]) == 'l')
				Line = v < 0 ? 0 : v;
			else if (tolower((unsigned char)a[0]) == 'w')
				Word = v < 1 ? 0 : v - 1;
			else
				Loop = v < 0 ? 0 : v;
			return 0;
		}
		return ParmError(o, a);
	}
	if (strcmp(a, "i") == 0 || strcmp(a, "I") == 0) {
		Inverse = 1;
		return 0;
	}
	if (ParmCount == 5) {
		strcpy(o->said, "Too many Parameters error.");
		if (!o->plugin)
			printf("\n %s\n", o->said);
		return Usage(o);
	}
	// Never cut a file name or a command silently.
	if (strlen(a) > 255)
		return ParmError(o, a);
	strcpy(Parms[ParmCount++], a);
	return 0;
}

int
ReadSettings(int argc, char **argv, Options *o)
{
	const char *first = argc > 1 ? argv[1] : "", *line = NULL;
	int i, r;

	// Every setting starts anew, however often the command line is read.
	memset(o, 0, sizeof *o);
	o->after = 1;
	o->syslog = 1;
	o->label = "TORQUELIN";
	memset(Parms, 0, sizeof Parms);
	Voff = 1;
	Line = Word = Loop = Inverse = ParmCount = 0;
	Diff = ValueC = Num{};
	if (argc == 2 && (strcmp(first, "--help") == 0 || strcmp(first, "-h") == 0)) {
		o->form = HelpForm;
		return 0;
	}
	if (argc == 2 && (strcmp(first, "--version") == 0 || strcmp(first, "-V") == 0)) {
		o->form = VersionForm;
		return 0;
	}
	// Every name after --status (and --json or --prom) is a log's,
	// whatever it starts with.
	if (strcmp(first, "--status") == 0) {
		o->form = StatusForm;
		i = 2;
		if (argc > 2 && strcmp(argv[2], "--json") == 0)
			o->format = Json, i = 3;
		else if (argc > 2 && strcmp(argv[2], "--prom") == 0)
			o->format = Prom, i = 3;
		o->logs = argv + i;
		if ((o->count = argc - i) > 0)
			return 0;
		Usage(o);
		fputs(Synopsis, stdout);
		return 5;
	}
	// After --words the rest reads as a check's command line, so that
	// --words put before a check shows the line that check reads.
	i = 1;
	if (strcmp(first, "--words") == 0) {
		o->form = WordsForm;
		i = 2;
	}
	// Options stand before the check's own arguments, and only there: a
	// file whose name starts with -- is given as ./--name.
	for (; i < argc && strncmp(argv[i], "--", 2) == 0; i++) {
		if (Option(argv[i], o))
			continue;
		// A --plugin among the options after it still makes the error
		// a monitoring engine's UNKNOWN.
		for (r = i + 1; r < argc && strncmp(argv[r], "--", 2) == 0; r++)
			if (strncmp(argv[r], "--plugin", 8) == 0 ||
			    strncmp(argv[r], "--label=", 8) == 0)
				Option(argv[r], o);
		return ParmError(o, argv[i]);
	}
	if (i == argc) {
		strcpy(o->said, "no check given");
		return Usage(o);
	}
	for (; i < argc; i++) {
		if (strncmp(argv[i], "--", 2) == 0)
			return ParmError(o, argv[i]);
		if (tolower((unsigned char)argv[i][0]) == 'l' && argv[i][1] == '=')
			line = argv[i];
		if ((r = Argument(argv[i], o)) != 0)
			return r;
	}
	// A fifth positional argument has no role in one-value mode, which a
	// V= anywhere on the line chooses; with --key the key finds line L.
	if (!Voff && ParmCount == 5)
		return ParmError(o, Parms[4]);
	// A rate needs the time between two files.
	if (!Voff && o->rate)
		return ParmError(o, "--per-second");
	if (o->key && line)
		return ParmError(o, line);
	return 0;
}

const char *
CompareFile1(void)
{
	return Parms[0];
}

const char *
CompareFile2(void)
{
	return Parms[1];
}

const char *
ErrProc(void)
{
	return Parms[1 + Voff];
}

const char *
RetProc(void)
{
	return Parms[2 + Voff];
}

const char *
LogFile(void)
{
	return Parms[3 + Voff][0] ? Parms[3 + Voff] : "Plomt.log";
}

