// The system's own answers that the owed page relies on: which sender of
// a page still runs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "process.h"

TEST(Platform, AliveKnowsARunByItsStart)
{
	char self[64];
	Self(self, sizeof self);
	std::string pid(self, strchr(self, '.'));
	struct Row {
		std::string who;
		int alive;
	} rows[] = {
		{ self, 1 },
		{ pid, 0 },          // no start written: never to be checked
		{ pid + ".1", 0 },   // another process that had the number
		{ "0", 0 },
		{ "4294967297", 0 },
		{ "", 0 },
	};
	for (const Row &row : rows)
		EXPECT_EQ(Alive(row.who.c_str()), row.alive) << row.who;
}
