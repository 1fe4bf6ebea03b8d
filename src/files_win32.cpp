// Windows: a name is opened relative to its directory's handle, as openat does.
#include <windows.h>
#include <winternl.h>
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <ntsecapi.h>
#include <sddl.h>

#include "files.h"
#include "process.h"

#include <cstdlib>
#include <cstring>

extern "C" ULONG NTAPI RtlIsDosDeviceName_U(PCWSTR);

int Err;
const char LineEnd[] = "\r\n";
const int GuardFiles = 0;
static DWORD Code;  // the system's own reason for Err

enum { WideMax = 32768, Devices = -101 };  // \\.\ has no handle
static const ACCESS_MASK DirAccess = FILE_TRAVERSE | READ_CONTROL;
static HANDLE Alone;  // a temporary made open to its owner alone
static PSECURITY_DESCRIPTOR Made;  // what NtOpen makes a new file with, or null

static int
Fault(DWORD e)
{
	switch (Code = e) {
	case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND: Err = ErrMissing; break;
	case ERROR_INVALID_NAME: Err = ErrMissing; break;
	case ERROR_FILE_EXISTS: case ERROR_ALREADY_EXISTS: Err = ErrExists; break;
	case ERROR_ACCESS_DENIED: Err = ErrDenied; break;
	case ERROR_SHARING_VIOLATION: Err = ErrBusy; break;
	case ERROR_DIRECTORY: Err = ErrNotDir; break;
	case ERROR_CANT_RESOLVE_FILENAME: Err = ErrLoop; break;
	case ERROR_DISK_FULL: case ERROR_HANDLE_DISK_FULL: Err = ErrNoSpace; break;
	case ERROR_NOT_SUPPORTED: case ERROR_INVALID_FUNCTION: case ERROR_CALL_NOT_IMPLEMENTED:
		Err = ErrUnsupported;
		break;
	default: Err = ErrOther;
	}
	return -1;
}

const char *
ErrText(void)
{
	static char buf[512];
	size_t n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
	    FORMAT_MESSAGE_MAX_WIDTH_MASK, NULL, Code, 0, buf, sizeof buf, NULL);

	while (n > 0 && strchr(" .\r\n", buf[n - 1]))
		n--;
	snprintf(buf + n, sizeof buf - n, n ? "" : "Error %lu", Code);
	return buf;
}

int
IsSep(int c)
{
	return c == '/' || c == '\\';
}

// In a double-byte code page a character's second byte can be a backslash.
int
IsLead(int c)
{
	return IsDBCSLeadByte((BYTE)c);
}

// A directory is held so that nobody renames it meanwhile.
static int
NtOpen(HANDLE root, const wchar_t *name, int whole, ACCESS_MASK access, ULONG disposition,
    ULONG options, HANDLE *h)
{
	UNICODE_STRING u;
	OBJECT_ATTRIBUTES oa;
	IO_STATUS_BLOCK io;
	NTSTATUS s;

	if (!whole)
		RtlInitUnicodeString(&u, name);
	else if (!RtlDosPathNameToNtPathName_U(name, &u, NULL, NULL))
		return Fault(ERROR_INVALID_NAME);
	InitializeObjectAttributes(&oa, &u, OBJ_CASE_INSENSITIVE, root, Made);
	while ((s = NtCreateFile(h, access | FILE_READ_ATTRIBUTES | SYNCHRONIZE, &oa, &io, NULL,
	    0, FILE_SHARE_READ | FILE_SHARE_WRITE | (options & FILE_DIRECTORY_FILE ? 0 :
	    FILE_SHARE_DELETE), disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, NULL, 0)) ==
	    (NTSTATUS)0xC0000022L && (access & READ_CONTROL))
		access &= ~READ_CONTROL;
	if (whole)
		RtlFreeUnicodeString(&u);
	return s == 0 ? 0 : Fault(s == (NTSTATUS)0xC0000056L ? ERROR_FILE_NOT_FOUND :
	    RtlNtStatusToDosError(s));
}

static HANDLE
Handle(int fd)
{
	static HANDLE cwd;

	if (fd == Cwd && cwd == NULL)
		NtOpen(NULL, L".", 1, DirAccess, FILE_OPEN, FILE_DIRECTORY_FILE, &cwd);
	return fd == Cwd ? cwd : fd == Devices ? (HANDLE)(intptr_t)fd : (HANDLE)_get_osfhandle(fd);
}

