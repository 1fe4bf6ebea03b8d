// torquelin: watch a number in a text file and raise an alarm when it
// moves by more than a margin.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "process.h"
#include "run.h"
#include "settings.h"
#include "status.h"

// What a form that only prints ends with: code, or 5 where standard output
// did not take it all, which a script acting on the exit code must know.
static int
Printed(int code)
{
	int e = fflush(stdout) != 0 ? errno : ferror(stdout) ? EIO : 0;

	if (e == 0)
		return code;
	fprintf(stderr, "torquelin: standard output: %s\n", strerror(e));
	return 5;
}

int
main(int argc, char **argv)
{
	Options o;

	Prepare();
	if (ReadSettings(argc, argv, &o) != 0) {
		// The usage text waits for a key on a console; a plugin shows none.
		if (o.plugin)
			return Unknown(&o, o.said);
		KeyWait();
		return 5;
	}
	switch (o.form) {
	case HelpForm:
		fputs(Synopsis, stdout);
		return Printed(0);
	case VersionForm:
		puts("torquelin " TORQUELIN_VERSION);
		return Printed(0);
	case StatusForm:
		return Printed(ShowStates(&o));
	case WordsForm:
		return Printed(Words(&o));
	}
	return Run(&o);
}
