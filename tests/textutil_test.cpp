// The text utilities at their limits: line pieces around 255 characters,
// the word and parameter caps, slots reused between calls, heap lines of
// any length and case folding next to double-byte characters.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "textutil.h"

using namespace std::string_literals;

namespace {

// A stream that holds exactly these bytes, at its start, indicators clear.
FILE *
Stream(const std::string &bytes)
{
	// tmpfile gives a read/write binary stream that is removed when it is closed; the bytes are
	// written first and then read back from the start.
	FILE *f = tmpfile();

	// Callers assert on NULL, so a failed tmpfile or a failed write stops that test rather than
	// running on a stream that holds the wrong bytes.
	if (f == NULL)
		return NULL;
	// Empty input skips fwrite and leaves an empty stream; a short write closes the stream and
	// reports NULL instead of handing back only part of the bytes.
	if (!bytes.empty() &&
	    fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
		fclose(f);
		return NULL;
	}
	// rewind seeks to the start and clears the error and end-of-file indicators, so feof stays
	// false until a read reaches the end.
	rewind(f);
	return f;
}

// n characters that differ from their neighbours, so a piece that starts
// or ends one byte off shows.
std::string
Pattern(size_t n, int shift = 0)
{
	// Sixty-two characters; sizeof set - 1 leaves out the terminating NUL, so the modulus below
	// never selects it.
	static const char set[] =
	    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
	std::string s;

	// Character i is set[(i + shift) % 62], so Pattern(3, 1) is "bcd"; neighbours always differ,
	// and the text repeats only every 62 characters.
	for (size_t i = 0; i < n; i++)
		s += set[(i + shift) % (sizeof set - 1)];
	return s;
}

// The same text with a carriage return after every tenth character.
std::string
WithCRs(const std::string &text)
{
	// For a 300-character text the result is 330 bytes, because one CR follows each of the 30
	// groups of ten.
	std::string s;

	for (size_t i = 0; i < text.size(); i++) {
		s += text[i];
		// Indices 9, 19, 29 and so on close each group of ten, so a CR can fall anywhere within a
		// 255-byte piece, including right after its end.
		if (i % 10 == 9)
			s += '\r';
	}
	return s;
}

// Numbers(1, 3) is "1 2 3" and Numbers(1, 3, ",") is "1,2,3"; when from is greater than to the
// result is empty.
std::string
Numbers(int from, int to, const char *sep = " ")
{
	std::string s;

	for (int i = from; i <= to; i++) {
		// The separator goes only between numbers, never before the first or after the last.
		if (i > from)
			s += sep;
		s += std::to_string(i);
	}
	return s;
}

// These are the words that Numbers joins, one per element, for use as an expected table.
std::vector<std::string>
NumberWords(int from, int to)
{
	std::vector<std::string> v;

	for (int i = from; i <= to; i++)
		v.push_back(std::to_string(i));
	return v;
}

// Bytes after a line's NUL, as a reused buffer holds them: blanks, commas,
// delimiters and words that a scan past the end would take.
const std::string EndTail = "\0 x,'y z' \"w @v@ ,"s;

// Fills every slot of Par with a word, as a busy earlier line would.
void
FillPar(void)
{
	// Numbers(101, 125) gives 25 words of three digits each; the rows expect the count to stop at
	// 20, and no slot is left empty, so a slot cleared by a later call can be told apart from one
	// it left alone.
	ASSERT_EQ(Parsex(Numbers(101, 125).c_str()), 20);
	for (int k = 0; k < 20; k++)
		ASSERT_NE(Par[k][0], 0);
}

// Slots 0 to count-1 hold the words, every later slot is empty.
void
ExpectPar(int count, const std::vector<std::string> &words)
{
	// The count returned by the call under test must match the expected list before any slot is
	// compared.
	ASSERT_EQ((size_t)count, words.size());
	for (int k = 0; k < 20; k++) {
		SCOPED_TRACE("slot " + std::to_string(k));
		// The slot must be terminated inside its 256 bytes.
		ASSERT_NE(memchr(Par[k], 0, sizeof Par[k]), nullptr);
		// Slots at and past count must begin with a NUL, so a stale word left by FillPar fails
		// here.
		if (k < count)
			EXPECT_EQ(std::string(Par[k]), words[k]);
		else
			EXPECT_EQ(Par[k][0], 0);
	}
}

}	// namespace