// NT opens no "..", nor devices (NUL, \\.\x): the system makes those whole.
static int
OpenAt(int dir, const char *name, ACCESS_MASK access, ULONG disposition, ULONG options, HANDLE *h)
{
	wchar_t w[WideMax] = L"\\\\.\\", *p = w + 4;

	MultiByteToWideChar(CP_ACP, 0, name, -1, p, MAX_PATH);
	if (dir == Devices || (dir == Cwd && RtlIsDosDeviceName_U(p)))
		return NtOpen(NULL, dir == Devices ? w : p, 1, access, disposition, options, h);
	if (wcscmp(p, L"..") != 0)
		return NtOpen(Handle(dir), wcscmp(p, L".") ? p : L"", 0, access, disposition,
		    options, h);
	if (GetFinalPathNameByHandleW(Handle(dir), w, WideMax - 4, 0) - 1 >= WideMax - 5)
		return Fault(GetLastError());
	wcscat(w, L"\\..");
	if (wcsncmp(w, L"\\\\?\\UNC\\", 8) == 0)
		*(p = w + 6) = L'\\';
	return NtOpen(NULL, p, 1, access, disposition, options, h);
}

static int
Take(HANDLE h)
{
	int fd = _open_osfhandle((intptr_t)h, _O_BINARY);

	return fd >= 0 ? fd : (CloseHandle(h), Fault(ERROR_TOO_MANY_OPEN_FILES));
}

static TOKEN_USER me[1 + SECURITY_MAX_SID_SIZE / sizeof(TOKEN_USER)];

// Root: LocalSystem, the Administrators (an elevated one's), TrustedInstaller.
static int
Who(PSID s)
{
	static const struct { BYTE rev, count, auth[6]; DWORD sub[6]; } ti = { 1, 6, { 0, 0, 0, 0,
	    0, 5 }, { 80, 956008885, 3418522649, 1831038044, 1853292631, 2271478464 } };
	HANDLE t;
	DWORD n;

	if (!me->User.Sid && OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &t)) {
		GetTokenInformation(t, TokenUser, me, sizeof me, &n);
		CloseHandle(t);
	}
	if (!s)
		return ByOther;
	if (me->User.Sid && EqualSid(s, me->User.Sid))
		return ByRunner;
	return IsWellKnownSid(s, WinLocalSystemSid) || EqualSid(s, (PSID)&ti) ||
	    IsWellKnownSid(s, WinBuiltinAdministratorsSid) ? ByRoot : ByOther;
}

// Whether dacl gives mask to others than those, owner and CREATOR OWNER.
static int
Grants(PACL dacl, PSID owner, ACCESS_MASK mask)
{
	ACCESS_ALLOWED_ACE *a;

	for (DWORD i = 0; dacl && i < dacl->AceCount; i++)
		if (GetAce(dacl, i, (void **)&a) && a->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
		    (a->Mask & mask) && !(a->Header.AceFlags & INHERIT_ONLY_ACE) &&
		    Who(&a->SidStart) == ByOther && !(owner && EqualSid(&a->SidStart, owner)) &&
		    !IsWellKnownSid(&a->SidStart, WinCreatorOwnerSid))
			return 1;
	return dacl == NULL;
}

// The accounts seen: an owner is a small number that Whose names.
static char Sids[64][SECURITY_MAX_SID_SIZE];
static long SidCount;

static long
Number(PSID s)
{
	for (long i = 0; s && i < SidCount; i++)
		if (EqualSid(s, Sids[i]))
			return i;
	if (!s || SidCount == 64 || !CopySid(sizeof Sids[0], Sids[SidCount], s))
		return -1;
	return SidCount++;
}

// 1: a link or junction; 2: another reparse point (a Unix mount point to Wine).
static int
Reparse(HANDLE h)
{
	FILE_ATTRIBUTE_TAG_INFO t;
	DWORD n, probe[8];

	if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &t, sizeof t) ||
	    !(t.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
		return 0;
	return IsReparseTagNameSurrogate(t.ReparseTag) && (DeviceIoControl(h,
	    FSCTL_GET_REPARSE_POINT, NULL, 0, probe, sizeof probe, &n, NULL) ||
	    GetLastError() != ERROR_NOT_A_REPARSE_POINT) ? 1 : 2;
}

