// POSIX: files through directory descriptors.  Linux's own calls where
// CMake found them, each with a POSIX way beside it.
#include "files.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "process.h"

#if HAVE_LINUX_XATTR
#include <sys/xattr.h>
#endif
#if HAVE_GETRANDOM
#include <sys/random.h>
#endif
#if HAVE_FS_FLAGS
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

#ifndef O_PATH
#define O_PATH O_RDONLY
#endif

int Err;
const char LineEnd[] = "\n";
static int Errno;  // the system's own reason for Err

const int GuardFiles = 1;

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

	in->kind = S_ISREG(m) ? KindFile : S_ISDIR(m) ? KindDir : S_ISFIFO(m) ? KindPipe :
	    S_ISLNK(m) ? KindLink : S_ISSOCK(m) ? KindSocket : KindDevice;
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
	in->frozen = 0;
	in->searchers = ((m & S_IXGRP) ? Group : 0) | ((m & S_IXOTH) ? Others : 0);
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

#if HAVE_LINUX_XATTR
// Whether an access list of n bytes keeps from reading someone it names,
// or the file's group, whom others' read bit would let in.
static int
Shuts(const char *acl, ssize_t n)
{
	int mask = 7, out = 0, tag, k;

	for (k = 4; k + 8 <= n; k += 8)
		if ((acl[k] & 0xff) == 0x10)
			mask = acl[k + 2] & 7;
	for (k = 4; k + 8 <= n; k += 8) {
		tag = acl[k] & 0xff;
		out |= (tag == 0x02 || tag == 0x04 || tag == 0x08) && !(acl[k + 2] & mask & 4);
	}
	return out;
}
#endif

