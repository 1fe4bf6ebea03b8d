// The block reader against a plain ReadLine loop that reads while a byte is
// left.  The first bytes pick the block size (small ones often), the line
// L to go to, how many lines X to read on, and which reads only pass over;
// the rest is the file, walked as a run walks it, from a regular file
// (whole blocks) or from a memory stream (read up to each line feed).  The
// top bits of the X byte put a hole of pages of zero bytes in the middle
// of the file, which a regular file keeps as a hole: the walk counts what
// it passes over there and must agree with the loop that reads every byte.
// Every result, every stored byte, the dropped carriage returns and the
// end state after every line must agree with the loop.
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "check.h"
#include "linesource.h"

namespace {

struct Read {
	int ret;
	std::string text;
	bool end;            // no byte left afterwards
};

bool
Drained(FILE *f)
{
	int c = getc(f);

	if (c == EOF)
		return true;
	ungetc(c, f);
	return false;
}

// A regular file holding the bytes, the hole of size bytes at cut left
// unwritten, read from its start.
FILE *
RegularFile(const std::string &file, size_t cut, size_t hole)
{
	int fd = memfd_create("srcline", 0);
	size_t rest = file.size() - cut - hole;
	FILE *f;

	if (fd < 0 || (cut > 0 && write(fd, file.data(), cut) != (ssize_t)cut) ||
	    ftruncate(fd, (off_t)file.size()) != 0 || (rest > 0 && pwrite(fd,
	    file.data() + cut + hole, rest, (off_t)(cut + hole)) != (ssize_t)rest) ||
	    lseek(fd, 0, SEEK_SET) != 0 || (f = fdopen(fd, "r")) == NULL)
		abort();
	return f;
}

// One read of the walk: into buf, or passed over when pass is set.
void
Expect(Src *s, const Read &want, bool pass)
{
	char buf[256];
	int r, n;

	Require(!SrcAtEnd(s));
	memset(buf, 0xA5, sizeof buf);
	r = SrcLine(s, pass ? NULL : buf);
	Require(r == want.ret);
	if (!pass) {
		n = r < 0 ? -r : r;
		Require(std::string(buf, n) == want.text);
		Require(memchr(buf, '\r', n) == NULL);
		Require(buf[n] == 0);
		for (int i = n + 1; i < (int)sizeof buf; i++)
			Require((unsigned char)buf[i] == 0xA5);
	}
	Require((SrcAtEnd(s) != 0) == want.end);
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
	static Src s;
	std::vector<Read> ref;
	const unsigned char *in;
	char buf[256];
	static std::string file;
	size_t len, cap, k, hole;
	long line, loop, reads, done;
	unsigned pass;
	int ok;
	FILE *f;

	if (size < 4)
		return 0;
	// Block sizes around the piece length and the line lengths met.
	cap = data[0] < 128 ? 1u + data[0] : data[0] < 192 ?
	    200u + 2u * (data[0] - 128) : data[0] < 255 ?
	    (size_t)2048 * (data[0] - 191) : (size_t)SrcBlock;
	line = (long)data[1] - 2;
	loop = data[2] & 0x3f;
	pass = data[3];
	in = data + 4;
	len = size - 4;
	hole = (size_t)(data[2] >> 6) * 12288;
	file.assign((const char *)in, len / 2);
	file.append(hole, '\0');
	file.append((const char *)in + len / 2, len - len / 2);
	in = (const unsigned char *)file.data();
	len = file.size();

	if ((f = fmemopen((void *)in, len, "r")) == NULL)
		abort();
	while (!Drained(f)) {
		int r = ReadLine(f, buf, sizeof buf);
		ref.push_back({ r, std::string(buf, r < 0 ? -r : r), Drained(f) });
	}
	fclose(f);
	reads = (long)ref.size();

	// Bit 0 of the pass byte: a memory stream instead of a regular file;
	// bit 1: L passed over into no buffer; the rest: which reads after L
	// pass over, in turn.
	if (pass & 1) {
		if ((f = fmemopen((void *)in, len, "r")) == NULL)
			abort();
	} else {
		f = RegularFile(file, (size - 4) / 2, hole);
	}
	SrcOpen(&s, f);
	s.cap = cap;
	Require(SrcFailed(&s) == 0);

	memset(buf, 0xA5, sizeof buf);
	ok = SrcGoTo(&s, line, pass & 2 ? NULL : buf);
	Require((ok != 0) == (line <= reads));
	if (line <= 0) {
		Require((unsigned char)buf[0] == 0xA5);
	} else if (ok && !(pass & 2)) {
		const Read &r = ref[line - 1];
		Require(std::string(buf, r.text.size()) == r.text);
		Require(buf[r.text.size()] == 0);
	}
	if (ok && line > 0)
		Require((SrcAtEnd(&s) != 0) == ref[line - 1].end);
	if (!ok) {
		Require(SrcAtEnd(&s));
		Require(SrcLine(&s, buf) == 0 && buf[0] == 0);
	} else {
		// The lines after L, as the run reads them, then the rest
		// passed over in one go.
		k = line > 0 ? (size_t)line : 0;
		for (long x = 0; x < loop && !SrcAtEnd(&s); x++, k++) {
			Require(k < ref.size());
			Expect(&s, ref[k], (pass >> (2 + x % 6)) & 1);
		}
		if (k < ref.size() && (pass & 0x80)) {
			done = SrcSkip(&s, reads);
			Require(done == reads - (long)k);
			k = ref.size();
		}
		for (; k < ref.size(); k++)
			Expect(&s, ref[k], false);
		Require(SrcAtEnd(&s));
		Require(SrcSkip(&s, 5) == 0);
		memset(buf, 0xA5, sizeof buf);
		Require(SrcLine(&s, buf) == 0 && buf[0] == 0);
	}
	Require(SrcAtEnd(&s));
	Require(SrcFailed(&s) == 0);
	fclose(f);

	// The first read that begins with a key of the file's last bytes
	// after its blanks, found from the start as --key finds it.
	std::string key((const char *)data + size - (size > 6 ? 2 : 0), size > 6 ? 2 : 0);
	key.resize(strlen(key.c_str()));
	long want = 0;
	for (size_t i = 0; i < ref.size() && want == 0; i++) {
		const std::string &t = ref[i].text;
		size_t b = t.find_first_not_of(" \t");
		if (strncmp(t.c_str() + (b == std::string::npos ? t.size() : b), key.c_str(),
		    key.size()) == 0)
			want = (long)i + 1;
	}
	f = pass & 1 ? fmemopen((void *)in, len, "r") : RegularFile(file, (size - 4) / 2, hole);
	if (f == NULL)
		abort();
	SrcOpen(&s, f);
	s.cap = cap;
	Require(SrcFind(&s, key.c_str(), buf) == want);
	fclose(f);
	return 0;
}
