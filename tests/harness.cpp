/*
 * Runs the tool under test as a child process and checks what it leaves behind. Each ToolTest gets
 * a fresh scratch directory with a work directory inside it. Spawn forks the tool into its own
 * process group, with its output sent to files, and Reap waits for it with a time limit. Exec and
 * Run wrap these two and return the exit code and the output. PermissionsCount can switch later
 * runs to an unprivileged user. Check builds a Case's files in a new subdirectory, runs the tool
 * there, and compares the code, the output, the events and the tree. TearDown unmounts, checks
 * that no dot-named files are left and removes the scratch directory.
 */
#include "harness.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// A copy of the binary that another user can run, made once permissions
// count: a clone in root's 0700 home is out of nobody's reach.
static std::string runnable;

std::string
ToolBinary()
{
	// The copy made by PermissionsCount comes first, then a non-empty TORQUELIN_BIN, then the
	// build's default.
	const char *b = getenv("TORQUELIN_BIN");
	return !runnable.empty() ? runnable : b && *b ? b : TORQUELIN_DEFAULT_BIN;
}

// The package that brings each command that rows set files up with.
static const char *const packages[][2] = { { "setfacl", "acl" }, { "getfacl", "acl" },
	{ "setfattr", "attr" }, { "getfattr", "attr" }, { "strace", "strace" }, { "mount", "mount" },
	{ "chattr", "e2fsprogs" } };

std::string
Unready(const std::string &setup)
{
	// A command counts only when it is followed by a space in setup. The first such command that
	// is not installed names its package. Otherwise the reason depends on whether the test runs as
	// root.
	for (const auto &p : packages)
		if (setup.find(std::string(p[0]) + " ") != std::string::npos &&
		    system(("command -v " + std::string(p[0]) + " >/dev/null").c_str()) != 0)
			return std::string("needs package ") + p[1] + " (" + p[0] + ")";
	return geteuid() != 0 ? "needs root" : "cannot be set up here";
}

std::vector<std::string>
ToolRunner()
{
	std::vector<std::string> words;
	const char *r = getenv("TORQUELIN_RUNNER");
	// Split on whitespace with no quoting, so "valgrind -q" becomes two words and no word can
	// contain a space.
	std::istringstream in(r ? r : "");
	std::string w;
	while (in >> w)
		words.push_back(w);
	return words;
}

bool
WindowsBuild()
{
	std::string b = ToolBinary();
	// Judged by the ".exe" suffix alone, and a name must be longer than the suffix.
	return b.size() > 4 && b.compare(b.size() - 4, 4, ".exe") == 0;
}

std::string
Slurp(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	std::ostringstream s;
	// A file that cannot be opened reads as an empty string.
	s << f.rdbuf();
	return s.str();
}

void
ToolTest::SetUp()
{
	const char *t = getenv("TMPDIR");
	// mkdtemp replaces the XXXXXX part, under TMPDIR when it is set and not empty.
	std::string base = std::string(t && *t ? t : "/tmp") + "/torquelin-test.XXXXXX";
	std::vector<char> name(base.begin(), base.end());
	name.push_back(0);
	ASSERT_NE(mkdtemp(name.data()), nullptr) << strerror(errno);
	scratch_ = name.data();
	dir_ = scratch_ + "/work";
	ASSERT_EQ(mkdir(dir_.c_str(), 0777), 0);
}

void
ToolTest::TearDown()
{
	// Unmounts in reverse order so inner mounts go first. MNT_DETACH keeps a busy mount from
	// blocking the teardown.
	for (auto m = mounts_.rbegin(); m != mounts_.rend(); ++m)
		if (umount2(m->c_str(), MNT_DETACH) != 0)
			ADD_FAILURE() << "could not unmount " << *m << ": " << strerror(errno);
	if (!dir_.empty()) {
		// Leftovers are the dot-named files that Walk finds.
		EXPECT_EQ(Leftovers(), std::vector<std::string>()) << "temporary files left";
	}
	// The copy lives under scratch_, which is about to be removed.
	runnable.clear();
	if (!scratch_.empty()) {
		// Gives the owner full rights first, so directories a case made read-only can be emptied.
		std::string cmd = "chmod -R u+rwx '" + scratch_ + "' 2>/dev/null; rm -rf '" + scratch_ + "'";
		if (system(cmd.c_str()) != 0)
			ADD_FAILURE() << "could not remove " << scratch_;
	}
}

