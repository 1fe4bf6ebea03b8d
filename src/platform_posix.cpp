// POSIX: the shell, the terminal, and files through directory descriptors.
// Linux's own calls where CMake found them, each with a POSIX way beside it.
#include "platform.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <termios.h>
#include <unistd.h>

#if HAVE_LINUX_XATTR
#include <sys/xattr.h>
#endif
#if HAVE_GETRANDOM
#include <sys/random.h>
#endif

#ifndef O_PATH
#define O_PATH O_RDONLY
#endif

extern char **environ;

int Err;
const char LineEnd[] = "\n";
static int Errno;  // the system's own reason for Err

static void (*Clean)(void);
static int PipeIgnored;  // SIGPIPE was ignored before we ignored it
static struct termios Saved;
static volatile sig_atomic_t Raw;  // the terminal is Saved's no more
// The signals whose default ends the run, and that a run can catch: it
// cleans up before it ends by them, and holds them while it writes a file
// in place.
static const int Ends[] = { SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1,
    SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ };

static void
Ending(int sig)
{
	if (Clean)
		Clean();
	if (Raw)
		tcsetattr(0, TCSANOW, &Saved);
	signal(sig, SIG_DFL);
	raise(sig);
}

void
Prepare(void (*clean)(void))
{
	struct sigaction sa, old;
	int fd;

	// A file opened later must never become standard error.
	for (fd = 0; fd <= 2; fd++)
		if (fcntl(fd, F_GETFD) < 0 && errno == EBADF &&
		    open("/dev/null", O_RDWR) != fd)
			_exit(5);
	// A reader that went away costs only the messages.
	PipeIgnored = signal(SIGPIPE, SIG_IGN) == SIG_IGN;
	Clean = clean;
	// With SIGCHLD ignored a command's status would be thrown away.
	signal(SIGCHLD, SIG_DFL);
	memset(&sa, 0, sizeof sa);
	sa.sa_handler = Ending;
	sigemptyset(&sa.sa_mask);
	for (int sig : Ends) {
		sigaction(sig, NULL, &old);
		if (old.sa_handler != SIG_IGN)
			sigaction(sig, &sa, NULL);
	}
}

void
KeyWait(void)
{
	struct termios raw;
	char c;

	// A pipe, a file or a closed input has no key to give, and a
	// background job reading its terminal would be stopped: never wait.
	if (!isatty(0) || tcgetpgrp(0) != getpgrp() || tcgetattr(0, &Saved) != 0)
		return;
	raw = Saved;
	// Without ISIG a Ctrl-C is one more key, as on the console it mimics.
	raw.c_lflag &= ~(ICANON | ECHO | ISIG);
	raw.c_cc[VMIN] = 1;
	raw.c_cc[VTIME] = 0;
	// Marked raw first: a signal the moment the mode takes effect must
	// give the terminal back too.
	Raw = 1;
	if (tcsetattr(0, TCSANOW, &raw) != 0)
		Raw = 0;
	while (Raw && read(0, &c, 1) < 0 && errno == EINTR)
		;
	tcsetattr(0, TCSANOW, &Saved);
	Raw = 0;
}

// Sleeps a few milliseconds, unless the time is up at end: a wait that no
// timer or signal can make endless, and that ends the moment it is up.
static int
Nap(double end)
{
	const struct timespec nap = { 0, 5000000 };

	if (Clock() >= end)
		return 0;
	nanosleep(&nap, NULL);
	return 1;
}

// Waits for pid to end, at most seconds, leaving it unreaped so that its
// process group's number stays its own; 1 when it ended.
static int
Waited(pid_t pid, double seconds)
{
	double end = Clock() + seconds;
	siginfo_t si;

	do {
		si.si_pid = 0;
		if (waitid(P_PID, pid, &si, WEXITED | WNOHANG | WNOWAIT) == 0 &&
		    si.si_pid == pid)
			return 1;
	} while (Nap(end));
	return 0;
}

