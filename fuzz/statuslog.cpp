// The status log read and written with any content: the input is a log's
// text, read back as --status and a run read it, then rewritten with
// numbers from the ends of the double's range (and those of the input),
// a target word and an error of any bytes, and read once more.  Nothing is
// read or written past a buffer, the counter comes back as written, and
// the log stays within its bound.
#include <cfloat>
#include <climits>
#include <cmath>
#include <unistd.h>

#include "check.h"
#include "statuslog.h"

static const double Ends[] = { -DBL_MAX, DBL_MAX, -1.79e308, -DBL_MIN, DBL_TRUE_MIN,
	-HUGE_VAL, HUGE_VAL, NAN, -0.0, 1e-320, -1.7976931348623157e308 };

// The next input byte, 0 past the end.
static unsigned char
Take(const unsigned char **p, const unsigned char *end)
{
	return *p < end ? *(*p)++ : 0;
}

// A number: one of the ends, or eight bytes of the input as they are.
static double
Value(const unsigned char **p, const unsigned char *end)
{
	unsigned char k = Take(p, end);
	double v = 0;

	if (k < 0xf0)
		return Ends[k % (sizeof Ends / sizeof Ends[0])];
	for (size_t i = 0; i < sizeof v; i++)
		((unsigned char *)&v)[i] = Take(p, end);
	return v;
}

extern "C" int
LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
	static char target[256], error[2048];
	static Draft d;
	const unsigned char *p = data, *end = data + size;
	char name[] = "/tmp/torquelin-fuzz-log.XXXXXX";
	long long written;
	Status s;
	Target log;
	Why w;
	int fd = mkstemp(name);

	Require(fd >= 0);
	double value = Value(&p, end), margin = Value(&p, end);
	int counter = (int)(Take(&p, end) | Take(&p, end) << 8) - 0x8000;
	size_t t = Take(&p, end), e = (size_t)Take(&p, end) * 8;
	memset(target, 0, sizeof target);
	memset(error, 0, sizeof error);
	for (size_t i = 0; i < t && i + 1 < sizeof target; i++)
		target[i] = (char)(Take(&p, end) | 1);
	for (size_t i = 0; i < e && i + 1 < sizeof error; i++)
		error[i] = (char)(Take(&p, end) | 1);
	Require(write(fd, p, (size_t)(end - p)) == end - p);
	close(fd);
	Glance(name, &s, &written, &w);
	Told.quiet = 1;
	Require(OpenStatus(name, &log, &w));
	ReadStatus(&log, &s, &w);
	s.CStatus = counter;
	s.owed.kind = Take(&p, end) % 4;
	s.owed.attempt = INT_MIN;
	memset(s.owed.sender, '9', sizeof s.owed.sender - 1);
	s.owed.sender[sizeof s.owed.sender - 1] = 0;
	d.len = 0;
	Require(WriteStatus(&log, &d, &s, value, target, margin, e ? error : NULL, &w));
	Require(d.len <= sizeof d.text);
	Require(Glance(name, &s, &written, &w) != NULL && s.CStatus == counter);
	unlink(name);
	return 0;
}