// One expected outcome of a single ReadLine call; a negative result still gives its absolute value
// as the number of stored bytes.
struct LineCall {
	int result;
	std::string text;	// the |result| bytes stored
	bool eof;		// end-of-file indicator after the call
};

// The rows expect the following: a line feed ends a line and is not stored, and every CR is
// dropped. A negative result means the piece filled size - 1 bytes without reaching a line feed,
// and the next call goes on from there. With 256 bytes, 256 characters come back as -255 and then
// 1, while exactly 255 come back as -255 and then 0, the 0 being the line feed on its own.
TEST(ReadLine, PiecesCarriageReturnsAndEndOfStream)
{
	// In a 256-byte buffer, 254 characters and their NUL fit, and 255 characters fill every byte.
	const std::string s254 = Pattern(254), s255 = Pattern(255);
	const std::string s256 = Pattern(256), s300 = Pattern(300);
	struct Row {
		const char *name;
		std::string input;
		int size;
		std::vector<LineCall> calls;
	} rows[] = {
		{ "254 characters", s254 + "\nnext\n", 256, { { 254, s254, false }, { 4, "next", false },
		    { 0, "", true } } },
		{ "255 characters", s255 + "\n", 256, { { -255, s255, false }, { 0, "", false }, { 0, "", true } } },
		{ "256 characters", s256 + "\n", 256, { { -255, s256.substr(0, 255), false },
		    { 1, s256.substr(255), false }, { 0, "", true } } },
		{ "255 characters and CR LF", s255 + "\r\nz\n", 256, { { -255, s255, false }, { 0, "", false },
		    { 1, "z", false } } },
		{ "CRs inside a long line", WithCRs(s300) + "\r\n", 256, { { -255, s300.substr(0, 255), false },
		    { 45, s300.substr(255), false }, { 0, "", true } } },
		{ "abc CR LF", "abc\r\n", 256, { { 3, "abc", false }, { 0, "", true } } },
		{ "CR inside", "a\rb\n", 256, { { 2, "ab", false } } },
		{ "CRs only", "\r\r\r\n", 256, { { 0, "", false }, { 0, "", true } } },
		{ "NUL and 0xFF", "a\0b\xff" "c\n"s, 256, { { 5, "a\0b\xff" "c"s, false }, { 0, "", true } } },
		{ "0xFF ends nothing", "\xff\xff\nq"s, 256, { { 2, "\xff\xff", false }, { 1, "q", true } } },
		{ "NUL first", "\0\0\n"s, 256, { { 2, "\0\0"s, false } } },
		{ "empty stream", "", 256, { { 0, "", true }, { 0, "", true } } },
		{ "last line without LF", "xyz", 256, { { 3, "xyz", true }, { 0, "", true } } },
		{ "two line feeds", "\n\n", 256, { { 0, "", false }, { 0, "", false }, { 0, "", true } } },
		{ "size 1: room for the NUL only", "ab\n", 1, { { 0, "", false }, { 0, "", false } } },
		{ "size 0", "ab\n", 0, { { 0, "", false } } },
		{ "size 2", "ab\n", 2, { { -1, "a", false }, { -1, "b", false }, { 0, "", false },
		    { 0, "", true } } },
		{ "size 2 empty line", "\nc", 2, { { 0, "", false }, { -1, "c", false }, { 0, "", true } } },
		{ "size 3", "ab\ncd", 3, { { -2, "ab", false }, { 0, "", false }, { -2, "cd", false },
		    { 0, "", true } } },
		{ "size 3 short line", "a\r\n", 3, { { 1, "a", false }, { 0, "", true } } },
		{ "size 3 CRs", "a\r\rb\r\n", 3, { { -2, "ab", false }, { 0, "", false }, { 0, "", true } } },
	};

	// Each row gets a fresh stream, and its calls then run in order on that one stream.
	for (const Row &row : rows) {
		SCOPED_TRACE(row.name);
		FILE *f = Stream(row.input);
		ASSERT_NE(f, nullptr);
		for (size_t i = 0; i < row.calls.size(); i++) {
			const LineCall &want = row.calls[i];
			// Guard bytes after the buffer catch a write past its size.
			std::vector<char> buf(row.size + 16, '\xA5');

			SCOPED_TRACE("call " + std::to_string(i + 1));
			int r = ReadLine(f, buf.data(), row.size);
			EXPECT_EQ(r, want.result);
			// The byte count is the absolute value of the result, whatever its sign.
			size_t n = r < 0 ? -r : r;
			// Size 0 leaves no room even for the NUL.
			ASSERT_LE(n, row.size > 0 ? (size_t)row.size - 1 : 0);
			// Comparing n bytes, rather than up to a NUL, checks stored NUL and 0xFF bytes as
			// well.
			EXPECT_EQ(std::string(buf.data(), n), want.text);
			// With size 0 there is no byte in which a NUL could go, so the terminator is checked
			// only when size is at least 1.
			if (row.size > 0) {
				EXPECT_EQ(buf[n], 0);
			}
			// For "last line without LF", for example, the first call itself must leave the
			// indicator set, because its read ran into the end of the stream.
			EXPECT_EQ(feof(f) != 0, want.eof);
			// The check starts at row.size, so with size 0 even buf[0] must keep its guard value.
			for (size_t g = row.size; g < buf.size(); g++)
				ASSERT_EQ(buf[g], '\xA5') << "byte " << g;
		}
		fclose(f);
	}
}

