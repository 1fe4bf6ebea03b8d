// Which number a run takes: lines as the tool counts them, words as it
// splits them, and the lines that two-file mode walks.
#include <string>
#include <vector>

#include "harness.h"

using Lines = ToolTest;


static std::string
Numbers(int n)
{
	std::string s;

	for (int i = 1; i <= n; i++)
		s += (i > 1 ? " " : "") + std::to_string(i);
	return s;
}

// Reads the value with a margin of 0: the run is normal only when the
// number taken is exactly the expected one, and the log shows its word.
struct Take {
	const char *what;
	std::string file;
	std::string line, word;   // L and W options
	std::string v, shown;     // the expected value, and as the log shows it
	std::string target;       // the word the log shows
	bool none = false;        // it holds no number: nothing is decided
};

static Case
Taking(const Take &t)
{
	const std::string at = "\nCompare file >d< line " + t.line + " word " + t.word;

	return { t.what, { { "d", t.file } },
		{ "v=" + t.v, "D=0", "L=" + t.line, "W=" + t.word, "d", E, R }, t.none ? 5 : 0,
		!t.none ? "" : t.target.empty() ? at + " empty.\n\n" :
		at + " >" + t.target + "< is not a number.\n\n",
		{ { "Plomt.log", Report(0, 0, t.shown, t.target, "0.000000") } }, "" };
}

// How words are split is the splitter's own table; these rows show the
// run takes word W of what it splits, reads the number it begins with, and
// NUL ends a line's text; a word with no number is no value.
TEST_F(Lines, WordOfALine)
{
	const Take takes[] = {
		{ "commas 2", "12.5,13.0, 14\n", "1", "2", "13", "13.000000", "13.0" },
		{ "an empty field: no value", "1,,2\n", "1", "2", "0", "0.000000", "", true },
		{ "a unit after the number", "x 12abc\n", "1", "2", "12", "12.000000", "12abc" },
		{ "no number", "x 12abc\n", "1", "1", "0", "0.000000", "x", true },
		{ "20 words, the last", Numbers(20) + "\n", "1", "20", "20", "20.000000", "20" },
		{ "NUL ends the text", std::string("7\0 999\n", 7), "1", "1", "7", "7.000000", "7" },
	};
	for (const Take &t : takes)
		Check(Taking(t));
}

TEST_F(Lines, LineOfAFile)
{
	const std::string x254(254, 'x'), x255(255, 'x');
	const Take takes[] = {
		{ "line 2", "5\n6\n", "2", "1", "6", "6.000000", "6" },
		{ "carriage returns", "5\r\n6\r\n", "2", "1", "6", "6.000000", "6" },
		{ "254 characters fit", x254 + "\n7\n", "2", "1", "7", "7.000000", "7" },
		{ "255 characters: the line", x255 + "\n7\n", "1", "1", "0", "0.000000", x255, true },
		{ "255 characters, then the next line", x255 + "\n7\n", "3", "1", "7", "7.000000", "7" },
		{ "300 characters: a word in the rest",
		  x255 + " 9" + std::string(43, ' ') + "\n7\n", "2", "1", "9", "9.000000", "9" },
		{ "lines of NULs count", std::string("\0\n\0\0\n7.2\n", 9), "3", "1", "7.2", "7.200000", "7.2" },
	};
	for (const Take &t : takes)
		Check(Taking(t));

	// L=0 reads no line: the empty line compared has no word.
	const std::string none = WordCount(0, "");
	Check({ "L=0 does not read line 1", { { "d", "7\n" } }, { "v=7", "D=0.5", "d", E, R },
	    5, none, { { "Plomt.log", none + Report(0, 0, "7.000000", "") } }, "" });
}

TEST_F(Lines, TooFewWords)
{
	const std::string x255(255, 'x');
	struct Row {
		const char *what;
		std::string line, word;
		int index;
		std::string shown;    // the line in the message, when not all of it
		std::string said;     // on standard error, when not as in the log
	} rows[] = {
		{ "two words, W=3: no slot after the last word", "1 2", "3", 2, "", "" },
		{ "an empty line has no words", "", "1", 0, "", "" },
		{ "25 words, W=21: no 21st word is kept", Numbers(25), "21", 20, "", "" },
		{ "W=1000", "1", "1000", 999, "", "" },
		{ "a whole 255-character line", x255, "3", 2, "", "" },
		{ "the text up to a NUL", std::string("7\0 9 9", 6), "2", 1, "7", "" },
		// A terminal is shown no control character from a file; the log
		// keeps the line's bytes.
		{ "escape sequences", "\x1b]0;pwned\x07 \x7f", "3", 2, "", "?]0;pwned? ?" },
	};
	for (const Row &row : rows) {
		std::string msg = WordCount(row.index, row.shown.empty() ? row.line : row.shown);
		Check({ row.what, { { "d", row.line + "\n" } },
		    { "v=0", "L=1", "W=" + row.word, "d", E, R }, 5,
		    row.said.empty() ? msg : WordCount(row.index, row.said),
		    { { "Plomt.log", msg + Report(0, 0, "0.000000", "", "0.000000") } }, "" });
	}
	std::string msg = WordCount(20, Numbers(20));
	Check({ "two-file mode, W=21", { { "new", Numbers(20) + "\n" }, { "old", Numbers(20) + "\n" } },
	    { "L=1", "W=21", "new", "old", E, R }, 5, msg,
	    { { "old", Numbers(20) + "\n" },
	      { "Plomt.log", msg + Report(0, 0, "0.000000", "", "0.000000") } }, "" });
}