// What has no owner (\\.\, a device, a pipe) is root's; an unreadable one, anyone's.
static int
Facts(HANDLE h, Info *in)
{
	BY_HANDLE_FILE_INFORMATION fi = {};
	FILE_STANDARD_INFO si;
	PSECURITY_DESCRIPTOR sd;
	PSID owner;
	PACL dacl;
	DWORD type;

	// Anyone may pass through a folder: everyone has the right to bypass
	// traverse checking.
	*in = Info{ KindDir, 0, 0, ByRoot, -1, -1, 0, 0, 0, 0600, 1, 0, 0, 0, Group | Others, 0 };
	if (h == (HANDLE)(intptr_t)Devices)
		return 0;
	in->by = ByOther;
	if ((type = GetFileType(h)) != FILE_TYPE_DISK)
		in->kind = type == FILE_TYPE_PIPE ? KindPipe : KindDevice;
	else if (!GetFileInformationByHandle(h, &fi))
		return Fault(GetLastError());
	else if (Reparse(h) == 1)
		in->kind = KindLink;
	else if (!(fi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
		in->kind = KindFile;
	in->dev = fi.dwVolumeSerialNumber;
	in->ino = (unsigned long long)fi.nFileIndexHigh << 32 | fi.nFileIndexLow;
	if (type == FILE_TYPE_DISK)  // a name taken from it while open leaves it none
		in->links = GetFileInformationByHandleEx(h, FileStandardInfo, &si, sizeof si) &&
		    si.DeletePending ? 0 : (long)fi.nNumberOfLinks;
	in->size = (long long)fi.nFileSizeHigh << 32 | fi.nFileSizeLow;
	in->written = (long long)(((unsigned long long)fi.ftLastWriteTime.dwHighDateTime << 32 |
	    fi.ftLastWriteTime.dwLowDateTime) / 10000000u) - 11644473600ll;
	// A group is given no rights of its own here: only the owner is named.
	if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION |
	    DACL_SECURITY_INFORMATION, &owner, NULL, &dacl, NULL, &sd) == ERROR_SUCCESS) {
		in->by = owner ? Who(owner) : ByRoot;
		in->uid = Number(owner);
		in->writers = in->kind == KindDir && Grants(dacl, owner, FILE_ADD_FILE |
		    FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER |
		    GENERIC_WRITE | GENERIC_ALL) ? Others : 0;
		in->readers = Grants(dacl, owner, FILE_READ_DATA | GENERIC_READ | GENERIC_ALL) ?
		    Others : 0;
		LocalFree(sd);
	}
	in->mode = (fi.dwFileAttributes & FILE_ATTRIBUTE_READONLY ? 0400 : 0600) |
	    (in->readers ? 044 : 0);
	return 0;
}

// Never asking the network.
void
Whose(long id, int group, char *buf, size_t size)
{
	static decltype(&LookupAccountSidLocalA) look = (decltype(look))(void (*)(void))
	    GetProcAddress(GetModuleHandleA("advapi32.dll"), "LookupAccountSidLocalA");
	char name[256] = "unknown", domain[256], *text;
	DWORD n = sizeof name, d = sizeof domain;
	SID_NAME_USE use;

	if (id >= 0 && id < SidCount && !(look && look(Sids[id], name, &n, domain, &d, &use)) &&
	    ConvertSidToStringSidA(Sids[id], &text)) {
		snprintf(name, sizeof name, "%s", text);
		LocalFree(text);
	}
	snprintf(buf, size, "%s %s", group ? "group" : "user", name);
}

