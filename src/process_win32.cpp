// Windows: the process, the console, commands through cmd and the event log.
#include <windows.h>
#include <conio.h>
#include <fcntl.h>
#include <io.h>

#include "process.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Wildcards in the arguments are expanded before main, as scripts expect.
extern "C" {
int _dowildcard = -1;
}

static CRITICAL_SECTION Held;
static void (*Clean)(void);
// Every command runs in this job, which ends all it holds once the run's
// last handle on it is closed, however the run ends.
static HANDLE Job;

static BOOL WINAPI
Ending(DWORD event)
{
	if (event == CTRL_LOGOFF_EVENT)
		return FALSE;
	EnterCriticalSection(&Held);  // never let go: the run is ending
	if (Job)
		TerminateJobObject(Job, 1);
	if (Clean)
		Clean();
	return FALSE;
}

void
Prepare(void)
{
	int fd, nul;

	for (fd = 0; fd <= 2; fd++)  // so that no file opened later becomes one
		if (_get_osfhandle(fd) <= 0 && (nul = _open("NUL", _O_RDWR)) >= 0) {
			if (_dup2(nul, fd) == 0)
				SetStdHandle(STD_INPUT_HANDLE - fd, (HANDLE)_get_osfhandle(fd));
			_close(nul);
		}
	InitializeCriticalSection(&Held);
	SetConsoleCtrlHandler(Ending, TRUE);
}

void
OnEnd(void (*clean)(void))
{
	Clean = clean;
}

void
KeyWait(void)
{
	DWORD mode;

	if (GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode))
		_getch();
}

// cmd /c and the text, as system() gives it; a job ends what a command starts.
int
RunCommand(const char *text, const char *const *vars, int timeout, int quiet, int *how, int *code)
{
	static char line[32768], app[MAX_PATH + 16];
	STARTUPINFOA si = {};
	JOBOBJECT_EXTENDED_LIMIT_INFORMATION kill = {};
	PROCESS_INFORMATION pi;
	SECURITY_ATTRIBUTES sa = { sizeof sa, NULL, TRUE };
	HANDLE job;
	BOOL ok;
	DWORD e = 0, wait = timeout < 4000000 ? (DWORD)timeout * 1000 : 4000000000u;

	*how = Exited;
	*code = 0;
	for (; vars && *vars; vars++)
		_putenv(*vars);
	si.cb = sizeof si;
	si.dwFlags = quiet ? STARTF_USESTDHANDLES : 0;
	si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
	strcat(app + GetSystemDirectoryA(app, MAX_PATH), "\\cmd.exe");
	fflush(NULL);
	if (text[0] == 0)
		return 1;
	// Quiet: what the command prints goes to NUL.
	si.hStdOutput = si.hStdError = quiet ? CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_WRITE,
	    &sa, OPEN_EXISTING, 0, NULL) : NULL;
	ok = snprintf(line, sizeof line, "cmd.exe /c %s", text) < (int)sizeof line &&
	    CreateProcessA(app, line, NULL, NULL, TRUE, CREATE_SUSPENDED, NULL, NULL, &si, &pi);
	if (quiet && si.hStdOutput != INVALID_HANDLE_VALUE)
		CloseHandle(si.hStdOutput);
	if (!ok)
		return 0;
	// A job each: what the command leaves behind once it ends is let go.
	kill.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
	if ((job = CreateJobObjectA(NULL, NULL)) != NULL)
		SetInformationJobObject(job, JobObjectExtendedLimitInformation, &kill, sizeof kill);
	Job = job;
	if (job && !AssignProcessToJobObject(job, pi.hProcess)) {
		TerminateProcess(pi.hProcess, 1);
		return 0;
	}
	ResumeThread(pi.hThread);
	if (WaitForSingleObject(pi.hProcess, timeout > 0 ? wait : INFINITE) == WAIT_TIMEOUT) {
		TerminateJobObject(job, 1);
		TerminateProcess(pi.hProcess, 1);
		WaitForSingleObject(pi.hProcess, 5000);
		*how = TimedOut;
	}
	GetExitCodeProcess(pi.hProcess, &e);
	kill.BasicLimitInformation.LimitFlags = 0;
	if (*how != TimedOut)
		SetInformationJobObject(job, JobObjectExtendedLimitInformation, &kill, sizeof kill);
	Job = NULL;
	*code = *how == TimedOut ? timeout : (int)e;
	CloseHandle(pi.hThread);
	CloseHandle(pi.hProcess);
	CloseHandle(job);
	return 1;
}

static unsigned long long
Started(HANDLE h)
{
	FILETIME t[4] = {};

	GetProcessTimes(h, &t[0], &t[1], &t[2], &t[3]);
	return (unsigned long long)t[0].dwHighDateTime << 32 | t[0].dwLowDateTime;
}

void
Self(char *buf, size_t size)
{
	snprintf(buf, size, "%lu.%llu", GetCurrentProcessId(), Started(GetCurrentProcess()));
}

// A process we may not ask about cannot be checked: not taken to run.
int
Alive(const char *who)
{
	char *e;
	unsigned long pid = strtoul(who, &e, 10);
	unsigned long long start = *e == '.' ? strtoull(e + 1, NULL, 10) : 0;
	DWORD code = 0;
	HANDLE h;
	int alive;

	if (start == 0 || (h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)) == NULL)
		return 0;
	alive = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE && Started(h) == start;
	CloseHandle(h);
	return alive;
}

void
Hold(int on)
{
	(on ? EnterCriticalSection : LeaveCriticalSection)(&Held);
}

double
Clock(void)
{
	return (double)GetTickCount64() / 1000;
}

int
OnPath(const char *word)
{
	char found[MAX_PATH];

	return strpbrk(word, "/\\:") == NULL && SearchPathA(NULL, word, ".exe", sizeof found,
	    found, NULL) > 0;
}

void
SysLog(int severity, const char *line)
{
	HANDLE h = RegisterEventSourceA(NULL, "torquelin");

	ReportEventA(h, severity == SevError ? EVENTLOG_ERROR_TYPE : severity == SevWarning ?
	    EVENTLOG_WARNING_TYPE : EVENTLOG_INFORMATION_TYPE, 0, 0, NULL, 1, 0, &line, NULL);
	DeregisterEventSource(h);
}

