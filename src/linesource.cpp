#include "linesource.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

// A line of the run is at most this many characters; a longer one comes in
// pieces of this size.
enum { Piece = 255 };

// Where the next line feed or carriage return is not yet looked for.
static const size_t Unknown = (size_t)-1;

void
SrcOpen(Src *s, FILE *fp)
{
	struct stat st;

	s->fp = fp;
	s->end = s->err = 0;
	s->pos = s->len = 0;
	s->lf = s->cr = Unknown;
	s->cap = sizeof s->blk;
	// A regular file gives whole blocks at once.  Anything else (a pipe,
	// a terminal) is read no further than the next line feed, so a writer
	// that pauses after a line is not waited for, as a byte-wise reader
	// would not wait.
	s->whole = fstat(fileno(fp), &st) == 0 && (st.st_mode & S_IFMT) == S_IFREG;
	if (s->whole)
		setvbuf(fp, NULL, _IONBF, 0);
}

// Reads the next block; 0 at the end of the stream.  A failed read ends the
// stream for good; what came before it in the block is still read.
static int
Refill(Src *s)
{
	size_t n = 0;
	int c;

	if (!s->end && !ferror(s->fp)) {
		if (s->whole)
			n = fread(s->blk, 1, s->cap, s->fp);
		else
			while (n < s->cap && (c = getc(s->fp)) != EOF)
				if ((s->blk[n++] = (char)c) == '\n')
					break;
	}
	s->pos = 0;
	s->len = n;
	s->lf = s->cr = Unknown;
	if (ferror(s->fp) && s->err == 0)
		s->err = errno;
	if (n == 0 || ferror(s->fp))
		s->end = 1;
	return n != 0;
}

// The index of the next byte c at or after pos in the block and before
// end, else end: the next line feed before len (in s->lf), or the next
// carriage return before that line feed (in s->cr).  Found once and kept
// in *at while pos has not passed it, so that a stretch without line feeds
// is searched once, not once per piece.  Looking for a carriage return no
// further than the line keeps a file without them from being searched to
// the block's end at every block.
static size_t
Next(Src *s, size_t *at, int c, size_t end)
{
	const char *p;

	if (*at == Unknown || *at < s->pos) {
		p = (const char *)memchr(s->blk + s->pos, c, end - s->pos);
		*at = p ? (size_t)(p - s->blk) : end;
	}
	return *at;
}

int
SrcLine(Src *s, char *buf)
{
	size_t lf, stop, m;
	int i = 0;

	for (;;) {
		if (s->pos == s->len && !Refill(s))
			break;
		// Plain characters up to a carriage return, the line feed or
		// the block's end.
		lf = Next(s, &s->lf, '\n', s->len);
		stop = Next(s, &s->cr, '\r', lf);
		m = stop - s->pos < (size_t)(Piece - i) ? stop - s->pos : (size_t)(Piece - i);
		if (buf)
			memcpy(buf + i, s->blk + s->pos, m);
		i += (int)m;
		s->pos += m;
		// A full piece stops right after its last character, as
		// ReadLine does, reading no further.
		if (i == Piece)
			break;
		if (stop == s->len)
			continue;
		s->pos++;
		if (stop == lf)
			break;
	}
	if (buf)
		buf[i] = 0;
	return i == Piece ? -Piece : i;
}

// Line feeds in a chunk of Chunk bytes; a plain loop that compilers turn
// into vector compares.
enum { Chunk = 128 };

static long
Feeds(const unsigned char *p)
{
	unsigned char n = 0;

	for (int i = 0; i < Chunk; i++)
		n += p[i] == '\n';
	return n;
}