int
Stat(int fd, Info *in)
{
	struct stat st;
	struct statvfs fs;
#if HAVE_FS_FLAGS
	int fl = 0;
#endif
#if HAVE_LINUX_XATTR
	char acl[4096];
	ssize_t n;
#endif

	if ((fd == Cwd ? stat(".", &st) : fstat(fd, &st)) != 0)
		return Fault();
	Facts(&st, in);
	// A file system of no blocks keeps its files nowhere: the kernel makes
	// them, and says who may read them.
	if (S_ISREG(st.st_mode) && fstatvfs(fd, &fs) == 0 && fs.f_blocks == 0)
		in->readers = 0;
#if HAVE_FS_FLAGS
	if (S_ISREG(st.st_mode) && ioctl(fd, FS_IOC_GETFLAGS, &fl) == 0)
		in->frozen = (fl & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
#endif
#if HAVE_LINUX_XATTR
	// Asked only of a file: a directory on the way has no read bits to
	// narrow, and the walk stats many.  Others may read only where the
	// list keeps nobody out; one too long to read is taken to.
	if (S_ISREG(st.st_mode) && ((n = fgetxattr(fd, "system.posix_acl_access", acl,
	    sizeof acl)) > 0 || (n < 0 && errno == ERANGE))) {
		in->acl = 1;
		if (n < 0 || Shuts(acl, n))
			in->readers &= ~Others;
	}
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

// Opens name in dir by how, through a link only with follow.
static int
Opened(int dir, const char *name, How how, int mode, int follow)
{
	static const int flags[] = { O_RDONLY, O_WRONLY, O_RDWR,
	    O_RDWR | O_CREAT | O_EXCL, O_RDWR | O_CREAT | O_EXCL };
	struct stat st;
	int fd = -1, fl;

#ifdef O_TMPFILE
	// Unnamed until whole, where it can be given a name: by root, or
	// through its link in /proc.
	static const int named = geteuid() == 0 || access("/proc/self/fd", X_OK) == 0;

	if (how == ForTemp && named)
		fd = openat(At(dir), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
	// Never waits to open: a pipe with no writer, a line with no carrier.
	// cppcheck-suppress knownConditionTrueFalse ; not where O_TMPFILE is
	if (fd < 0)
		fd = openat(At(dir), name, flags[how] | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
		    (follow ? 0 : O_NOFOLLOW), (mode_t)(how == ForTemp ? 0600 : mode));
	if (fd < 0)
		return Fault();
	// What is read waits for its data; a pipe or device written stays
	// not blocking, for WriteAt to wait on only so long.
	if ((how == ForRead || how >= ForNew || (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))) &&
	    (fl = fcntl(fd, F_GETFL)) != -1)
		fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
	return fd;
}

int
Open(int dir, const char *name, How how, int mode)
{
	return Opened(dir, name, how, mode, 0);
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

// The link's own text may name no file (pipe:[N]): opened through it, as
// the system resolves it, once it is known to lead to a standard stream.
// Where /proc has such links, only they are: any other link is walked on,
// each link after it judged as it is reached.
int
Input(int dir, const char *name, How how, Info *in)
{
	struct stat st, s;
	int fd = -1, k;

	if (stat("/proc/self/fd", &s) == 0 && ((dir == Cwd ? stat(".", &st) :
	    fstat(dir, &st)) != 0 || st.st_dev != s.st_dev))
		return -1;
	if (fstatat(At(dir), name, &st, 0) != 0)
		return -1;
	for (k = 0; k < 3 && fd < 0; k++)
		if (fstat(k, &s) == 0 && s.st_dev == st.st_dev && s.st_ino == st.st_ino)
			fd = Opened(dir, name, how, 0, 1);
	if (fd >= 0 && fstat(fd, &s) == 0 && s.st_dev == st.st_dev && s.st_ino == st.st_ino) {
		Facts(&st, in);
		return fd;
	}
	Close(fd);
	return -1;
}

int
Name(int fd, int dir, const char *name)
{
	char path[64];

#ifdef AT_EMPTY_PATH
	if (linkat(fd, "", At(dir), name, AT_EMPTY_PATH) == 0)
		return 0;
	if (errno != ENOENT && errno != EPERM)
		return Fault();
#endif
	snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
	return linkat(AT_FDCWD, path, At(dir), name, AT_SYMLINK_FOLLOW) == 0 ? 0 : Fault();
}

int
Names(int dir, const char *prefix, char *buf, size_t size)
{
	int fd = openat(At(dir), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC), n = 0;
	size_t at = 0, k = strlen(prefix), len;
	DIR *d = fd < 0 ? NULL : fdopendir(fd);
	struct dirent *e;

	if (d == NULL) {
		Fault();
		Close(fd);
		return -1;
	}
	while ((e = readdir(d)) != NULL)
		if (strncmp(e->d_name, prefix, k) == 0 &&
		    (len = strlen(e->d_name) + 1) <= size - at) {
			memcpy(buf + at, e->d_name, len);
			at += len;
			n++;
		}
	closedir(d);
	return n;
}

// Tries every few milliseconds until the time is up.  Linux's lock of the
// open file is a write lock: a handle only read cannot take it.
int
Lock(int fd, double seconds)
{
	const struct timespec nap = { 0, 5000000 };
	double end = Clock() + seconds;
#if HAVE_OFD_LOCKS
	struct flock l = {};

	l.l_type = F_WRLCK;
	l.l_whence = SEEK_SET;
	while (fcntl(fd, F_OFD_SETLK, &l) != 0) {
		if (errno != EAGAIN && errno != EACCES && errno != EINTR)
			return -1;
#else
	while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
		if (errno != EWOULDBLOCK && errno != EINTR)
			return -1;
#endif
		if (Clock() >= end)
			return 0;
		nanosleep(&nap, NULL);
	}
	return 1;
}

int
WriteHeld(int fd)
{
#if HAVE_OFD_LOCKS
	struct flock l = {};

	l.l_type = F_WRLCK;
	l.l_whence = SEEK_SET;
	return fcntl(fd, F_OFD_GETLK, &l) == 0 && l.l_type == F_WRLCK;
#else
	(void)fd;
	return 0;
#endif
}

// A few bytes, which the kernel gives whole; from its device where the
// kernel is older than the call.
int
Random(unsigned char *buf, size_t n)
{
	ssize_t k = -1;
	int fd;

#if HAVE_GETRANDOM
	k = getrandom(buf, n, 0);
#endif
	if (k < 0 && (fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC)) >= 0) {
		k = read(fd, buf, n);
		close(fd);
	}
	return k == (ssize_t)n ? 0 : Fault();
}

int
Rename(int dir, const char *from, const char *to, int replace)
{
	if (replace)
		return renameat(At(dir), from, At(dir), to) == 0 ? 0 : Fault();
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

void
Remove(int dir, const char *name)
{
	unlinkat(At(dir), name, 0);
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
		// One that takes nothing would take nothing again.
		if (w == 0)
			errno = EIO;
		if (w <= 0)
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
	// The call gives its reason rather than setting errno.
#if HAVE_POSIX_FALLOCATE
	errno = posix_fallocate(fd, 0, (off_t)size);
#else
	(void)fd;
	(void)size;
	errno = EOPNOTSUPP;
#endif
	return errno == 0 ? 0 : Fault();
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
	r = fsync(d) == 0 ? 0 : Fault();
	close(d);
	return r;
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
// An access list's entries for the owner, the mask (or the group, with no
// mask) and others given mode's bits, as chmod gives them: the list is
// never wider than mode, even for a moment.
static void
Fit(char *acl, ssize_t n, int mode)
{
	int mask = 0, tag, k;

	for (k = 4; k + 8 <= n; k += 8)
		mask |= (acl[k] & 0xff) == 0x10;
	for (k = 4; k + 8 <= n; k += 8) {
		tag = acl[k] & 0xff;
		if (tag == 0x01 || tag == 0x20 || tag == (mask ? 0x10 : 0x04))
			acl[k + 2] = (char)(mode >> (tag == 0x01 ? 6 : tag == 0x20 ? 0 : 3) & 7);
	}
}

// Carries over the extended attributes that make what a file is to its
// users: the access list and the user's own.  A SELinux label is the new
// file's own by the system's rules; anything else cannot be carried over.
static int
KeepAttrs(int from, int to, int mode)
{
	static char names[1 << 16], value[1 << 16];
	ssize_t n, v;
	char *p;
	int acl = 0;

	// A file given itself keeps what it has but a list it was made with.
	if ((n = from == to ? 0 : flistxattr(from, names, sizeof names)) < 0)
		return errno == ENOTSUP;
	for (p = names; p < names + n; p += strlen(p) + 1) {
		if (strcmp(p, "security.selinux") == 0)
			continue;
		if (strncmp(p, "user.", 5) != 0 &&
		    strcmp(p, "system.posix_acl_access") != 0)
			return 0;
		if ((v = fgetxattr(from, p, value, sizeof value)) < 0)
			return 0;
		if (p[0] == 's') {
			Fit(value, v, mode);
			acl = 1;
		}
		if (fsetxattr(to, p, value, (size_t)v, 0) != 0)
			return 0;
	}
	// A list the directory gave the new file by default, which the old
	// file lacks, would let in whom it names once the mode is given.
	return acl || fremovexattr(to, "system.posix_acl_access") == 0 || errno == ENODATA ||
	    errno == ENOTSUP;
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
	k = KeepAttrs(from, to, mode);
#else
	// What else the file has cannot be known here.
	(void)from;
	k = -1;
#endif
	return k != 0 && fchmod(to, (mode_t)mode) == 0 ? k : 0;
}

int
Masked(int mode)
{
	mode_t m = umask(077);

	umask(m);
	return mode & ~(int)m;
}

int
Chmod(int fd, int mode)
{
	return fchmod(fd, (mode_t)mode) == 0 ? 0 : Fault();
}

FILE *
Reader(int fd)
{
	int d = fcntl(fd, F_DUPFD_CLOEXEC, 0);
	FILE *f = d < 0 ? NULL : (lseek(d, 0, SEEK_SET), fdopen(d, "r"));

	if (f == NULL) {
		Fault();
		Close(d);
	}
	return f;
}

int
Runs(const char *, const Info *st)
{
	return (st->mode & 0111) != 0;
}

long long
Moment(int fd)
{
	struct timespec t;
	struct stat st;

	if (fd < 0)
		clock_gettime(CLOCK_REALTIME, &t);
	else if (fstat(fd, &st) == 0)
#ifdef __APPLE__
		t = st.st_mtimespec;
#else
		t = st.st_mtim;
#endif
	else
		return 0;
	return (long long)t.tv_sec * 1000000000 + t.tv_nsec;
}