// count is the value Parsex returns; words lists the slots expected to be filled.
struct Words {
	const char *name;
	std::string line;
	int count;
	std::vector<std::string> words;
};

// The rows expect the following: blanks, tabs and commas separate words. An empty line gives one
// empty word and blanks alone give none. One trailing comma adds no word, but two add one. A word
// that starts with a quote, a full stop, @, #, ( or a control byte runs up to the next copy of
// that same byte, and words are cut to 255 bytes.
TEST(Parsex, WordsOfEachLine)
{
	// 300 characters overflow a 256-byte slot, while 255 fill it exactly, with room left for the
	// NUL.
	const std::string a300(300, 'a'), b300(300, 'b');
	const std::string a255(255, 'a'), b255(255, 'b');
	const Words rows[] = {
		{ "empty line", "", 1, { "" } },
		{ "three blanks", "   ", 0, {} },
		{ "blanks round a number", "  12.5  ", 1, { "12.5" } },
		{ "commas", "12.5,13.0, 14", 3, { "12.5", "13.0", "14" } },
		{ "blank and tab", "1 2\t3", 3, { "1", "2", "3" } },
		{ "two commas", "1,,2", 3, { "1", "", "2" } },
		{ "leading comma", ",5", 2, { "", "5" } },
		{ "blanks round a comma", "1 , 2", 3, { "1", "", "2" } },
		{ "trailing comma", "5,", 1, { "5" } },
		{ "two trailing commas", "5,,", 2, { "5", "" } },
		{ "delimited then comma", "'a b',7", 2, { "a b", "7" } },
		{ "delimited, blank, comma", "'a b' ,7", 3, { "a b", "", "7" } },
		{ "delimited, two commas", "'a',,b", 3, { "a", "", "b" } },
		{ "no separator after delimiter", "'ab'cd", 2, { "ab", "cd" } },
		{ "delimiter inside a plain word", "ab'cd", 1, { "ab'cd" } },
		{ "unclosed delimiter", "'abc", 1, { "abc" } },
		{ "full stop delimits", ".5 .7", 2, { "5 ", "7" } },
		{ "parenthesis closes only itself", "(12) 3", 1, { "12) 3" } },
		{ "signs start words", "-3.5 +2", 2, { "-3.5", "+2" } },
		{ "delimited word may start blank", "' a' b", 2, { " a", "b" } },
		{ "empty delimited word", "\"\" x", 2, { "", "x" } },
		{ "at sign delimits, A starts", "@a b@ Ab", 2, { "a b", "Ab" } },
		{ "control byte delimits", "\x01x,y\x01z", 2, { "x,y", "z" } },
		{ "double-byte word", "\x82\xA0" "abc 1", 2, { "\x82\xA0" "abc", "1" } },
		{ "20 words", Numbers(1, 20), 20, NumberWords(1, 20) },
		{ "21 words", Numbers(1, 21), 20, NumberWords(1, 20) },
		{ "20 words and a comma", Numbers(1, 20) + " ,", 20, NumberWords(1, 20) },
		{ "20 words by commas", Numbers(1, 22, ","), 20, NumberWords(1, 20) },
		{ "255-character word", a255 + " x", 2, { a255, "x" } },
		{ "256-character word", a255 + "a x", 2, { a255, "x" } },
		{ "long plain word and comma", a300 + ",x", 2, { a255, "x" } },
		{ "long delimited word", "'" + b300 + "' next", 2, { b255, "next" } },
		{ "long delimited word and comma", "#" + b300 + "#,y", 2, { b255, "y" } },
		{ "long unclosed word", "\"" + b300 + " " + a300, 1, { ("" + b300 + " " + a300).substr(0, 255) } },
		{ "long words at the cap", Numbers(1, 19) + " " + a300 + " " + b300, 20,
		  [] { std::vector<std::string> v = NumberWords(1, 19); v.push_back(std::string(255,
		  'a')); return v; }() },
	};

	for (const Words &row : rows) {
		SCOPED_TRACE(row.name);
		// The line ends at its NUL, whatever follows in the buffer.
		const std::string buf = row.line + EndTail;
		// Every row starts with all 20 slots full, so the expected table shows which slots the
		// call clears.
		FillPar();
		ExpectPar(Parsex(buf.c_str()), row.words);
		// A second call on the same line gives the same table.
		ExpectPar(Parsex(buf.c_str()), row.words);
	}
}

