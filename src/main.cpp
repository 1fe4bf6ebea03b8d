// torquelin: watch a number in a text file and raise an alarm when it
// moves by more than a margin.
#include <cstdio>

#include "process.h"
#include "run.h"
#include "settings.h"
#include "status.h"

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
		return 0;
	case VersionForm:
		puts("torquelin " TORQUELIN_VERSION);
		return 0;
	case StatusForm:
		return ShowStates(&o);
	case WordsForm:
		return Words(&o);
	}
	return Run(&o);
}