std::vector<std::string>
ToolWords(const std::vector<std::string> &args, std::vector<std::string> words)
{
	std::vector<std::string> runner = ToolRunner();
	// The caller's words, such as a setpriv prefix, come first, then the runner's, then the binary
	// and its arguments.
	words.insert(words.end(), runner.begin(), runner.end());
	words.push_back(ToolBinary());
	words.insert(words.end(), args.begin(), args.end());
	return words;
}

std::vector<char *>
Argv(const std::vector<std::string> &words)
{
	// The pointers point into words' strings, so words must outlive argv and stay unchanged.
	std::vector<char *> argv;

	for (auto &w : words)
		argv.push_back(const_cast<char *>(w.c_str()));
	argv.push_back(nullptr);
	return argv;
}

pid_t
Spawn(const std::vector<std::string> &words, const std::string &cwd,
    const std::string &out, const std::string &err, const int *inPipe,
    const int *gate)
{
	std::vector<char *> argv = Argv(words);
	char c;

	// Flushing before the fork keeps buffered output from being written twice by the child.
	fflush(nullptr);
	pid_t pid = fork();
	// The group is set on both sides, so that a kill of it at once finds it.
	if (pid > 0)
		setpgid(pid, pid);
	if (pid != 0)
		return pid;
	setpgid(0, 0);
	if (gate) {
		close(gate[1]);
		// Blocks until every write end of the gate is closed. The parent closes its ends after
		// starting all the children, which releases them at once. An interrupted read is retried.
		while (read(gate[0], &c, 1) < 0 && errno == EINTR)
			;
		close(gate[0]);
	}
	// Exit code 120 tells a missing directory apart from a failed exec (127).
	if (chdir(cwd.c_str()) != 0)
		_exit(120);
	if (inPipe) {
		dup2(inPipe[0], 0);
		close(inPipe[0]);
		close(inPipe[1]);
	} else {
		// Without a pipe, the tool runs with standard input closed.
		close(0);
	}
	int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
	int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
	dup2(o, 1);
	dup2(e, 2);
	close(o);
	close(e);
	// The suite's own settings are no part of the environment a caller
	// gives the tool (the commands it runs would show them).
	unsetenv("TORQUELIN_BIN");
	unsetenv("TORQUELIN_RUNNER");
	execvp(argv[0], argv.data());
	_exit(127);
}