// count is the value Parse returns, which is the number of parameters; the command word is
// compared on its own.
struct CommandRow {
	const char *name;
	std::string line;
	int count;
	std::string command;
	std::vector<std::string> params;
};

// The rows expect a command only when the first byte lies from A to the grave accent or from a to
// z. Otherwise the call returns 0 with an empty Command. The command runs to the first blank or
// tab, keeps any commas it contains, and is cut to 31 characters. Commas between parameters are
// skipped, and parameters are capped at 20 slots of 255 characters each.
TEST(Parse, CommandWordAndParameters)
{
	// 31 characters is the longest command the rows keep whole; 40 shows the cut.
	const std::string c31 = Pattern(31), c40 = Pattern(40);
	const std::string p255(255, 'p'), p300(300, 'p');
	// 19 parameters and a 20th cut to its slot.
	std::vector<std::string> capped = NumberWords(1, 19);
	// The 20th parameter comes from a 300-character word, cut down to 255.
	capped.push_back(p255);
	const CommandRow rows[] = {
		{ "bare command", "STOP", 0, "STOP", {} },
		{ "tab after the command", "CMD\tA", 1, "CMD", { "A" } },
		{ "trailing blank", "CMD A ", 2, "CMD", { "A", "" } },
		{ "commas skipped", "CMD A,,B", 2, "CMD", { "A", "B" } },
		{ "commas in the command", "SET,1,2", 0, "SET,1,2", {} },
		{ "closing delimiter reopens", "CMD 'abc' 5", 2, "CMD", { "abc", " 5" } },
		{ "empty text after delimiter", "CMD 'abc'", 2, "CMD", { "abc", "" } },
		{ "two delimited", "CMD 'a''b'", 4, "CMD", { "a", "", "b", "" } },
		{ "digit first", "1abc", 0, "", {} },
		{ "underscore first", "_a b", 1, "_a", { "b" } },
		{ "empty line", "", 0, "", {} },
		{ "blank first", " CMD a", 0, "", {} },
		{ "tab first", "\tCMD a", 0, "", {} },
		{ "sign first", "-a b", 0, "", {} },
		{ "comma first", ",a b", 0, "", {} },
		{ "command and blanks", "CMD   ", 1, "CMD", { "" } },
		{ "command and separators", "CMD ,\t,", 1, "CMD", { "" } },
		{ "one letter", "A", 0, "A", {} },
		{ "small z", "z x", 1, "z", { "x" } },
		{ "capital Z", "Z\tx", 1, "Z", { "x" } },
		{ "left bracket", "[a b", 1, "[a", { "b" } },
		{ "backslash", "\\a b", 1, "\\a", { "b" } },
		{ "right bracket", "]a b", 1, "]a", { "b" } },
		{ "circumflex", "^a b", 1, "^a", { "b" } },
		{ "grave accent", "`a b", 1, "`a", { "b" } },
		{ "at sign", "@a b", 0, "", {} },
		{ "left brace", "{a b", 0, "", {} },
		{ "tilde", "~a b", 0, "", {} },
		{ "high byte 0x80", "\x80" "a b", 0, "", {} },
		{ "high byte 0x82", "\x82\xA0 b", 0, "", {} },
		{ "high byte 0xFF", "\xff" "a b", 0, "", {} },
		{ "high byte as parameter", "CMD \x82\xA0x y", 2, "CMD", { "\x82\xA0x", "y" } },
		{ "unclosed delimiter", "CMD 'abc d", 1, "CMD", { "abc d" } },
		{ "plain then delimited", "CMD a 'b c'", 3, "CMD", { "a", "b c", "" } },
		{ "tabs", "CMD\t\tA\t", 2, "CMD", { "A", "" } },
		{ "31-character command", c31 + " x", 1, c31, { "x" } },
		{ "32-character command", Pattern(32) + " x", 1, c31, { "x" } },
		{ "long command", c40 + " x y", 2, c31, { "x", "y" } },
		{ "long bare command", c40, 0, c31, {} },
		{ "long command with commas", c40 + ",1,2 z", 1, c31, { "z" } },
		{ "255-character parameter", "CMD " + p255 + " y", 2, "CMD", { p255, "y" } },
		{ "long parameter", "CMD " + p300 + " y", 2, "CMD", { p255, "y" } },
		{ "long parameter and comma", "CMD " + p300 + ",y", 2, "CMD", { p255, "y" } },
		{ "long delimited parameter", "CMD '" + p300 + "' y", 2, "CMD", { p255, " y" } },
		{ "19 parameters", "CMD " + Numbers(1, 19), 19, "CMD", NumberWords(1, 19) },
		{ "20 parameters", "CMD " + Numbers(1, 20), 20, "CMD", NumberWords(1, 20) },
		{ "22 parameters", "CMD " + Numbers(1, 22), 20, "CMD", NumberWords(1, 20) },
		{ "20 parameters and a blank", "CMD " + Numbers(1, 20) + " ", 20, "CMD", NumberWords(1, 20) },
		{ "19 parameters and a blank", "CMD " + Numbers(1, 19) + " ", 20, "CMD",
		  [] { std::vector<std::string> v = NumberWords(1, 19); v.push_back(""); return v; }() },
		{ "parameters by commas", "CMD " + Numbers(1, 22, ","), 20, "CMD", NumberWords(1, 20) },
		{ "long last parameter", "CMD " + Numbers(1, 19) + " " + p300, 20, "CMD", capped },
		{ "long delimited last parameter", "CMD " + Numbers(1, 19) + " '" + p300, 20, "CMD", capped },
	};

	for (const CommandRow &row : rows) {
		SCOPED_TRACE(row.name);
		// Leave a command word and full slots from earlier calls.
		ASSERT_EQ(Parse("PREVIOUS x"), 1);
		// FillPar comes after Parse so that all 20 slots, not just one, hold stale words.
		FillPar();
		const std::string buf = row.line + EndTail;
		ExpectPar(Parse(buf.c_str()), row.params);
		// Command must be terminated inside its own array before it is read as a string.
		ASSERT_NE(memchr(Command, 0, sizeof Command), nullptr);
		EXPECT_EQ(std::string(Command), row.command);
		// The line itself must come out of the call unchanged, tail included.
		EXPECT_EQ(buf, row.line + EndTail);
	}
}

