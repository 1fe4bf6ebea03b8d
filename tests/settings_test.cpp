// The command line read into the settings: clamps, saturation, the mode
// that decides the role of every positional slot, and the refused lines.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "settings.h"

namespace {


struct Outcome {
	int code;
	std::string out, err;
};

Outcome
Read(std::vector<std::string> args)
{
	std::vector<char *> argv;
	std::string name = "torquelin";
	Outcome o;

	argv.push_back(name.data());
	for (std::string &a : args)
		argv.push_back(a.data());
	argv.push_back(nullptr);
	Options opt;
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	o.code = ReadSettings((int)argv.size() - 1, argv.data(), &opt);
	o.out = testing::internal::GetCapturedStdout();
	o.err = testing::internal::GetCapturedStderr();
	return o;
}

std::string
Show(const std::vector<std::string> &args)
{
	std::string s;

	for (const std::string &a : args) {
		s += s.empty() ? "" : " ";
		s += a.size() > 40 ? a.substr(0, 20) + "...(" +
		    std::to_string(a.size()) + ")" : "\"" + a + "\"";
	}
	return s;
}

}	// namespace

class Settings : public ::testing::Test {};

TEST_F(Settings, OptionValues)
{
	const std::string zeros(5000, '0');
	struct Row {
		std::vector<std::string> args;
		int voff, line, word, loop;
		double diff, value;
		int inverse;
	} rows[] = {
		{ { "W=1", "f" }, 1, 0, 0, 0, 0, 0, 0 },
		{ { "W=0", "f" }, 1, 0, 0, 0, 0, 0, 0 },
		{ { "W=-3", "f" }, 1, 0, 0, 0, 0, 0, 0 },
		{ { "W=2", "f" }, 1, 0, 1, 0, 0, 0, 0 },
		{ { "w=5", "f" }, 1, 0, 4, 0, 0, 0, 0 },
		{ { "L=-2", "f" }, 1, 0, 0, 0, 0, 0, 0 },
		{ { "L=3", "f" }, 1, 3, 0, 0, 0, 0, 0 },
		{ { "l=7", "f" }, 1, 7, 0, 0, 0, 0, 0 },
		{ { "X=-1", "f" }, 1, 0, 0, 0, 0, 0, 0 },
		{ { "x=4", "f" }, 1, 0, 0, 4, 0, 0, 0 },
		{ { "D=-1.5", "f" }, 1, 0, 0, 0, -1.5f, 0, 0 },
		{ { "d=90%", "f" }, 1, 0, 0, 0, 90, 0, 0 },
		{ { "L=+3", "L=5", "f" }, 1, 5, 0, 0, 0, 0, 0 },
		{ { "V=12.5", "f" }, 0, 0, 0, 0, 0, 12.5f, 0 },
		{ { "f", "v=-0.25" }, 0, 0, 0, 0, 0, -0.25f, 0 },
		{ { "I", "f" }, 1, 0, 0, 0, 0, 0, 1 },
		{ { "f", "i" }, 1, 0, 0, 0, 0, 0, 1 },
		{ { "Inv", "f" }, 1, 0, 0, 0, 0, 0, 0 },
		// Out of range: saturated, never wrapped.
		{ { "L=99999999999", "f" }, 1, INT_MAX, 0, 0, 0, 0, 0 },
		{ { "L=-99999999999", "f" }, 1, 0, 0, 0, 0, 0, 0 },
		{ { "L=2147483647", "f" }, 1, INT_MAX, 0, 0, 0, 0, 0 },
		{ { "W=99999999999", "f" }, 1, 0, INT_MAX - 1, 0, 0, 0, 0 },
		{ { "W=-2147483648", "f" }, 1, 0, 0, 0, 0, 0, 0 },
		{ { "W=-99999999999999999999999", "f" }, 1, 0, 0, 0, 0, 0, 0 },
		{ { "X=99999999999999999999999", "f" }, 1, 0, 0, INT_MAX, 0, 0, 0 },
		{ { "D=1e309", "f" }, 1, 0, 0, 0, DBL_MAX, 0, 0 },
		{ { "D=-1e309", "f" }, 1, 0, 0, 0, -DBL_MAX, 0, 0 },
		{ { "V=1e39", "f" }, 0, 0, 0, 0, 0, 1e39, 0 },
		{ { "V=1765100060", "f" }, 0, 0, 0, 0, 0, 1765100060, 0 },
		{ { "D=0.4", "f" }, 1, 0, 0, 0, 0.4, 0, 0 },
		{ { "D=1e-300", "f" }, 1, 0, 0, 0, 1e-300, 0, 0 },
		{ { "D=1e-400", "f" }, 1, 0, 0, 0, 0, 0, 0 },
		// Values of any length.
		{ { "L=" + zeros + "5", "f" }, 1, 5, 0, 0, 0, 0, 0 },
		{ { "D=1" + zeros, "f" }, 1, 0, 0, 0, DBL_MAX, 0, 0 },
		{ { "D=0." + zeros + "1", "f" }, 1, 0, 0, 0, 0, 0, 0 },
		{ { "V=2." + zeros + "1", "f" }, 0, 0, 0, 0, 0, 2.0f, 0 },
		{ { "X=-" + zeros + "1", "f" }, 1, 0, 0, 0, 0, 0, 0 },
	};

	for (const Row &row : rows) {
		SCOPED_TRACE(Show(row.args));
		Outcome o = Read(row.args);
		EXPECT_EQ(o.code, 0);
		EXPECT_EQ(o.out, "");
		EXPECT_EQ(o.err, "");
		EXPECT_EQ(Voff, row.voff);
		EXPECT_EQ(Line, row.line);
		EXPECT_EQ(Word, row.word);
		EXPECT_EQ(Loop, row.loop);
		EXPECT_EQ(Dbl(&Diff), row.diff);
		EXPECT_EQ(Dbl(&ValueC), row.value);
		EXPECT_EQ(Inverse, row.inverse);
	}
}