int
Reap(pid_t pid, int seconds)
{
	struct timespec start, now;
	int status = 0;

	clock_gettime(CLOCK_MONOTONIC, &start);
	while (waitpid(pid, &status, WNOHANG) != pid) {
		clock_gettime(CLOCK_MONOTONIC, &now);
		if (now.tv_sec - start.tv_sec >= seconds) {
			// Kills the group and then the pid itself, in case the child left its group, and reaps
			// it so no zombie remains.
			kill(-pid, SIGKILL);
			kill(pid, SIGKILL);
			waitpid(pid, &status, 0);
			return -1;
		}
		usleep(2000);
	}
	// Death by a signal is reported as a shell does, for example 137 for SIGKILL.
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Result
ToolTest::Run(const std::vector<std::string> &args, Input in, const std::string &dir, int seconds)
{
	return Exec(ToolWords(args, user_), in, dir, seconds);
}

bool
ToolTest::PermissionsCount(std::string *why)
{
	static const std::vector<std::string> drop = { "setpriv",
		"--reuid=65534", "--regid=65534", "--init-groups" };

	if (WindowsBuild()) {
		*why = "POSIX permission bits do not reach a Windows build";
		return false;
	}
	if (geteuid() != 0)
		return true;
	// Checks once that setpriv can drop to uid 65534 before relying on it.
	if (system("setpriv --reuid=65534 --regid=65534 --init-groups true 2>/dev/null") != 0) {
		*why = "running as root and setpriv cannot drop privileges here";
		return false;
	}
	// From now on every Run of this test goes through these words.
	user_ = drop;
	// The unprivileged user can pass through the scratch directory but not list it, and can write
	// in the work directory.
	chmod(scratch_.c_str(), 0711);
	chmod(dir_.c_str(), 0777);
	std::string copy = scratch_ + "/torquelin";
	// Copied once per test, since TearDown clears runnable. If the copy fails, ToolBinary goes on
	// naming the original.
	if (runnable.empty() && system(("cp '" + ToolBinary() + "' '" + copy + "'").c_str()) == 0 &&
	    chmod(copy.c_str(), 0755) == 0)
		runnable = copy;
	return true;
}

Result
ToolTest::Exec(const std::vector<std::string> &words, Input in, const std::string &dir, int seconds)
{
	Result r;
	std::string out = scratch_ + "/stdout", err = scratch_ + "/stderr";
	// dir is relative to the work directory.
	std::string cwd = dir.empty() ? dir_ : dir_ + "/" + dir;
	int pipefd[2] = { -1, -1 };

	// If the pipe cannot be made, the default Result is returned.
	if (in == Input::SilentPipe && pipe(pipefd) != 0)
		return r;
	pid_t pid = Spawn(words, cwd, out, err,
	    in == Input::SilentPipe ? pipefd : nullptr);
	// The write end stays open and unwritten until the tool exits, so its input never delivers
	// data or end of file.
	if (pipefd[0] >= 0)
		close(pipefd[0]);
	int code = Reap(pid, seconds);
	if (pipefd[1] >= 0)
		close(pipefd[1]);
	r.hung = code == -1;
	r.code = code;
	r.rawOut = Slurp(out);
	r.rawErr = Slurp(err);
	r.out = Plain(r.rawOut);
	r.err = Plain(r.rawErr);
	return r;
}

int
ToolTest::Sh(const std::string &command)
{
	// Runs through the shell in the work directory. The result is -1 when the shell did not exit
	// normally.
	std::string cmd = "cd '" + dir_ + "' && " + command;
	int s = system(cmd.c_str());
	return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
}

std::string
ToolTest::Path(const std::string &name) const
{
	return dir_ + "/" + name;
}

void
ToolTest::Write(const std::string &name, const std::string &content)
{
	// Binary mode keeps line ends exactly as given.
	std::ofstream f(Path(name), std::ios::binary | std::ios::trunc);
	f << content;
	ASSERT_TRUE(f.good()) << name;
}

std::string
ToolTest::Read(const std::string &name) const
{
	return Slurp(Path(name));
}

bool
ToolTest::Exists(const std::string &name) const
{
	struct stat st;
	// Uses lstat, so a dangling link still counts as existing.
	return lstat(Path(name).c_str(), &st) == 0;
}

std::vector<std::string>
ToolTest::List(const std::string &dir) const
{
	std::vector<std::string> names;
	// A missing directory gives an empty list, and the names come sorted.
	DIR *d = opendir(dir.empty() ? dir_.c_str() : Path(dir).c_str());
	if (d == nullptr)
		return names;
	while (struct dirent *e = readdir(d))
		if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
			names.push_back(e->d_name);
	closedir(d);
	std::sort(names.begin(), names.end());
	return names;
}

// These marks start with a control character, so they differ from the content a case would
// normally give.
const std::string Dir = "\x01(directory)";
const std::string Absent = "\x01(absent)";
const std::string Any = "\x01(any)";
static const std::string LinkMark = "\x01(link)";
// Each command appends a letter to ev. Events drops spaces and line ends, so two E runs read as
// "EE".
const std::string E = "echo E>>ev", R = "echo R>>ev";

std::string
Link(const std::string &target)
{
	return LinkMark + target;
}

static bool
IsLink(const std::string &content)
{
	return content.compare(0, LinkMark.size(), LinkMark) == 0;
}

std::string
Plain(const std::string &s)
{
	std::string t;

	// Only a Windows build's carriage returns are stripped.
	if (!WindowsBuild())
		return s;
	for (char c : s)
		if (c != '\r')
			t += c;
	return t;
}

std::string
Report(int count, int before, const std::string &value, const std::string &target,
    const std::string &margin)
{
	// For example, Report(2, 1, "0.000000", "5", "1.000000") gives the lines "2", "1", then the
	// Compare, Target and Difference lines.
	return std::to_string(count) + "\n" + std::to_string(before) + "\n" +
	    "Compare value = " + value + "\n" +
	    "Target value  = " + target + "\n" +
	    "Difference    = " + margin + "\n";
}

std::string
WordCount(int index, const std::string &line)
{
	return "Word count >" + std::to_string(index) + " error.\n >" + line + "<\n";
}

int
Mode(const std::string &path)
{
	struct stat st;

	// Follows links and includes the setuid, setgid and sticky bits. It returns -1 when the path
	// is missing.
	return stat(path.c_str(), &st) != 0 ? -1 : (int)(st.st_mode & 07777);
}

std::string
LinkText(const std::string &path)
{
	char buf[4096];
	ssize_t n = readlink(path.c_str(), buf, sizeof buf);

	// readlink does not add a NUL, so the length it returns bounds the string.
	return n < 0 ? "" : std::string(buf, n);
}

void
ToolTest::MakeDir(const std::string &name)
{
	ASSERT_EQ(mkdir(Path(name).c_str(), 0777), 0) << name << ": " << strerror(errno);
}

bool
ToolTest::Mount(const std::string &name, long size, std::string *why)
{
	// A tmpfs of size bytes. It needs the right to mount, and a failure is explained in *why.
	std::string opts = "size=" + std::to_string(size) + ",mode=0777";

	if (mkdir(Path(name).c_str(), 0777) != 0) {
		*why = "mkdir " + name + ": " + strerror(errno);
		return false;
	}
	if (mount("tmpfs", Path(name).c_str(), "tmpfs", 0, opts.c_str()) != 0) {
		*why = std::string("cannot mount a tmpfs here: ") + strerror(errno);
		return false;
	}
	// Recorded for TearDown to unmount.
	mounts_.push_back(Path(name));
	return true;
}

std::string
ToolTest::Text(const std::string &name) const
{
	return Plain(Read(name));
}

std::string
ToolTest::Events(const std::string &name) const
{
	std::string t;

	for (char c : Read(name))
		if (c != ' ' && c != '\r' && c != '\n')
			t += c;
	return t;
}

static void
Walk(const std::string &root, const std::string &rel, std::vector<std::string> &found)
{
	std::string here = rel.empty() ? root : root + "/" + rel;
	DIR *d = opendir(here.c_str());
	struct stat st;

	if (d == nullptr)
		return;
	while (struct dirent *e = readdir(d)) {
		std::string name = e->d_name;
		if (name == "." || name == "..")
			continue;
		std::string r = rel.empty() ? name : rel + "/" + name;
		// Only dot-named entries are recorded, but every directory is searched. lstat keeps it
		// from descending through links.
		if (name[0] == '.')
			found.push_back(r);
		if (lstat((root + "/" + r).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
			Walk(root, r, found);
	}
	closedir(d);
}

std::vector<std::string>
ToolTest::Leftovers() const
{
	std::vector<std::string> found;

	Walk(dir_, "", found);
	std::sort(found.begin(), found.end());
	return found;
}

// The Error line a run that ends in error adds to the log it writes: its
// first error with the reason, as standard error said them.
static std::string
ErrorLine(const std::string &err)
{
	// r skips ".\n\n" (3) and "torquelin: " (11). With err "\nLog file open error.\n\ntorquelin:
	// a: denied\n", the result is "Log file open error: a: denied". An err that does not start
	// with a newline keeps only the text before its first '.'.
	size_t e = err.find(".\n\n", 1), r = e + 14;
	std::string m = err.empty() ? "Error return" : err[0] != '\n' ?
	    err.substr(0, err.find('.')) : err.substr(1, e - 1);

	if (err[0] == '\n' && err.compare(e + 3, 11, "torquelin: ") == 0)
		m += ": " + err.substr(r, err.find('\n', r) - r);
	return "Error         = " + m + "\n";
}

void
ToolTest::Check(const Case &c)
{
	// Each case gets its own numbered directory in the work directory.
	std::string d = "case" + std::to_string(++cases_);
	std::set<std::string> names;
	struct stat st;

	SCOPED_TRACE(c.what);
	MakeDir(d);
	// Lets the unprivileged user write in the case directory.
	if (!user_.empty())
		chmod(Path(d).c_str(), 0777);
	for (const File &f : c.before) {
		std::string p = d + "/" + f.name;
		if (f.content == Dir)
			MakeDir(p);
		else if (IsLink(f.content))
			ASSERT_EQ(symlink(f.content.c_str() + LinkMark.size(),
			    Path(p).c_str()), 0) << f.name;
		else
			Write(p, f.content);
		// Collects the top-level names a case makes, so the final listing can be compared. Names
		// under "../" are left out.
		if (f.name.compare(0, 3, "../") != 0)
			names.insert(f.name.substr(0, f.name.find('/')));
	}
	// Modes last, so that a directory made read-only was filled first.
	for (const File &f : c.before) {
		if (f.mode >= 0) {
			ASSERT_EQ(chmod(Path(d + "/" + f.name).c_str(), f.mode), 0) << f.name;
		}
	}
	Result r = Run(c.args, Input::Closed, d);
	EXPECT_FALSE(r.hung);
	EXPECT_EQ(r.code, c.code);
	EXPECT_EQ(Plain(r.out), "");
	EXPECT_EQ(Plain(r.err), c.err);
	EXPECT_EQ(Events(d + "/ev"), c.ran);
	if (!c.ran.empty())
		names.insert("ev");
	for (const File &f : c.after) {
		std::string top = f.name.substr(0, f.name.find('/'));
		std::string p = d + "/" + f.name;
		bool outside = f.name.compare(0, 3, "../") == 0;
		if (f.mode >= 0) {
			EXPECT_EQ(Mode(Path(p)), f.mode) << f.name;
			// Owner read and write are added back so the file can be read and removed later.
			chmod(Path(p).c_str(), f.mode | 0600);
		}
		if (f.content == Absent) {
			EXPECT_FALSE(Exists(p)) << f.name;
			// Only a top-level name that is gone leaves the expected listing.
			if (!outside && top == f.name)
				names.erase(top);
		} else if (f.content == Dir) {
			EXPECT_TRUE(stat(Path(p).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << f.name;
		} else if (f.content == Any) {
			EXPECT_TRUE(Exists(p)) << f.name;
			if (!outside)
				names.insert(top);
		} else if (IsLink(f.content)) {
			EXPECT_EQ(LinkText(Path(p)), f.content.substr(LinkMark.size())) << f.name;
		} else {
			// A copy is byte for byte; a log written in text mode
			// may end its lines as the platform does.
			// A log an error run writes ends with its Error line; one
			// it cannot open or write it leaves as it was.
			std::string raw = Read(p), want = f.content, e = ErrorLine(c.err);
			size_t at = want.rfind("\nDifference    = ");
			// For exit code 5, a log whose last line is its Difference line is expected to end
			// with the run's Error line, unless the error was an open or write error.
			if (c.code == 5 && at != std::string::npos && e.find(" open error") == e.npos &&
			    want.find('\n', at + 1) == want.size() - 1 && e.find("write e") == e.npos)
				want += e;
			EXPECT_TRUE(Exists(p)) << f.name;
			// Compares the raw bytes first, and falls back to the text with carriage returns
			// stripped.
			EXPECT_EQ(raw == want ? raw : Text(p), want) << f.name;
			if (!outside)
				names.insert(top);
		}
	}
	// A log's lock file is checked where a case names it.
	std::vector<std::string> left;
	// A ".lock" file that no case names is left out of the comparison.
	for (const std::string &n : List(d))
		if (names.count(n) || n.size() < 5 || n.compare(n.size() - 5, 5, ".lock") != 0)
			left.push_back(n);
	EXPECT_EQ(left, std::vector<std::string>(names.begin(), names.end()));
}

const std::string NoSuch = "No such file or directory";

std::string
Said(const std::string &posix)
{
	static const char *const words[][2] = { { "No such file or directory", "File not found" },
		{ "No space left on device", "Disk full" }, { "Read-only file system", "Access denied" } };

	// Only a Windows build uses the Windows wording.
	for (const auto &w : words)
		if (WindowsBuild() && posix == w[0])
			return w[1];
	return posix;
}

std::string
Because(const std::string &why)
{
	return "torquelin: " + why + "\n";
}

std::string
LogOpenError(const std::string &why)
{
	return "\nLog file open error.\n\n" + Because(why);
}

std::string
LogWriteError(const std::string &why)
{
	return "\nLog file write error.\n\n" + Because(why);
}

std::string
OpenError(const std::string &name, const std::string &why)
{
	// An empty why stands for the named file being missing.
	return "\nCompare file >" + name + "< open error.\n\n" +
	    Because(why.empty() ? name + ": " + NoSuch : why);
}

std::string
CopyError(const std::string &name, const std::string &why)
{
	return "\nCopy file >" + name + "< error.\n\n" +
	    Because(why.empty() ? name + ": " + NoSuch : why);
}
