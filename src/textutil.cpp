#include "textutil.h"

#include <climits>
#include <cstdlib>
#include <cstring>

char Par[20][256];
char Command[32];

// Bytes are classed by their unsigned value so that the lead byte of a
// double-byte character (0x80 and up) starts a word like a letter does.
static int
IsBlank(unsigned char c)
{
	return c == ' ' || c == '\t';
}

static int
IsWordStart(unsigned char c)
{
	return c >= 0x41 || (c >= '0' && c <= '9') || c == '+' || c == '-';
}

// Copies n bytes into a slot of the given size, cutting what does not fit.
static void
Store(char *slot, int size, const unsigned char *from, size_t n)
{
	if (n > (size_t)size - 1)
		n = size - 1;
	memcpy(slot, from, n);
	slot[n] = 0;
}

static void
ClearPar(void)
{
	for (int i = 0; i < 20; i++)
		Par[i][0] = 0;
}

// Stores the word at p into slot: a plain word up to the next blank, comma
// or NUL, or a delimited one from after the byte that begins it to the next
// byte equal to it, or the NUL.  Returns the byte that ends the word.
static const unsigned char *
Word(const unsigned char *p, char *slot)
{
	const unsigned char *q;

	if (IsWordStart(*p))
		for (q = p; *q && !IsBlank(*q) && *q != ','; q++)
			;
	else
		for (q = ++p; *q && *q != p[-1]; q++)
			;
	Store(slot, 256, p, q - p);
	return q;
}

int
ReadLine(FILE *stream, char *buf, int size)
{
	int i = 0, c;

	if (size < 1)
		return 0;
	// A full buffer ends the piece before another byte is read.
	while (i < size - 1 && (c = getc(stream)) != EOF && c != '\n')
		if (c != '\r')
			buf[i++] = (char)c;
	buf[i] = 0;
	return i > 0 && i == size - 1 ? -i : i;
}

char *
ReadLineX(FILE *stream, int *length)
{
	char piece[256], *block, *bigger;
	size_t kept = 0, cap = sizeof piece;
	int r, n;

	*length = 0;
	// A stream in error would give empty lines for ever; it has ended too.
	if (feof(stream) || ferror(stream) || (block = (char *)malloc(cap)) == NULL)
		return NULL;
	// A whole line, an empty one included, is done; only a cut one goes on.
	// A piece never needs more than twice the room it finds.
	do {
		r = ReadLine(stream, piece, sizeof piece);
		n = r < 0 ? -r : r;
		*length = *length > INT_MAX - n ? INT_MAX : *length + n;
		if (kept + n + 1 > cap) {
			if ((bigger = (char *)realloc(block, cap * 2)) == NULL)
				continue;	// drop the piece, keep counting to the line's end
			block = bigger;
			cap *= 2;
		}
		memcpy(block + kept, piece, n + 1);
		kept += n;
	} while (r < 0 && !feof(stream) && !ferror(stream));
	return block;
}

int
Parse(const char *line)
{
	const unsigned char *p = (const unsigned char *)line, *q;
	int n = 0;

	Command[0] = 0;
	ClearPar();
	if (*p < 0x41 || *p > 0x7A)
		return 0;
	for (q = p; *q && !IsBlank(*q); q++)
		;
	Store(Command, sizeof Command, p, q - p);
	if (*q == 0)
		return 0;
	p = q;
	for (;;) {
		while (IsBlank(*p) || *p == ',')
			p++;
		if (*p == 0)
			return n + 1;	// trailing separators: one last, empty parameter
		// A closing delimiter stays: it opens the next parameter.
		p = Word(p, Par[n++]);
		if (*p == 0 || n == 20)
			return n;
	}
}

int
Parsex(const char *line)
{
	const unsigned char *p = (const unsigned char *)line;
	int n = 0, plain;

	ClearPar();
	if (*p == 0)
		return 1;
	for (;;) {
		while (IsBlank(*p))
			p++;
		if (*p == ',') {
			p++;	// a comma where a word would begin is an empty word
		} else if (*p == 0) {
			return n;
		} else {
			// Past the byte that ends the word, and past a comma that
			// follows a closing delimiter.
			plain = IsWordStart(*p);
			p = Word(p, Par[n]);
			if (*p && *++p == ',' && !plain)
				p++;
		}
		n++;
		if (*p == 0 || n == 20)
			return n;
	}
}

void
LowerChrx(char *text)
{
	unsigned char *p = (unsigned char *)text;

	// A byte with the high bit begins a double-byte character: its second
	// byte is passed over, unless it is the end.
	for (; *p; p++)
		if (*p & 0x80)
			p += p[1] != 0;
		else if (*p >= 'A' && *p <= 'Z')
			*p = (unsigned char)(*p - 'A' + 'a');
}

#ifdef _WIN32
enum { Lone = 0 };
#else
enum { Lone = 1 };
#endif

// The length of the UTF-8 character at p: 1 for a byte alone, one that
// begins no valid character included.
static int
Utf8(const unsigned char *p)
{
	int n = *p < 0xc2 ? 1 : *p < 0xe0 ? 2 : *p < 0xf0 ? 3 : *p < 0xf5 ? 4 : 1, k;

	for (k = 1; k < n; k++)
		if ((p[k] & 0xc0) != 0x80)
			return 1;
	// No overlong form, surrogate or code past U+10FFFF.
	if ((*p == 0xe0 && p[1] < 0xa0) || (*p == 0xed && p[1] >= 0xa0) ||
	    (*p == 0xf0 && p[1] < 0x90) || (*p == 0xf4 && p[1] >= 0x90))
		return 1;
	return n;
}

void
Printable(const char *text, char *out, size_t size)
{
	const unsigned char *p = (const unsigned char *)text;
	size_t j = 0;
	int n;

	for (; *p && j + 1 < size; p += n) {
		n = Utf8(p);
		// U+0080 to U+009F, which some terminals obey, and on POSIX a
		// lone byte of that range; a double-byte code page's are kept.
		if ((n == 1 && ((*p < ' ' && *p != '\t') || *p == 0x7f ||
		    (Lone && *p >= 0x80 && *p <= 0x9f))) || (n == 2 && *p == 0xc2 && p[1] < 0xa0)) {
			out[j++] = '?';
		} else if (j + (size_t)n < size) {
			memmove(out + j, p, (size_t)n);
			j += (size_t)n;
		} else {
			break;
		}
	}
	out[j] = 0;
}