// null means ReadLineX is expected to return NULL; text and eof are checked only when it is false.
struct BlockCall {
	bool null;
	std::string text;
	bool eof;	// end-of-file indicator after the call
};

// The rows expect each call to return a block that holds the whole line without its CRs and with a
// NUL after it, and to report the length. A stream that ends right after a line feed yields one
// more empty line, with end-of-file set, before NULL. One that ends without a line feed goes
// straight to NULL.
TEST(ReadLineX, LinesOfAnyLength)
{
	// The lengths sit at and around multiples of 255, and the shifts keep lines of similar length
	// from sharing the same text.
	const std::string s255 = Pattern(255), s256 = Pattern(256, 5), s510 = Pattern(510, 3);
	const std::string s600 = Pattern(600), s2000 = Pattern(2000, 7);
	// NULs at the first and last bytes and on both sides of offsets 255 and 510, with 0xFF at 300,
	// mean that the length must come from the count of bytes read, not from strlen.
	std::string nuls = Pattern(600, 11);
	for (size_t i : { 0, 1, 254, 255, 256, 509, 510, 599 })
		nuls[i] = 0;
	nuls[300] = '\xff';
	struct Row {
		const char *name;
		std::string input;
		std::vector<BlockCall> calls;
	} rows[] = {
		{ "600 characters", s600 + "\nnext\n", { { false, s600, false }, { false, "next", false },
		    { false, "", true }, { true, "", true } } },
		{ "exactly 255 characters", s255 + "\nB\n", { { false, s255, false }, { false, "B", false } } },
		{ "exactly 510 characters", s510 + "\nB", { { false, s510, false }, { false, "B", true },
		    { true, "", true } } },
		{ "2000 characters CR LF", s2000 + "\r\nz\r\n",
		  { { false, s2000, false }, { false, "z", false } } },
		{ "2000 characters with CRs", WithCRs(s2000) + "\n",
		  { { false, s2000, false }, { false, "", true } } },
		{ "empty lines in the middle", "a\n\n\nb\n", { { false, "a", false }, { false, "", false },
		    { false, "", false }, { false, "b", false }, { false, "", true }, { true, "", true } } },
		{ "empty line after a long one", s600 + "\n\n" + s256 + "\n",
		  { { false, s600, false }, { false, "", false }, { false, s256, false } } },
		{ "empty lines at the end", "a\n\n\n", { { false, "a", false }, { false, "", false },
		    { false, "", false }, { false, "", true }, { true, "", true } } },
		{ "empty stream", "", { { false, "", true }, { true, "", true } } },
		{ "last line without LF", "abc", { { false, "abc", true }, { true, "", true } } },
		{ "long last line without LF", s600, { { false, s600, true }, { true, "", true } } },
		{ "255 characters without LF", s255, { { false, s255, true }, { true, "", true } } },
		{ "NUL bytes in a long line", nuls + "\nx\n",
		  { { false, nuls, false }, { false, "x", false } } },
	};

	for (const Row &row : rows) {
		SCOPED_TRACE(row.name);
		FILE *f = Stream(row.input);
		ASSERT_NE(f, nullptr);
		for (size_t i = 0; i < row.calls.size(); i++) {
			const BlockCall &want = row.calls[i];
			// Starting at -7 shows whether ReadLineX writes the length on every path, including
			// the one that returns NULL.
			int length = -7;

			SCOPED_TRACE("call " + std::to_string(i + 1));
			char *block = ReadLineX(f, &length);
			if (want.null) {
				EXPECT_EQ(block, nullptr);
				EXPECT_EQ(length, 0);
			} else {
				ASSERT_NE(block, nullptr);
				ASSERT_EQ((size_t)length, want.text.size());
				// Comparing length + 1 bytes checks the text and its terminating NUL together.
				EXPECT_EQ(std::string(block, length + 1), want.text + '\0');
				// No CR may remain in the text or take the place of the NUL.
				EXPECT_EQ(memchr(block, '\r', length + 1), nullptr);
			}
			// free is called even when the result is NULL, which free accepts and ignores.
			free(block);
			EXPECT_EQ(feof(f) != 0, want.eof);
		}
		fclose(f);
	}
}