TEST_F(Settings, PositionalSlotsAndRoles)
{
	const std::string n255(255, 'n');
	struct Row {
		std::vector<std::string> args;
		int voff;
		std::vector<std::string> parms;
		const char *file2, *err, *ret, *log;
	} rows[] = {
		{ { "a", "b", "c", "d" }, 1, { "a", "b", "c", "d" }, "b", "c", "d", "Plomt.log" },
		{ { "a", "b", "c", "d", "e" }, 1, { "a", "b", "c", "d", "e" }, "b", "c", "d", "e" },
		{ { "a", "b", "c", "v=12.5" }, 0, { "a", "b", "c" }, "b", "b", "c", "Plomt.log" },
		{ { "a", "b", "c", "d", "v=12.5" }, 0, { "a", "b", "c", "d" }, "b", "b", "c", "d" },
		{ { "a" }, 1, { "a" }, "", "", "", "Plomt.log" },
		{ { "Inv", "i", "I" }, 1, { "Inv" }, "", "", "", "Plomt.log" },
		{ { "", "b" }, 1, { "", "b" }, "b", "", "", "Plomt.log" },
		{ { "a", "", "c", "d", "" }, 1, { "a", "", "c", "d", "" }, "", "c", "d", "Plomt.log" },
		{ { "=x", "x", "ab" }, 1, { "=x", "x", "ab" }, "x", "ab", "", "Plomt.log" },
		{ { "1", "2", "3", "4", "5", "i", "L=2" }, 1, { "1", "2", "3", "4", "5" }, "2", "3", "4", "5" },
		{ { n255, "b" }, 1, { n255, "b" }, "b", "", "", "Plomt.log" },
	};

	for (const Row &row : rows) {
		SCOPED_TRACE(Show(row.args));
		Outcome o = Read(row.args);
		ASSERT_EQ(o.code, 0);
		EXPECT_EQ(o.out, "");
		EXPECT_EQ(Voff, row.voff);
		ASSERT_EQ((size_t)ParmCount, row.parms.size());
		for (int k = 0; k < 5; k++) {
			SCOPED_TRACE("slot " + std::to_string(k));
			ASSERT_NE(memchr(Parms[k], 0, sizeof Parms[k]), nullptr);
			EXPECT_EQ(std::string(Parms[k]),
			    k < ParmCount ? row.parms[k] : "");
		}
		EXPECT_EQ(std::string(CompareFile1()), row.parms[0]);
		if (Voff) {
			EXPECT_EQ(std::string(CompareFile2()), row.file2);
		}
		EXPECT_EQ(std::string(ErrProc()), row.err);
		EXPECT_EQ(std::string(RetProc()), row.ret);
		EXPECT_EQ(std::string(LogFile()), row.log);
	}
}