int
RunCommand(const char *text, const char *const *vars, int timeout, int quiet,
    int *how, int *code)
{
	char *argv[] = { (char *)"sh", (char *)"-c", (char *)text, NULL };
	posix_spawn_file_actions_t fa;
	posix_spawnattr_t attr;
	sigset_t dfl;
	pid_t pid;
	int status, err;
	short flags = 0;

	*how = Exited;
	*code = 0;
	if (text[0] == 0)
		return 1;
	// The variables join the environment the command inherits, in place
	// of any the caller gave of the same names.
	for (; vars && *vars; vars++)
		putenv((char *)*vars);
	posix_spawnattr_init(&attr);
	// The command gets SIGPIPE as the caller left it; with a time limit a
	// process group of its own, so that what it started ends with it.
	sigemptyset(&dfl);
	sigaddset(&dfl, SIGPIPE);
	posix_spawnattr_setsigdefault(&attr, &dfl);
	if (!PipeIgnored)
		flags |= POSIX_SPAWN_SETSIGDEF;
	posix_spawnattr_setpgroup(&attr, 0);
	if (timeout > 0)
		flags |= POSIX_SPAWN_SETPGROUP;
	posix_spawnattr_setflags(&attr, flags);
	posix_spawn_file_actions_init(&fa);
	if (quiet) {
		posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
		posix_spawn_file_actions_adddup2(&fa, 1, 2);
	}
	fflush(stdout);
	fflush(stderr);
	err = posix_spawn(&pid, "/bin/sh", &fa, &attr, argv, environ);
	posix_spawn_file_actions_destroy(&fa);
	posix_spawnattr_destroy(&attr);
	if (err != 0)
		return 0;
	// Ended politely first, the whole group: its leader is not reaped
	// yet, so the group's number can be no one else's.
	if (timeout > 0 && !Waited(pid, timeout)) {
		kill(-pid, SIGTERM);
		Waited(pid, 2);
		kill(-pid, SIGKILL);
		*how = TimedOut;
		*code = timeout;
	}
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
		;
	if (*how == Exited && WIFSIGNALED(status))
		*how = Signalled;
	if (*how != TimedOut)
		*code = *how == Signalled ? WTERMSIG(status) : WEXITSTATUS(status);
	return 1;
}

static Kind
KindOfMode(mode_t m)
{
	return S_ISREG(m) ? KindFile : S_ISDIR(m) ? KindDir : S_ISFIFO(m) ? KindPipe :
	    S_ISLNK(m) ? KindLink : S_ISSOCK(m) ? KindSocket : KindDevice;
}

Kind
StreamKind(FILE *fp)
{
	struct stat st;

	return fstat(fileno(fp), &st) == 0 ? KindOfMode(st.st_mode) : KindNone;
}

// The reason for errno, and -1.
static int
Fault(void)
{
	switch (Errno = errno) {
	case ENOENT: Err = ErrMissing; break;
	case EEXIST: Err = ErrExists; break;
	case EACCES: case EPERM: case EROFS: case ENXIO: case ETXTBSY: Err = ErrDenied; break;
	case ELOOP: case EMLINK: Err = ErrLoop; break;  // EMLINK: O_NOFOLLOW on FreeBSD
	case ENOTDIR: Err = ErrNotDir; break;
	case ENOSPC: case EDQUOT: Err = ErrNoSpace; break;
	case EOPNOTSUPP: case ENOSYS: case EINVAL: case EXDEV: Err = ErrUnsupported; break;
	default: Err = ErrOther;
	}
	return -1;
}

const char *
ErrText(void)
{
	return strerror(Errno);
}

static int
At(int dir)
{
	return dir == Cwd ? AT_FDCWD : dir;
}