// C:\, \\server\share\, \\?\C:\, \\?\UNC\s\s\, \\?\Volume{..}\, \\.\; C: and \ too.
size_t
Root(const char *path, int *dir)
{
	static wchar_t w[WideMax];
	size_t n = 2;
	int parts;
	HANDLE h;

	*dir = -1;
	MultiByteToWideChar(CP_ACP, 0, path, -1, w, WideMax);
	if (w[0] && w[1] == L':')
		n = IsSep(w[2]) ? 3 : 2;
	else if (!IsSep(w[0]) || !IsSep(w[1]))
		n = IsSep(w[0]);
	else if ((w[2] == L'?' || w[2] == L'.') && w[3] == L'\\')
		n = w[2] == L'.' ? 4 : w[4] && w[5] == L':' && w[6] == L'\\' ? 7 :
		    wcsncmp(w + 4, L"UNC\\", 4) == 0 ? 8 : 4;
	for (parts = n == 8 || (n == 2 && IsSep(w[0])) ? 2 : n == 4 && w[2] == L'?'; parts > 0;
	    parts--, n += w[n] != 0)
		while (w[n] && !IsSep(w[n]))
			n++;
	w[n] = 0;
	if (n == 0 || (n == 4 && w[2] == L'.'))
		*dir = n ? (int)Devices : (int)Cwd;
	else if (NtOpen(NULL, w, 1, DirAccess, FILE_OPEN, FILE_DIRECTORY_FILE, &h) == 0)
		*dir = Take(h);
	return (size_t)WideCharToMultiByte(CP_ACP, 0, w, (int)n, NULL, 0, NULL, NULL);
}

static union {
	DWORD tag;
	WORD w[MAXIMUM_REPARSE_DATA_BUFFER_SIZE / 2];
	wchar_t c[MAXIMUM_REPARSE_DATA_BUFFER_SIZE / 2 + 1];
} Point;

// The facts and the text of one handle; \??\ names as Root takes them.
int
ReadLink(int dir, const char *name, Info *in, char *buf, size_t size)
{
	BOOL lossy = FALSE;
	size_t at;
	HANDLE h;
	DWORD n;
	int k;

	if (OpenAt(dir, name, READ_CONTROL, FILE_OPEN, FILE_OPEN_REPARSE_POINT, &h) != 0)
		return -1;
	if ((k = Facts(h, in)) == 0 && buf && in->kind != KindLink)
		k = Fault(ERROR_FILE_NOT_FOUND);  // no longer one
	else if (k == 0 && buf && !DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, NULL, 0, &Point,
	    sizeof Point, &n, NULL))
		k = Fault(GetLastError());
	CloseHandle(h);
	if (k != 0 || !buf)
		return k;
	// The name to substitute, after a symbolic link's flags, and within the data.
	at = (Point.tag == IO_REPARSE_TAG_SYMLINK ? 10 : 8) + Point.w[4] / 2;
	if ((Point.tag != IO_REPARSE_TAG_SYMLINK && Point.tag != IO_REPARSE_TAG_MOUNT_POINT) ||
	    (at + Point.w[5] / 2) * sizeof(wchar_t) > n)
		return Fault(ERROR_CANT_RESOLVE_FILENAME);
	Point.c[at + Point.w[5] / 2] = 0;
	if (wcsncmp(Point.c + at, L"\\??\\", 4) == 0)
		Point.c[at + 1] = L'\\';
	k = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, Point.c + at, -1, buf, (int)size,
	    NULL, &lossy);
	if (k <= 0)
		return Fault(GetLastError());
	return lossy ? Fault(ERROR_NO_UNICODE_TRANSLATION) : k - 1;
}

int
Look(int dir, const char *name, Info *in)
{
	return ReadLink(dir, name, in, NULL, 0);
}

int
Stat(int fd, Info *in)
{
	return Facts(Handle(fd), in);
}

static int
SetAttrs(HANDLE h, DWORD mask, DWORD set)
{
	FILE_BASIC_INFO b;

	if (!GetFileInformationByHandleEx(h, FileBasicInfo, &b, sizeof b))
		return 0;
	memset(&b, 0, offsetof(FILE_BASIC_INFO, FileAttributes));
	b.FileAttributes = (b.FileAttributes & ~mask) | (set & mask);
	b.FileAttributes = b.FileAttributes ? b.FileAttributes : FILE_ATTRIBUTE_NORMAL;
	return SetFileInformationByHandle(h, FileBasicInfo, &b, sizeof b);
}