TEST_F(Settings, RefusedLines)
{
	const std::string tooMany = "\n Too many Parameters error.\n";
	const std::string n256(256, 'n'), n1000(1000, 'm');
	struct Row {
		std::vector<std::string> args;
		std::string out, err;	// out: what comes before the usage
		int parmCount, line;	// what was read before the refusal
	} rows[] = {
		{ {}, "", "", 0, 0 },
		{ { "a=b" }, "", "\n Parameter error>a=b<\n", 0, 0 },
		{ { "i=1", "f" }, "", "\n Parameter error>i=1<\n", 0, 0 },
		{ { "==" }, "", "\n Parameter error>==<\n", 0, 0 },
		{ { "f", "Q=1", "L=4" }, "", "\n Parameter error>Q=1<\n", 1, 0 },
		{ { "L=2", "Z=", "L=4" }, "", "\n Parameter error>Z=<\n", 0, 2 },
		{ { "1", "2", "3", "4", "5", "6" }, tooMany, "", 5, 0 },
		{ { "v=1", "1", "2", "3", "4", "5", "6", "L=3" }, tooMany, "", 5, 0 },
		{ { "1", "2", "3", "4", "5", n256 }, tooMany, "", 5, 0 },
		{ { n256 }, "", "\n Parameter error>" + n256 + "<\n", 0, 0 },
		{ { "a", n1000, "L=4" }, "", "\n Parameter error>" + n1000 + "<\n", 1, 0 },
		// Numbers are read whole or refused, never by their prefix.
		{ { "D=1M", "f" }, "", "\n Parameter error>D=1M<\n", 0, 0 },
		{ { "D=0,3", "f" }, "", "\n Parameter error>D=0,3<\n", 0, 0 },
		{ { "D=abc", "f" }, "", "\n Parameter error>D=abc<\n", 0, 0 },
		{ { "d= 2.25", "f" }, "", "\n Parameter error>d= 2.25<\n", 0, 0 },
		{ { "D=", "f" }, "", "\n Parameter error>D=<\n", 0, 0 },
		{ { "D=5%%", "f" }, "", "\n Parameter error>D=5%%<\n", 0, 0 },
		{ { "W=2x", "f" }, "", "\n Parameter error>W=2x<\n", 0, 0 },
		{ { "L=1.5", "f" }, "", "\n Parameter error>L=1.5<\n", 0, 0 },
		{ { "X=-", "f" }, "", "\n Parameter error>X=-<\n", 0, 0 },
		// Options stand before the check, and one-value mode has four
		// roles: a fifth is a mistake, whichever argument V= is.
		{ { "f", "--timeout=2" }, "", "\n Parameter error>--timeout=2<\n", 1, 0 },
		{ { "V=1", "a", "b", "c", "d", "e" }, "", "\n Parameter error>e<\n", 5, 0 },
		{ { "a", "b", "c", "d", "e", "L=3", "v=1" }, "", "\n Parameter error>e<\n", 5, 3 },
		// With --key the key finds line L.
		{ { "--key=lo:", "L=3", "f" }, "", "\n Parameter error>L=3<\n", 1, 3 },
	};

	for (const Row &row : rows) {
		SCOPED_TRACE(Show(row.args));
		Outcome o = Read(row.args);
		EXPECT_EQ(o.code, 5);
		// The usage's own text is the black-box test's to pin.
		EXPECT_EQ(o.out.substr(0, row.out.size()), row.out);
		EXPECT_GT(o.out.size(), row.out.size() + 100);
		EXPECT_EQ(o.err, row.err);
		EXPECT_EQ(ParmCount, row.parmCount);
		EXPECT_EQ(Line, row.line);
		// A refused argument never lands in a slot.
		for (int k = 0; k < 5; k++) {
			ASSERT_NE(memchr(Parms[k], 0, sizeof Parms[k]), nullptr);
			EXPECT_LT(strlen(Parms[k]), 256u);
			EXPECT_EQ(k < ParmCount, Parms[k][0] != 0) << "slot " << k;
		}
	}
}