TEST(ReadLineX, NullWhenTheStreamHasEndedOrFailed)
{
	FILE *f = Stream("line\n");
	int length = 99;

	ASSERT_NE(f, nullptr);
	// Read to the end so that the indicator is set before the call.
	while (getc(f) != EOF)
		;
	// The indicator is already set before ReadLineX is called, so the call must report NULL
	// without any line.
	ASSERT_TRUE(feof(f));
	EXPECT_EQ(ReadLineX(f, &length), nullptr);
	EXPECT_EQ(length, 0);
	fclose(f);

	// A stream whose reads fail must not yield empty lines for ever.
	const char *name = "readlinex-write-only.tmp";
	// The file is opened for writing only, in the current directory; the text gives a read
	// something to return if the read were allowed.
	FILE *w = fopen(name, "w");
	ASSERT_NE(w, nullptr);
	fputs("text\n", w);
	fflush(w);
	rewind(w);
	// The case applies only where reading this stream returns EOF and sets the error indicator;
	// elsewhere the test is skipped after cleaning up.
	if (getc(w) != EOF || !ferror(w)) {
		fclose(w);
		remove(name);
		GTEST_SKIP() << "reading a write-only stream does not fail here";
	}
	length = 99;
	// Returning NULL with length 0 here, instead of an empty line, lets a read loop end.
	EXPECT_EQ(ReadLineX(w, &length), nullptr);
	EXPECT_EQ(length, 0);
	fclose(w);
	// The file is removed on this path as well as on the skip path.
	remove(name);
}