static void
Facts(const struct stat *st, Info *in)
{
	static const uid_t me = geteuid();
	mode_t m = st->st_mode;

	in->kind = KindOfMode(m);
	in->dev = (unsigned long long)st->st_dev;
	in->ino = (unsigned long long)st->st_ino;
	in->uid = (long)st->st_uid;
	in->gid = (long)st->st_gid;
	in->by = st->st_uid == me ? ByRunner : st->st_uid == 0 ? ByRoot : ByOther;
	in->writers = ((m & S_IWGRP) ? Group : 0) | ((m & S_IWOTH) ? Others : 0);
	in->sticky = (m & S_ISVTX) != 0;
	in->readers = ((m & S_IRGRP) ? Group : 0) | ((m & S_IROTH) ? Others : 0);
	in->mode = (int)(m & 07777);
	in->links = (long)st->st_nlink;
	in->size = (long long)st->st_size;
	in->written = (long long)st->st_mtime;
	in->acl = 0;
}

// The files themselves, never the name service: it may ask the network,
// and a run must not wait on one to say who owns a file.
void
Whose(long id, int group, char *buf, size_t size)
{
	FILE *f = fopen(group ? "/etc/group" : "/etc/passwd", "re");
	char line[1024], *p, *e;

	while (f && fgets(line, sizeof line, f)) {
		if ((p = strchr(line, ':')) == NULL || (p = strchr(p + 1, ':')) == NULL)
			continue;
		if (strtol(p + 1, &e, 10) == id && *e == ':' && e > p + 1) {
			*strchr(line, ':') = 0;
			snprintf(buf, size, "%s %s", group ? "group" : "user", line);
			fclose(f);
			return;
		}
	}
	if (f)
		fclose(f);
	snprintf(buf, size, "%s %ld", group ? "gid" : "uid", id);
}