// Passes over the pieces that begin in the block's rest, up to n, where
// that rest is zero bytes (or nothing) and the file goes on in a hole of a
// regular file: a hole reads as zero bytes, plain characters that begin no
// key, so that its pieces are counted, not read.  Returns how many.
static long
Hole(Src *s, long n)
{
#ifdef SEEK_DATA
	long long r = (long long)(s->len - s->pos), k;
	size_t i;
	off_t at, data;

	for (i = s->pos; i < s->len && s->blk[i] == 0; i++)
		;
	if (!s->whole || i < s->len || (at = ftello(s->fp)) < 0)
		return 0;
	// Where no data follows, the hole runs to the file's end.
	if ((data = lseek(fileno(s->fp), at, SEEK_DATA)) < 0)
		data = errno == ENXIO ? lseek(fileno(s->fp), 0, SEEK_END) : at;
	k = (r + (long long)(data - at)) / Piece;
	if ((k = k < n ? k : n) > 0) {
		at += (off_t)(k * Piece - r);
		s->pos = s->len;
	}
	// Back to the block's end, or to the end of the last piece counted.
	if (fseeko(s->fp, at, SEEK_SET) != 0)
		s->end = 1;
	return k > 0 ? (long)k : 0;
#else
	(void)s;
	(void)n;
	return 0;
#endif
}

// Passes over lines and pieces from the block while fewer than n are done,
// as far as they can be told apart without a walk through carriage
// returns, then the pieces of a hole the block runs into; returns how
// many.  In a run of chunks that each hold a line feed no line holds more
// than 2 * Chunk - 2 = 254 bytes, so each is a single piece: the line feeds
// need only be counted.  A stretch of plain bytes gives whole pieces of
// 255 by arithmetic.
static long
Skim(Src *s, long n)
{
	const unsigned char *b, *p, *q, *e;
	size_t lf, stop, k;
	long done = 0, c;

	b = (const unsigned char *)s->blk;
	p = q = b + s->pos;
	e = b + s->len;
	while (e - q >= Chunk && (c = Feeds(q)) != 0 && done + c < n) {
		done += c;
		q += Chunk;
	}
	// Back to the start of a line, just past the last line feed counted.
	if (q > p)
		while (q[-1] != '\n')
			q--;
	s->pos = q - b;
	while (done < n && s->pos < s->len) {
		lf = Next(s, &s->lf, '\n', s->len);
		if (lf < s->len && lf - s->pos < Piece) {
			// Too short to be cut, carriage returns or not.
			s->pos = lf + 1;
			done++;
			continue;
		}
		stop = Next(s, &s->cr, '\r', lf);
		k = (stop - s->pos) / Piece;
		if (k == 0)
			break;
		if (k > (size_t)(n - done))
			k = n - done;
		s->pos += k * Piece;
		done += (long)k;
	}
	return done < n ? done + Hole(s, n - done) : done;
}

long
SrcSkip(Src *s, long n)
{
	long done = 0;

	while (done < n && !SrcAtEnd(s)) {
		done += Skim(s, n - done);
		if (done < n && !SrcAtEnd(s)) {
			SrcLine(s, NULL);
			done++;
		}
	}
	return done;
}

long
SrcFind(Src *s, const char *key, char *buf)
{
	size_t k = strlen(key);
	long at;

	for (at = 1; !SrcAtEnd(s); at++) {
		// A piece that begins with a zero byte begins with no key.
		if (k > 0)
			at += Hole(s, LONG_MAX);
		if (SrcAtEnd(s))
			break;
		SrcLine(s, buf);
		if (strncmp(buf + strspn(buf, " \t"), key, k) == 0)
			return at;
	}
	return 0;
}

int
SrcGoTo(Src *s, long n, char *buf)
{
	if (n <= 0)
		return 1;
	if (SrcSkip(s, n - 1) < n - 1 || SrcAtEnd(s))
		return 0;
	SrcLine(s, buf);
	return 1;
}

int
SrcAtEnd(Src *s)
{
	if (s->end && ferror(s->fp))
		return 1;
	return s->pos == s->len && !Refill(s);
}

int
SrcFailed(const Src *s)
{
	return ferror(s->fp) != 0;
}
