// POSIX: the process, its signals, the shell and the terminal.
#include "process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <termios.h>
#include <unistd.h>

#if HAVE_PDEATHSIG
#include <sys/prctl.h>
#endif

extern char **environ;

static void (*Clean)(void);
static int PipeIgnored;  // SIGPIPE was ignored before we ignored it
static struct termios Saved;
static volatile sig_atomic_t Raw;  // the terminal is Saved's no more
// What a signal to the command running goes to: its process, or minus
// the process group it leads.
static volatile sig_atomic_t Child;
// Whether sig is one whose default ends the run, and that a run can
// catch: it cleans up before it ends by them, and holds them while it
// writes a file in place.  A file-size limit is not among them: a write
// past it fails, and the file is put back as it was.
static int
Ends(int sig)
{
	static const int listed[] = { SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
	    SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
#ifdef SIGPOLL
	    SIGPOLL,
#endif
#ifdef SIGPWR
	    SIGPWR,
#endif
#ifdef SIGSTKFLT
	    SIGSTKFLT,
#endif
	};

	for (int s : listed)
		if (s == sig)
			return 1;
#ifdef SIGRTMIN
	return sig >= SIGRTMIN && sig <= SIGRTMAX;
#else
	return 0;
#endif
}

static void
Ending(int sig)
{
	// What the run started ends with it; a group whole, what ignores or
	// catches the signal too.
	if (Child != 0)
		kill((pid_t)Child, sig);
	if (Child < 0)
		kill((pid_t)Child, SIGKILL);
	if (Clean)
		Clean();
	if (Raw)
		tcsetattr(0, TCSANOW, &Saved);
	signal(sig, SIG_DFL);
	raise(sig);
}

void
Prepare(void)
{
	int fd;

	// A file opened later must never become standard error.
	for (fd = 0; fd <= 2; fd++)
		if (fcntl(fd, F_GETFD) < 0 && errno == EBADF &&
		    open("/dev/null", O_RDWR) != fd)
			_exit(5);
	// A reader that went away costs only the messages.
	PipeIgnored = signal(SIGPIPE, SIG_IGN) == SIG_IGN;
	signal(SIGXFSZ, SIG_IGN);
	// With SIGCHLD ignored a command's status would be thrown away.
	signal(SIGCHLD, SIG_DFL);
	// A signal the caller ignores stays ignored; held meanwhile, so that
	// none comes while it is caught.
	Hold(1);
	for (int sig = 1; sig < NSIG; sig++)
		if (Ends(sig) && signal(sig, Ending) == SIG_IGN)
			signal(sig, SIG_IGN);
	Hold(0);
}

void
OnEnd(void (*clean)(void))
{
	Clean = clean;
}

// Whether the run has the terminal fd in the foreground: the keys typed
// there, and the signals they send, come to its process group, and the
// group may read it.
static int
Facing(int fd)
{
	return isatty(fd) && tcgetpgrp(fd) == getpgrp();
}