TEST(Conversion, RealSaturates)
{
	// text | its value | how many bytes of it the number is
	struct RealRow {
		const char *text;
		double want;
		int took;
		const char *unit = "";  // the monitoring plugins' unit after it
	} reals[] = {
		{ "18%", 18, 2, "%" }, { "5KB", 5, 1, "KB" }, { "3kb", 3, 1 }, { "ms", 0, 0 },
		{ "12.5", 12.5, 4 },
		{ "  -0.75e1x", -7.5, 9 },
		{ "", 0, 0 },
		{ "abc", 0, 0 },
		{ ".5", 0.5, 2 },
		{ "16777217", 16777217, 8 },
		{ "10.4", 10.4, 4 },
		{ "123456789012345678", 123456789012345678.0, 18 },
		{ "9007199254740993e1", 90071992547409930.0, 18 },  // no double holds the digits
		{ "-1.5e-30", -1.5e-30, 8 },
		{ "9.87654321e250", 9.87654321e250, 14 },
		{ "1.7976931348623157e308", DBL_MAX, 22 },
		{ "1.7976931348623158e308", DBL_MAX, 22 },
		{ "1.7976931348623159e308", DBL_MAX, 22 },
		{ "1.8e308", DBL_MAX, 7 },
		{ "-1.8e308", -DBL_MAX, 8 },
		{ "1e400", DBL_MAX, 5 },
		{ "-1e400", -DBL_MAX, 6 },
		{ "1e-400", 0, 6 },
		{ "4.9e-324", 4.9e-324, 8 },
		{ "2e-324", 0, 6 },
		// Decimal only: no hexadecimal, no infinity, no NaN.
		{ "0x1A", 0, 0 },
		{ "inf", 0, 0 },
		{ "nan", 0, 0 },
		{ "info", 0, 0 },
		{ "1e5x", 100000, 3 },
		{ "1e", 1, 1 },
		{ "2E+", 2, 1 },
		{ "-.5e1", -5, 5 },
		{ " +7", 7, 3 },
		{ "\t\n-3", -3, 4 },
		{ "0x", 0, 0 },
		{ "10x5", 10, 2 },
		{ "-.", 0, 0 },
		{ "-", 0, 0 },
		{ "+-1", 0, 0 },
		{ ".e1", 0, 0 },
	};
	for (const RealRow &row : reals) {
		SCOPED_TRACE(row.text);
		Num n;
		int took = Real(row.text, &n);
		EXPECT_EQ(Dbl(&n), row.want);
		EXPECT_EQ(took, row.took);
		EXPECT_STREQ(Suffix(row.text), row.unit);
	}
	// A zero keeps its sign, as its double prints it.
	Num z;
	EXPECT_EQ(Real("-0", &z), 2);
	EXPECT_TRUE(std::signbit(Dbl(&z)));
}