// The rows expect only A to Z to be lowered. A byte of 0x80 or more pairs with the byte after it,
// which is left alone. In "\x80\x80\x80AB", the bytes pair up as (0x80 0x80) and then (0x80 A), so
// only B is lowered. 0x7F starts no pair.
TEST(LowerChrx, CapitalsOnlyAndNeverPastTheEnd)
{
	struct Row {
		const char *name;
		std::string in, out;	// up to the terminating NUL
	} rows[] = {
		{ "mixed text", "Hello WORLD 12", "hello world 12" },
		{ "all capitals", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz" },
		{ "small letters", "abcxyz", "abcxyz" },
		{ "neighbours of the capitals", "@A[Z`a{", "@a[z`a{" },
		{ "second bytes", "\x82" "A" "\x82" "B", "\x82" "A" "\x82" "B" },
		{ "two lead bytes", "\x82\x82" "A", "\x82\x82" "a" },
		{ "three lead bytes", "\x80\x80\x80" "AB", "\x80\x80\x80" "Ab" },
		{ "0xFF lead byte", "\xff" "AB", "\xff" "Ab" },
		{ "0x7F is no lead byte", "\x7f" "AB", "\x7f" "ab" },
		{ "lead byte before the end", "ABC\x82", "abc\x82" },
		{ "empty", "", "" },
	};

	for (const Row &row : rows) {
		SCOPED_TRACE(row.name);
		// Capitals and a lead byte beyond the NUL must stay as they are.
		const std::string tail = "\0QR\x82ST"s;
		std::string buf = row.in + tail;
		std::string want = row.out + tail;

		// The call sees the text only up to the first NUL in buf, and the tail shows whether it
		// wrote past that point.
		LowerChrx(&buf[0]);
		EXPECT_EQ(buf, want);
	}

	// The scan stops at the first NUL even inside a longer buffer.
	std::string buf = "AB\0CD\0"s;
	// Only the bytes before the first NUL are lowered; CD after it stays as it is.
	LowerChrx(&buf[0]);
	EXPECT_EQ(buf, "ab\0CD\0"s);
}

// The rows expect at most size bytes to be written, the NUL included, with control bytes such as
// escape and DEL turned into '?' while tab is kept. Some multibyte sequences are kept whole and
// others become '?', as the rows give them. Bytes past the NUL are not touched.
TEST(Shown, ControlBytesAsQuestionMarksWithinTheBuffer)
{
	struct Row {
		const char *in;
		size_t size;
		std::string out;	// what the buffer holds, its NUL and the rest
	} rows[] = {
		{ "a\tb\x1b[2Jc\x7f\x80", 12, "a\tb?[2Jc??\0##"s },
		{ "\xc2\x9b\xc2\xa0\x9b", 8, "?\xc2\xa0?\0###"s },  // U+00A0 is text
		{ "\xed\x9f\xbf\xed\xa0\x80", 12, "\xed\x9f\xbf\xed\xa0?\0####"s },
		{ "\xf4\x8f\xbf\xbf\xf5\x80\x80\x80", 12, "\xf4\x8f\xbf\xbf\xf5???\0###"s },
		{ "abc\x01zz", 4, "abc\0#####"s },
		{ "", 1, "\0###"s },
	};
	for (const Row &row : rows) {
		// The '#' fill, sized to the expected output, shows any byte written after the NUL or past
		// size.
		std::string buf(row.out.size(), '#');
		// With size 4, "abc\x01zz" keeps only "abc" and its NUL, so the cut falls before the
		// control byte is reached.
		Printable(row.in, &buf[0], row.size);
		EXPECT_EQ(buf, row.out) << row.in;
	}
}