void
KeyWait(void)
{
	struct termios raw;
	char c;

	// A pipe, a file or a closed input has no key to give, and a
	// background job reading its terminal would be stopped: never wait.
	if (!Facing(0) || tcgetattr(0, &Saved) != 0)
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

// Waits for pid to end, at most seconds, leaving it unreaped so that its
// process group's number stays its own; 1 when it ended.  It looks every
// few milliseconds: a wait that no timer or signal can make endless, and
// that ends the moment the time is up.
static int
Waited(pid_t pid, double seconds)
{
	const struct timespec nap = { 0, 5000000 };
	double end = Clock() + seconds;
	siginfo_t si;

	for (;;) {
		si.si_pid = 0;
		if (waitid(P_PID, pid, &si, WEXITED | WNOHANG | WNOWAIT) == 0 &&
		    si.si_pid == pid)
			return 1;
		if (Clock() >= end)
			return 0;
		nanosleep(&nap, NULL);
	}
}

#if HAVE_PDEATHSIG
// The keeper of a command's process group: it ends the whole group once
// the run has ended, however it ended.
static void
Orphaned(int)
{
	kill(0, SIGKILL);
}
#endif

// The command's process, the shell, with SIGPIPE as the caller left it, a
// file-size limit as the default has it, and no signal held or caught.
static pid_t
Start(char *const *argv, int group, int quiet)
{
	pid_t parent = getpid(), pid;
	sigset_t none;
	int fd, hup = 0;

	fflush(NULL);
	if ((pid = fork()) != 0) {
		if (pid > 0 && group)
			setpgid(pid, pid);
		return pid;
	}
	if (group)
		setpgid(0, 0);
	// What the caller ignored, the command ignores too.
	for (int sig = 1; sig < NSIG; sig++)
		if (Ends(sig) && signal(sig, SIG_DFL) == SIG_IGN) {
			signal(sig, SIG_IGN);
			hup |= sig == SIGHUP;
		}
	signal(SIGPIPE, PipeIgnored ? SIG_IGN : SIG_DFL);
	signal(SIGXFSZ, SIG_DFL);
	sigemptyset(&none);
	sigprocmask(SIG_SETMASK, &none, NULL);
	// Quiet: what the command prints is thrown away.
	if (quiet && ((fd = open("/dev/null", O_WRONLY | O_CLOEXEC)) < 0 ||
	    dup2(fd, 1) < 0 || dup2(fd, 2) < 0))
		_exit(127);
#if HAVE_PDEATHSIG
	// On Linux the system tells the first process once the run has ended:
	// the shell itself, or a keeper that waits for it and ends as it did.
	// The shell a keeper forks is told nothing, and execve drops the
	// keeper's handler.
	if (group)
		signal(SIGHUP, Orphaned);
	if (prctl(PR_SET_PDEATHSIG, group ? SIGHUP : SIGKILL) != 0 || getppid() != parent)
		_exit(127);
	if (group && (pid = fork()) > 0) {
		int status = 127 << 8;  // how it ended unknown: the page stays owed

		// The timeout's TERM to the group is the shell's: the keeper stays,
		// to end the group should the run be killed in the grace after it.
		signal(SIGTERM, SIG_IGN);
		while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
			;
		if (WIFSIGNALED(status)) {
			signal(WTERMSIG(status), SIG_DFL);
			raise(WTERMSIG(status));
		}
		_exit(WEXITSTATUS(status));
	}
	// Without its keeper the group would outlive the run.
	if (group && pid < 0)
		_exit(127);
	// The keeper's death signal is no more the shell's to ignore or not.
	if (group && hup)
		signal(SIGHUP, SIG_IGN);
#else
	(void)parent;
	(void)hup;
#endif
	execve("/bin/sh", argv, environ);
	_exit(127);
}

int
RunCommand(const char *text, const char *const *vars, int timeout, int quiet,
    int *how, int *code)
{
	char *argv[] = { (char *)"sh", (char *)"-c", (char *)text, NULL };
	struct timespec grace = { 2, 0 };
	pid_t pid;
	int status = 127 << 8, group, tty;  // how it ended unknown: the page stays owed

	*how = Exited;
	*code = 0;
	if (text[0] == 0)
		return 1;
	// The variables join the environment the command inherits, in place
	// of any the caller gave of the same names.
	for (; vars && *vars; vars++)
		putenv((char *)*vars);
	// A process group of its own, so that what it started ends with it;
	// but one that may use the terminal the run has in the foreground
	// shares the run's group, where the terminal's keys reach both.
	tty = open("/dev/tty", O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
	group = timeout > 0 || !Facing(tty);
	if (tty >= 0)
		close(tty);
	Hold(1);
	if ((pid = Start(argv, group, quiet)) > 0)
		Child = group ? -pid : pid;
	Hold(0);
	if (pid < 0)
		return 0;
	// Ended politely first, the whole group, which has 2 s to clean up:
	// its leader is not reaped yet, so the group's number can be no one
	// else's.
	if (timeout > 0 && !Waited(pid, timeout)) {
		kill(-pid, SIGTERM);
		while (nanosleep(&grace, &grace) != 0 && errno == EINTR)
			;
		kill(-pid, SIGKILL);
		*how = TimedOut;
		*code = timeout;
	}
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
		;
	Child = 0;
	if (*how == TimedOut)
		return 1;
	*how = WIFSIGNALED(status) ? Signalled : Exited;
	*code = *how == Signalled ? WTERMSIG(status) : WEXITSTATUS(status);
	// The shell's 127 is a command not found, unless no shell was.
	return *how == Signalled || *code != 127 || access("/bin/sh", X_OK) == 0;
}

// Reads up to size - 1 bytes of a small system file; 0 where there is none.
static size_t
Slurp(const char *path, char *buf, size_t size)
{
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	ssize_t n = fd < 0 ? -1 : read(fd, buf, size - 1);

	if (fd >= 0)
		close(fd);
	buf[n > 0 ? n : 0] = 0;
	return n > 0 ? (size_t)n : 0;
}

// When process pid started, in the system's ticks since it booted, and the
// boot's first 12 hexadecimal digits: 0 where the system does not say.
static unsigned long long
Started(long pid, char *boot)
{
	char path[64], buf[1024], *p;
	int i;

	snprintf(path, sizeof path, "/proc/%ld/stat", pid);
	if (Slurp("/proc/sys/kernel/random/boot_id", boot, 13) < 12 ||
	    Slurp(path, buf, sizeof buf) == 0)
		return 0;
	// Field 22, counted past the command's name, which may hold blanks.
	for (p = strrchr(buf, ')'), i = 0; p && i < 20; i++)
		p = strchr(p + 1, ' ');
	return p ? strtoull(p + 1, NULL, 10) : 0;
}

void
Self(char *buf, size_t size)
{
	char boot[13] = "";
	unsigned long long start = Started((long)getpid(), boot);

	snprintf(buf, size, "%ld.%llu.%s", (long)getpid(), start, boot);
}

int
Alive(const char *who)
{
	char boot[13] = "", *e;
	long pid = strtol(who, &e, 10);
	unsigned long long start = *e == '.' ? strtoull(e + 1, &e, 10) : 0;

	// A process that has ended has no start to read.
	return pid > 0 && start != 0 && *e == '.' && Started(pid, boot) == start &&
	    strcmp(boot, e + 1) == 0;
}

void
Hold(int on)
{
	static int depth;
	static sigset_t old;
	sigset_t set;

	if (on && depth++ == 0) {
		sigemptyset(&set);
		for (int sig = 1; sig < NSIG; sig++)
			if (Ends(sig))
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