// Never through a link; another reparse point is reopened.
static int
Get(int dir, const char *name, ACCESS_MASK access, ULONG disposition, ULONG options)
{
	HANDLE h, again = NULL;
	int k;

	if (OpenAt(dir, name, access, disposition, options | FILE_OPEN_REPARSE_POINT, &h) != 0)
		return -1;
	if ((k = Reparse(h)) != 0) {
		if (k == 2)
			NtOpen(h, L"", 0, access, FILE_OPEN, options, &again);
		CloseHandle(h);
		if ((h = again) == NULL)
			return k == 1 ? Fault(ERROR_CANT_RESOLVE_FILENAME) : -1;
	}
	return Take(h);
}

int
OpenDir(int dir, const char *name)
{
	return Get(dir, name, DirAccess, FILE_OPEN, FILE_DIRECTORY_FILE);
}

// A temporary always has a name here, and is made with a protected list
// that lets in its owner alone, whatever the folder would have it inherit.
int
Open(int dir, const char *name, How how, int)
{
	static const ACCESS_MASK access[] = { GENERIC_READ, GENERIC_WRITE,
	    GENERIC_READ | GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE | WRITE_DAC,
	    GENERIC_READ | GENERIC_WRITE | WRITE_DAC };
	static PSECURITY_DESCRIPTOR alone;
	char sddl[256], *sid;
	int fd;

	Who(NULL);
	if (how == ForTemp && !alone && me->User.Sid && ConvertSidToStringSidA(me->User.Sid,
	    &sid)) {
		snprintf(sddl, sizeof sddl, "D:P(A;;FA;;;%s)", sid);
		LocalFree(sid);
		ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &alone,
		    NULL);
	}
	if (how == ForTemp && !alone)
		return Fault(ERROR_INVALID_SECURITY_DESCR);
	Made = how == ForTemp ? alone : NULL;
	fd = Get(dir, name, access[how], how >= ForNew ? FILE_CREATE : FILE_OPEN, 0);
	Made = NULL;
	if (fd >= 0 && how == ForTemp)
		Alone = Handle(fd);
	return fd;
}

// No link leads to a standard stream.
int
Input(int, const char *, How, Info *)
{
	return -1;
}

int
Name(int, int, const char *)
{
	return Fault(ERROR_NOT_SUPPORTED);
}

// The folder's path from its handle, and the names in it that match.
int
Names(int dir, const char *prefix, char *buf, size_t size)
{
	static wchar_t w[WideMax];
	WIN32_FIND_DATAW f;
	size_t at = 0;
	int n = 0, k;
	DWORD m = GetFinalPathNameByHandleW(Handle(dir), w, WideMax - MAX_PATH, 0);
	HANDLE h;

	if (m == 0 || m >= WideMax - MAX_PATH)
		return Fault(GetLastError());
	MultiByteToWideChar(CP_ACP, 0, prefix, -1, w + m + 1, MAX_PATH);
	w[m] = L'\\';
	wcscat(w, L"*");
	if ((h = FindFirstFileW(w, &f)) == INVALID_HANDLE_VALUE)
		return 0;
	do {
		k = WideCharToMultiByte(CP_ACP, 0, f.cFileName, -1, buf + at, (int)(size - at),
		    NULL, NULL);
		at += k > 0 ? (size_t)k : 0;
		n += k > 0;
	} while (FindNextFileW(h, &f));
	FindClose(h);
	return n;
}

// No creation mask: a new file's rights are its folder's.
int
Masked(int mode)
{
	return mode;
}

void
Close(int fd)
{
	if (fd >= 0)
		_close(fd);
}

// A directory is asked whether it takes new names; a file only whether it
// is read-only, not its access list.
int
MayWrite(int dir, const char *name)
{
	Info in;
	int fd;

	if (strcmp(name, ".") != 0)
		return Look(dir, name, &in) != 0 ? -1 : in.mode & 0200 ? 0 :
		    Fault(ERROR_ACCESS_DENIED);
	if ((fd = Get(dir, name, FILE_ADD_FILE, FILE_OPEN, FILE_DIRECTORY_FILE)) < 0)
		return -1;
	Close(fd);
	return 0;
}

