// The system's own answers that the owed page and the file rule rely on:
// which sender of a page still runs; a name opened never through a link.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "files.h"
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
		{ "4194304.1" + std::string(strrchr(self, '.')), 0 },  // beyond any pid
		{ "4194304.0" + std::string(strrchr(self, '.')), 0 },  // a start not known
		{ "0", 0 },
	};
	for (const Row &row : rows)
		EXPECT_EQ(Alive(row.who.c_str()), row.alive) << row.who;
	// The start is the kernel's own: field 22 of /proc/PID/stat.  A run
	// that is a container's first process is a sender like any other.
	auto Start = [](const std::string &pid) {
		std::ifstream in("/proc/" + pid + "/stat");
		std::string stat((std::istreambuf_iterator<char>(in)), {}), f;
		std::istringstream rest(stat.substr(stat.rfind(')') + 2));
		for (int i = 3; i <= 22 && rest >> f; i++)
			;
		return f;
	};
	EXPECT_EQ(std::string(self), pid + "." + Start(pid) + strrchr(self, '.'));
	EXPECT_EQ(Alive(("1." + Start("1") + strrchr(self, '.')).c_str()), 1);
}

// What the walk looked at is what is opened: a link put there meanwhile is refused, not followed.
TEST(Platform, OpenNeverFollowsALink)
{
	ASSERT_EQ(symlink("/etc/passwd", "open-link"), 0);
	EXPECT_EQ(Open(Cwd, "open-link", ForRead, 0), -1);
	EXPECT_EQ(Err, ErrLoop);
	unlink("open-link");
}