// Two-file mode compares lines L to L+X, fewer when a file ends.
TEST_F(Lines, PairsOfLines)
{
	const std::string ones = "1\n1\n1\n1\n";
	const File normal = { "Plomt.log", Report(0, 0, "1.000000", "1") };
	auto two = [](std::vector<std::string> opts) {
		opts.insert(opts.end(), { "D=0.5", "new", "old", E, R });
		return opts;
	};
	const std::vector<std::string> x2 = two({ "L=1", "X=2" }), l2 = two({ "L=2", "X=2" });
	const Case cases[] = {
		{ "X=2: the fourth line does not", { { "new", ones }, { "old", "1\n1\n1\n9\n" } }, x2,
		  0, "", { { "old", ones }, normal }, "" },
		{ "X=2: the first line counts", { { "new", ones }, { "old", "9\n1\n1\n1\n" } }, x2,
		  1, "", { { "old", ones }, { "Plomt.log", Report(1, 0, "1.000000", "1") } }, "E" },
		{ "L=2 X=2: line 1 does not count", { { "new", ones }, { "old", "9\n1\n1\n1\n" } }, l2,
		  0, "", { { "old", ones }, normal }, "" },
		{ "L=2 X=2: line 4 counts", { { "new", ones }, { "old", "1\n1\n1\n9\n" } }, l2,
		  1, "", { { "old", ones }, { "Plomt.log", Report(1, 0, "9.000000", "9") } }, "E" },
		{ "no X: one pair", { { "new", ones }, { "old", "1\n9\n" } }, two({ "L=1" }),
		  0, "", { { "old", ones }, normal }, "" },
		{ "compare-file-1 ends first", { { "new", "1\n1" }, { "old", "1\n1\n9\n" } }, x2,
		  0, "", { { "old", "1\n1" }, normal }, "" },
		{ "compare-file-2 ends first", { { "new", "1\n1\n9\n" }, { "old", "1\n1" } }, x2,
		  0, "", { { "old", "1\n1\n9\n" }, normal }, "" },
		{ "X past the final line feed stops at the last line", { { "new", "1\n1\n" },
		  { "old", "1\n1\n" } }, two({ "L=1", "X=5" }), 0, "", { { "old", "1\n1\n" }, normal }, "" },
		{ "L=0: the empty line has no word, line 1 is compared",
		  { { "new", "1\n" }, { "old", "1\n" }, { "Plomt.log", "3\n2\n" } }, two({ "X=1" }),
		  255, WordCount(0, ""), { { "old", "1\n" },
		    { "Plomt.log", WordCount(0, "") + Report(0, 2, "1.000000", "1") } }, "R" },
		// --key: each file's own line that begins with the key, X lines
		// on from it, wherever it moved.
		{ "a key that moved between the files", { { "new", "eth0: 9 9\n  lo: 5 7\nx 1 1\n" },
		  { "old", "  lo: 5 7\nx 1 1\n" } }, two({ "--key=lo:", "W=3", "X=1" }),
		  0, "", { { "old", "eth0: 9 9\n  lo: 5 7\nx 1 1\n" }, normal }, "" },
		{ "a key that no line begins with", { { "new", "x lo: 1\n" }, { "old", "1\n" } },
		  two({ "--key=lo:" }), 5, "\nCompare file >new< has no line holding >lo:<.\n\n",
		  { { "old", "x lo: 1\n" }, { "Plomt.log", Report(0, 0, "0.000000", "") } }, "" },
		{ "one-value mode reads one line whatever X", { { "d", "1\n9\n" } },
		  { "v=1", "D=0.5", "L=1", "X=1", "d", E, R }, 0, "", { normal }, "" },
	};
	for (const Case &c : cases)
		Check(c);
}