// One byte far past any log's end: the file's lock, as flock's is, which
// only those who may open the log can hold, and which keeps nobody from it.
int
Lock(int fd, double seconds)
{
	OVERLAPPED o = {};
	double end = Clock() + seconds;

	o.Offset = 0xFFFFFFFE;
	while (!LockFileEx(Handle(fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
	    &o)) {
		if (GetLastError() != ERROR_LOCK_VIOLATION)
			return Fault(GetLastError());
		if (Clock() >= end)
			return 0;
		Sleep(5);
	}
	return 1;
}

int
WriteHeld(int)
{
	return 0;
}

int
Random(unsigned char *buf, size_t n)
{
	return RtlGenRandom(buf, (ULONG)n) ? 0 : Fault(GetLastError());
}

// By from's handle; at once, over an open or read-only file, where it can.
int
Rename(int dir, const char *from, const char *to, int replace)
{
	FILE_RENAME_INFO r[1 + MAX_PATH * sizeof(wchar_t) / sizeof(FILE_RENAME_INFO)];
	IO_STATUS_BLOCK io;
	HANDLE h;
	NTSTATUS s;
	int n = to ? MultiByteToWideChar(CP_ACP, 0, to, -1, r->FileName, MAX_PATH) : 1;

	if (OpenAt(dir, from, DELETE | FILE_WRITE_ATTRIBUTES, FILE_OPEN, FILE_OPEN_REPARSE_POINT |
	    (to ? 0 : FILE_NON_DIRECTORY_FILE), &h) != 0)
		return -1;
	r->RootDirectory = Handle(dir);
	r->FileNameLength = (DWORD)(n - 1) * sizeof(wchar_t);
	r->Flags = to ? 0x43 : 0x13;
	if ((to && !replace) || (s = NtSetInformationFile(h, &io, r, to ? sizeof r : 4,
	    (FILE_INFORMATION_CLASS)(to ? 65 : 64))) != 0) {
		if ((r->Flags = replace) && !to)
			SetAttrs(h, FILE_ATTRIBUTE_READONLY, 0);
		s = NtSetInformationFile(h, &io, r, to ? sizeof r : 4, to ? FileRenameInformation :
		    (FILE_INFORMATION_CLASS)13);
	}
	CloseHandle(h);
	return s != 0 ? Fault(RtlNtStatusToDosError(s)) : 0;
}

void
Remove(int dir, const char *name)
{
	DWORD code = Code;
	int e = Err;

	Rename(dir, name, NULL, 1);
	Code = code;
	Err = e;
}

// A pipe is written without waiting, and one that takes nothing for 10 s fails.
int
WriteAt(int fd, const char *p, size_t n, long long off)
{
	HANDLE h = Handle(fd);
	DWORD w, nowait = PIPE_NOWAIT;
	int pipe = GetFileType(h) == FILE_TYPE_PIPE && SetNamedPipeHandleState(h, &nowait, NULL,
	    NULL);
	double end = 0;

	if (off >= 0 && _lseeki64(fd, off, SEEK_SET) < 0)
		return Fault(GetLastError());
	for (; n > 0; p += w, n -= w) {
		SetLastError(ERROR_WRITE_FAULT);
		if (!WriteFile(h, p, n < (1u << 30) ? (DWORD)n : 1u << 30, &w, NULL))
			return Fault(GetLastError());
		if (w == 0 && (!pipe || (end > 0 && Clock() >= end)))
			return Fault(pipe ? ERROR_TIMEOUT : GetLastError());
		if (w == 0 && end == 0)
			end = Clock() + 10;
		if (w == 0)
			Sleep(5);
	}
	return 0;
}

int
Truncate(int fd, long long size)
{
	return _chsize_s(fd, size) == 0 ? 0 : Fault(GetLastError());
}

int
Reserve(int fd, long long size)
{
	FILE_STANDARD_INFO si;
	FILE_ALLOCATION_INFO a;

	if (!GetFileInformationByHandleEx(Handle(fd), FileStandardInfo, &si, sizeof si))
		return Fault(GetLastError());
	if (si.AllocationSize.QuadPart >= size)
		return 0;
	// Never below the end, which would cut a sparse file.
	a.AllocationSize.QuadPart = size > si.EndOfFile.QuadPart ? size : si.EndOfFile.QuadPart;
	return SetFileInformationByHandle(Handle(fd), FileAllocationInfo, &a, sizeof a) ? 0 :
	    Fault(GetLastError());
}

// A directory passed through cannot be flushed: its names are the journal's.
int
Sync(int fd)
{
	return FlushFileBuffers(Handle(fd)) ? 0 : Fault(GetLastError());
}

long long
CopyData(int in, int out, long long most, int)
{
	static char buf[1 << 16];
	long long at = 0;
	DWORD n = 1;

	for (_lseeki64(in, 0, SEEK_SET); at < most && n > 0; at += n)
		if (!ReadFile(Handle(in), buf, most - at < (long long)sizeof buf ?
		    (DWORD)(most - at) : sizeof buf, &n, NULL))
			return Fault(GetLastError()) - 1;  // -2: reading failed
		else if (n > 0 && WriteAt(out, buf, n, at) != 0)
			return -1;
	return at;
}

// The owner's write is read-only.  Others' read is the folder's to give: a
// temporary made for its owner alone is given the folder's list here, and
// where read would have to be taken away, the call fails.
int
Chmod(int fd, int mode)
{
	ACL none;
	Info in;

	if (Handle(fd) == Alone && InitializeAcl(&none, sizeof none, ACL_REVISION))
		SetSecurityInfo(Alone, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION |
		    UNPROTECTED_DACL_SECURITY_INFORMATION, NULL, NULL, &none, NULL);
	if (Facts(Handle(fd), &in) != 0 || (in.readers && !(mode & 04)))
		return Fault(ERROR_NOT_SUPPORTED);
	return SetAttrs(Handle(fd), FILE_ATTRIBUTE_READONLY, mode & 0200 ? 0 :
	    FILE_ATTRIBUTE_READONLY) ? 0 : Fault(GetLastError());
}

// In the old file's folder the access list is taken as it is, protected or not.
int
Keep(int from, int to, const Info *st, int mode)
{
	static char sd[1 << 16];
	SECURITY_DESCRIPTOR_CONTROL ctl;
	SECURITY_INFORMATION info = DACL_SECURITY_INFORMATION;
	FILE_BASIC_INFO b;
	Info now;
	DWORD n;

	Alone = NULL;
	if (Facts(Handle(to), &now) != 0 || now.uid != st->uid)  // no owner can be given
		return 0;
	if (!GetKernelObjectSecurity(Handle(from), info, sd, sizeof sd, &n) ||
	    !GetSecurityDescriptorControl(sd, &ctl, &n) ||
	    !GetFileInformationByHandleEx(Handle(from), FileBasicInfo, &b, sizeof b))
		return 0;
	info |= ctl & SE_DACL_PROTECTED ? PROTECTED_DACL_SECURITY_INFORMATION :
	    UNPROTECTED_DACL_SECURITY_INFORMATION;
	return SetKernelObjectSecurity(Handle(to), info, sd) && SetAttrs(Handle(to),
	    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
	    FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, b.FileAttributes) && Chmod(to, mode) == 0;
}

FILE *
Reader(int fd)
{
	int d = _dup(fd);
	FILE *fp = d < 0 ? NULL : (_lseeki64(d, 0, SEEK_SET), _setmode(d, _O_TEXT),
	    _fdopen(d, "r"));

	if (fp == NULL)
		Fault(d < 0 ? ERROR_TOO_MANY_OPEN_FILES : ERROR_NOT_ENOUGH_MEMORY);
	if (fp == NULL && d >= 0)
		_close(d);
	return fp;
}

// What cmd runs by name: the extensions PATHEXT lists, and its own.
int
Runs(const char *name, const Info *)
{
	const char *dot = strrchr(name, '.'), *list = getenv("PATHEXT"), *p;
	size_t n = dot ? strlen(dot) : 0;
	char all[1024];

	snprintf(all, sizeof all, ".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH;.MSC;%s",
	    list ? list : "");
	for (p = all; n > 1 && *p; p += strcspn(p, ";"), p += *p == ';')
		if (strcspn(p, ";") == n && _strnicmp(p, dot, n) == 0)
			return 1;
	return 0;
}

long long
Moment(int fd)
{
	FILETIME ft;

	if (fd < 0)
		GetSystemTimeAsFileTime(&ft);
	else if (!GetFileTime(Handle(fd), NULL, NULL, &ft))
		return 0;
	return (long long)(((unsigned long long)ft.dwHighDateTime << 32 | ft.dwLowDateTime) -
	    116444736000000000ull) * 100;
}