size_t
Root(const char *path, int *dir)
{
	if (path[0] != '/') {
		*dir = Cwd;
		return 0;
	}
	if ((*dir = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0)
		Fault();
	return 1;
}

int
IsSep(int c)
{
	return c == '/';
}

int
IsLead(int)
{
	return 0;
}

int
Look(int dir, const char *name, Info *in)
{
	struct stat st;

	if (fstatat(At(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
		return Fault();
	Facts(&st, in);
	return 0;
}

int
Stat(int fd, Info *in)
{
	struct stat st;

	if ((fd == Cwd ? stat(".", &st) : fstat(fd, &st)) != 0)
		return Fault();
	Facts(&st, in);
#if HAVE_LINUX_XATTR
	// Asked only of a file: a directory on the way has no read bits to
	// narrow, and the walk stats many.
	in->acl = S_ISREG(st.st_mode) && fgetxattr(fd, "system.posix_acl_access", NULL,
	    0) > 0;
#endif
	return 0;
}

int
ReadLink(int dir, const char *name, Info *in, char *buf, size_t size)
{
	struct stat st;
	ssize_t n;
#if HAVE_O_PATH_LINKS
	// The link itself held open: its owner and its text are one link's.
	int fd = openat(At(dir), name, O_PATH | O_NOFOLLOW | O_CLOEXEC), e;

	n = fd < 0 || fstat(fd, &st) != 0 ? -1 : readlinkat(fd, "", buf, size - 1);
	e = errno;
	Close(fd);
	errno = e;
#else
	// Looked at before and after: a swap in between shows as another
	// link, or as one changed since, and the caller looks again.
	struct stat again;

	n = fstatat(At(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0 ? -1 :
	    readlinkat(At(dir), name, buf, size - 1);
	if (n >= 0 && fstatat(At(dir), name, &again, AT_SYMLINK_NOFOLLOW) != 0)
		n = -1;
	else if (n >= 0 && (st.st_ino != again.st_ino || st.st_dev != again.st_dev ||
	    st.st_ctime != again.st_ctime))
		st.st_mode = 0;  // another link now, or changed: looked at again
#endif
	if (n >= 0 && !S_ISLNK(st.st_mode)) {
		n = -1;
		errno = ENOENT;
	}
	if (n < 0)
		return Fault();
	Facts(&st, in);
	buf[n] = 0;
	return (int)n;
}

// A directory that may be passed through but not listed opens too.
int
OpenDir(int dir, const char *name)
{
	int fd = openat(At(dir), name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

	return fd < 0 ? Fault() : fd;
}

int
Open(int dir, const char *name, How how, int mode, int through)
{
	static const int flags[] = { O_RDONLY, O_WRONLY, O_RDWR,
	    O_RDWR | O_CREAT | O_EXCL };
	struct stat st;
	int fd;

	// Never waits to open: a pipe with no writer, a line with no carrier.
	fd = openat(At(dir), name, flags[how] | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
	    (through ? 0 : O_NOFOLLOW), (mode_t)mode);
	if (fd < 0)
		return Fault();
	// What is read waits for its data; a pipe or device written stays
	// not blocking, for WriteAt to wait on only so long.
	if (how == ForRead || how == ForNew || (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)))
		fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
	return fd;
}

void
Close(int fd)
{
	if (fd >= 0)
		close(fd);
}

int
MayWrite(int dir, const char *name)
{
	return faccessat(At(dir), name, W_OK, AT_EACCESS) == 0 ? 0 : Fault();
}

int
IsInput(const Info *in)
{
	struct stat st;

	return fstat(0, &st) == 0 && (unsigned long long)st.st_dev == in->dev &&
	    (unsigned long long)st.st_ino == in->ino;
}

// Tries every few milliseconds until the time is up.
int
Lock(int fd, double seconds)
{
	double end = Clock() + seconds;

	while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
		if (errno != EWOULDBLOCK && errno != EINTR)
			return -1;
		if (!Nap(end))
			return 0;
	}
	return 1;
}

void
Random(unsigned char *buf, size_t n)
{
	size_t i = 0;
	ssize_t k;
	int fd;

#if HAVE_GETRANDOM
	for (; i < n && (k = getrandom(buf + i, n - i, 0)) > 0; i += (size_t)k)
		;
#endif
	if (i < n && (fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC)) >= 0) {
		for (; i < n && (k = read(fd, buf + i, n - i)) > 0; i += (size_t)k)
			;
		close(fd);
	}
	// With neither, a name still differs from run to run; that it can be
	// guessed costs only the replacement.
	for (; i < n; i++)
		buf[i] = (unsigned char)((getpid() ^ (long)(Clock() * 1e9)) >> (i % 4 * 8));
}

int
Rename(int dir, const char *from, const char *to)
{
	return renameat(At(dir), from, At(dir), to) == 0 ? 0 : Fault();
}

int
Move(int dir, const char *from, const char *to)
{
#if HAVE_RENAMEAT2
	if (renameat2(At(dir), from, At(dir), to, RENAME_NOREPLACE) == 0)
		return 0;
	if (errno != EINVAL && errno != ENOSYS)
		return Fault();
#endif
	// A second name, then the first one gone: never over a file there.
	if (linkat(At(dir), from, At(dir), to, 0) != 0)
		return Fault();
	unlinkat(At(dir), from, 0);
	return 0;
}

int
Remove(int dir, const char *name)
{
	return unlinkat(At(dir), name, 0) == 0 ? 0 : Fault();
}

int
WriteAt(int fd, const char *p, size_t n, long long off)
{
	struct pollfd pf = { fd, POLLOUT, 0 };
	double end = -1;
	ssize_t w;

	while (n > 0) {
		w = off < 0 ? write(fd, p, n) : pwrite(fd, p, n, (off_t)off);
		if (w < 0 && errno == EAGAIN) {
			// A pipe or device that takes nothing for 10 s fails.
			if (end < 0)
				end = Clock() + 10;
			if (Clock() < end && poll(&pf, 1, (int)((end - Clock()) * 1000) + 1) >= 0)
				continue;
		}
		if (w < 0 && errno == EINTR)
			continue;
		if (w < 0)
			return Fault();
		p += w;
		n -= (size_t)w;
		if (off >= 0)
			off += w;
	}
	return 0;
}

int
Truncate(int fd, long long size)
{
	return ftruncate(fd, (off_t)size) == 0 ? 0 : Fault();
}

int
Reserve(int fd, long long size)
{
	int e;

	if (size <= 0)
		return 1;
#if HAVE_FALLOCATE
	e = fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, (off_t)size) == 0 ? 0 : errno;
#elif HAVE_POSIX_FALLOCATE
	e = posix_fallocate(fd, 0, (off_t)size);
#else
	(void)fd;
	e = EOPNOTSUPP;
#endif
	if (e == 0)
		return 1;
	errno = e;
	Fault();
	return Err == ErrNoSpace ? 0 : -1;
}

int
Sync(int fd)
{
	int d, r;

	if (fd != Cwd && fsync(fd) == 0)
		return 0;
	if (fd != Cwd && errno != EBADF)
		return Fault();
	// A directory opened only to pass through is opened again to sync.
	if ((d = openat(At(fd), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0)
		return Fault();
	r = fsync(d);
	close(d);
	return r == 0 ? 0 : Fault();
}

// Copies in's bytes from..to to the same place in out: the bytes, -1 when
// writing failed, -2 when reading did.  The kernel copies where it can; a
// file that shows no size (as /proc does) it would take for empty.
static long long
Span(int in, int out, off_t from, off_t to, int sized)
{
	static char buf[1 << 16];
	off_t a = from, b = from;
	ssize_t n;

	while (a < to) {
#if HAVE_COPY_FILE_RANGE
		if (sized && (n = copy_file_range(in, &a, out, &b, (size_t)(to - a),
		    0)) > 0)
			continue;
		if (sized && n < 0 && (errno == ENOSPC || errno == EDQUOT ||
		    errno == EFBIG))
			return Fault();
		// Refused or stopped short: the rest is read and written.
		sized = 0;
#else
		(void)sized;
#endif
		n = pread(in, buf, (size_t)(to - a) < sizeof buf ? (size_t)(to - a) :
		    sizeof buf, a);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0) {
			Fault();
			return -2;
		}
		if (n == 0)
			break;
		if (WriteAt(out, buf, (size_t)n, (long long)b) != 0)
			return -1;
		a += n;
		b += n;
	}
	return (long long)(a - from);
}

long long
CopyData(int in, int out, long long most, int sparse)
{
#ifdef SEEK_DATA
	off_t at = 0, end;
	long long n;

	// Only the data between the holes is copied; the caller's length
	// makes the holes.
	while (sparse && at < most) {
		if ((end = lseek(in, at, SEEK_DATA)) < 0 && errno == ENXIO)
			return most;
		// Where holes cannot be found, the rest is copied whole.
		if (end >= 0 && (at = end) >= most)
			break;
		if (end < 0 || (end = lseek(in, at, SEEK_HOLE)) < 0 || end > most)
			end = most;
		if ((n = Span(in, out, at, end, 1)) < 0)
			return n;
		if (n < end - at)
			return at + n;
		at = end;
	}
	if (sparse)
		return most;
#endif
	return Span(in, out, 0, most, sparse);
}

#if HAVE_LINUX_XATTR
// Carries over the extended attributes that make what a file is to its
// users: the access list and the user's own.  A SELinux label is the new
// file's own by the system's rules; anything else cannot be carried over.
static int
KeepAttrs(int from, int to)
{
	static char names[1 << 16], value[1 << 16];
	ssize_t n, v;
	char *p;

	if ((n = flistxattr(from, names, sizeof names)) < 0)
		return errno == ENOTSUP;
	for (p = names; p < names + n; p += strlen(p) + 1) {
		if (strcmp(p, "security.selinux") == 0)
			continue;
		if (strncmp(p, "user.", 5) != 0 &&
		    strcmp(p, "system.posix_acl_access") != 0)
			return 0;
		if ((v = fgetxattr(from, p, value, sizeof value)) < 0 ||
		    fsetxattr(to, p, value, (size_t)v, 0) != 0)
			return 0;
	}
	return 1;
}
#endif

int
Keep(int from, int to, const Info *st, int mode)
{
	int k;

	if ((st->uid != (long)geteuid() || st->gid != (long)getegid()) &&
	    fchown(to, (uid_t)st->uid, (gid_t)st->gid) != 0)
		return 0;
#if HAVE_LINUX_XATTR
	k = KeepAttrs(from, to);
#else
	// What else the file has cannot be known here.
	(void)from;
	k = -1;
#endif
	// Last: the access list's mask is the group's bits.
	return k != 0 && fchmod(to, (mode_t)mode) == 0 ? k : 0;
}

int
Chmod(int fd, int mode)
{
	return fchmod(fd, (mode_t)mode) == 0 ? 0 : Fault();
}

FILE *
Reader(int fd)
{
	FILE *f;
	int d;

	if ((d = fcntl(fd, F_DUPFD_CLOEXEC, 0)) < 0) {
		Fault();
		return NULL;
	}
	lseek(d, 0, SEEK_SET);
	if ((f = fdopen(d, "r")) == NULL) {
		Fault();
		close(d);
	}
	return f;
}

int
Runs(const char *, const Info *st)
{
	return (st->mode & 0111) != 0;
}

// When process pid started, in the system's ticks since it booted; 0
// where the system does not say.
static unsigned long long
Started(long pid)
{
	char path[64], buf[1024], *p;
	size_t n;
	FILE *f;
	int i;

	snprintf(path, sizeof path, "/proc/%ld/stat", pid);
	if ((f = fopen(path, "re")) == NULL)
		return 0;
	n = fread(buf, 1, sizeof buf - 1, f);
	fclose(f);
	buf[n] = 0;
	// Field 22, counted past the command's name, which may hold blanks.
	for (p = strrchr(buf, ')'), i = 0; p && i < 20; i++)
		p = strchr(p + 1, ' ');
	return p ? strtoull(p + 1, NULL, 10) : 0;
}

void
Self(char *buf, size_t size)
{
	snprintf(buf, size, "%ld.%llu", (long)getpid(), Started((long)getpid()));
}

int
Alive(const char *who)
{
	char *e;
	long pid = strtol(who, &e, 10);
	unsigned long long start = *e == '.' ? strtoull(e + 1, NULL, 10) : 0;

	if (pid <= 0 || pid > INT_MAX)
		return 0;
	if (kill((pid_t)pid, 0) != 0 && errno != EPERM)
		return 0;
	return start == 0 || Started(pid) == start;
}

void
Hold(int on)
{
	static int depth;
	static sigset_t old;
	sigset_t set;

	if (on && depth++ == 0) {
		sigemptyset(&set);
		for (int sig : Ends)
			sigaddset(&set, sig);
		sigprocmask(SIG_BLOCK, &set, &old);
	} else if (!on && depth > 0 && --depth == 0) {
		sigprocmask(SIG_SETMASK, &old, NULL);
	}
}

double
Clock(void)
{
	struct timespec t;

	clock_gettime(CLOCK_MONOTONIC, &t);
	return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

long long
Moment(int fd)
{
	struct timespec t;
	struct stat st;

	if (fd < 0)
		clock_gettime(CLOCK_REALTIME, &t);
	else if (fstat(fd, &st) == 0)
		t = st.st_mtim;
	else
		return 0;
	return (long long)t.tv_sec * 1000000000 + t.tv_nsec;
}

int
OnPath(const char *word)
{
	const char *p = getenv("PATH"), *e;
	char name[4096];
	struct stat st;

	for (; p && *p && !strchr(word, '/'); p = e + (*e != 0)) {
		e = p + strcspn(p, ":");
		snprintf(name, sizeof name, "%.*s/%s", (int)(e - p), p, word);
		if (e > p && stat(name, &st) == 0 && S_ISREG(st.st_mode) &&
		    access(name, X_OK) == 0)
			return 1;
	}
	return 0;
}

void
SysLog(int severity, const char *line)
{
	static const int level[] = { LOG_NOTICE, LOG_WARNING, LOG_ERR };

	openlog("torquelin", LOG_PID, LOG_USER);
	syslog(level[severity], "%s", line);
	closelog();
}