// |a - b| > m as decimal arithmetic has it, where double precision errs
// either way; and the difference a command is told.
TEST(Conversion, AboveIsDecimal)
{
	struct Row {
		const char *a, *b, *m;
		int above;
		const char *apart;
	} rows[] = {
		{ "10.4", "10", "0.4", 0, "0.4" },
		{ "10.4", "10", "0.39999999999999", 1, "0.4" },
		{ "0.3", "0.1", "0.2", 0, "0.2" },
		{ "1765100060", "1765100000", "30", 1, "60" },
		{ "1.00000003e12", "1e12", "29999.9", 1, "30000" },
		{ "1.00000003e12", "1e12", "3e4", 0, "30000" },
		{ "999999999999999", "-999999999999999", "1999999999999997", 1, "1999999999999998" },
		{ "-2.5", "2.5", "5", 0, "5" },
		{ "0", "0", "0", 0, "0" },
		{ "1e-20", "0", "0", 1, "1e-20" },
		{ "0.00000000000000000003", "0.00000000000000000001", "2e-20", 0, "2e-20" },
		{ "10", "10", "-1", 1, "0" },
		{ "10", "10", "-1e-300", 1, "0" },
		// Too far apart for 64 bits, within 76 digits.
		{ "9999999999999999999", "0", "9999999999999999999", 0, "1e+19" },
		{ "9999999999999999999", "0", "9999999999999999998", 1, "1e+19" },
		{ "99999999999999999990", "0", "9999999999999999999", 1, "1e+20" },
		// Not above, though doubles would say so; the difference is told in doubles.
		{ "100000000000000012000", "4000.5", "100000000000000008000", 0, "1.0000000000000002e+20" },
		{ "5e20", "-0.5", "5e20", 1, "5e+20" },
		{ "5e20", "0.5", "5e20", 0, "5e+20" },
		{ "1e30", "1e-30", "1e30", 0, "1e+30" },
		{ "1e30", "-1e-30", "1e30", 1, "1e+30" },
		{ "123456789012345678e20", "123456789012345677e20", "99999999999999999e3", 1, "1e+20" },
		// Beyond: double precision.
		{ "1e100", "-1e-100", "1e100", 0, "1e+100" },
		{ "1e100", "-1e-100", "1e99", 1, "1e+100" },
		{ "1e309", "-1e309", "1e308", 1, "inf" },
		{ "1e309", "1e310", "0", 0, "0" },
	};
	char buf[32];

	for (const Row &row : rows) {
		SCOPED_TRACE(std::string(row.a) + " " + row.b + " " + row.m);
		Num a, b, m;
		Real(row.a, &a), Real(row.b, &b), Real(row.m, &m);
		EXPECT_EQ(Above(&a, &b, &m), row.above);
		EXPECT_EQ(Above(&b, &a, &m), row.above);
		PutReal(buf, sizeof buf, Apart(&a, &b));
		EXPECT_STREQ(buf, row.apart);
	}
	// A rate's margin, D times the seconds, is exact too: 0.9 is not above
	// 0.3 per second over 3 s, as double precision would have it.
	Num a, b, m, r;
	Real("0.9", &a), Real("0", &b), Real("0.3", &m), Scale(&m, 3000000000, &r);
	EXPECT_FALSE(Above(&a, &b, &r));
	Real("37037036703703700", &a), Real("12345678901234567", &m), Scale(&m, 3000000000, &r);
	EXPECT_FALSE(Above(&a, &b, &r));  // beyond 64 bits, and just under it
	Scale(&m, 0, &r);  // no time passed: no margin
	EXPECT_TRUE(Above(&a, &b, &r));
	Real("18446744073.70955162", &a), Real("9223372036854775807", &m), Scale(&m, 2, &r);
	EXPECT_TRUE(Above(&a, &b, &r));  // a product of all 64 bits stays exact
}

// Enough digits to tell any two doubles apart, and no more.
TEST(Conversion, PutRealReadsBack)
{
	struct Row {
		double v;
		const char *text;
	} rows[] = {
		{ 10.4, "10.4" },
		{ 20511312, "20511312" },
		{ 0.1 + 0.2, "0.30000000000000004" },
		{ 123456789012345678.0, "1.2345678901234568e+17" },
		{ DBL_MAX, "1.7976931348623157e+308" },
		{ 0, "0" },
	};
	char buf[32];

	for (const Row &row : rows) {
		EXPECT_EQ(PutReal(buf, sizeof buf, row.v), (int)strlen(row.text));
		EXPECT_STREQ(buf, row.text);
	}
}
