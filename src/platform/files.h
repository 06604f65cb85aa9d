// Files and paths as the programs use them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orv::platform {

// '\\' on Windows, '/' elsewhere.
char PathSeparator();
std::string JoinPath(const std::string& folder, const std::string& name);

// Full path of the running program, and the folder that holds it (no
// trailing separator).
std::string ProgramPath();
std::string ProgramFolder();
std::string FolderOf(const std::string& path);

// The folder a file is in, as a key that is the same for every spelling of
// one folder and differs for two folders, so that once an open in a folder
// has not answered, a caller can skip the opens there that would wait for
// the same time-out. A folder, not a share or a drive: one share or drive
// can lead to several servers or disks (a namespace link to another server,
// a folder that is a mount point of another volume or a link to a share),
// while the files right in one folder are on one of them.
// A path of Windows form ("\\server\share\...", also as
// "\\?\UNC\server\share\..."; "C:\...", "C:..." also as "\\?\C:\...")
// is compared as Windows compares names: either separator, runs of them as
// one, ASCII letters in any case; the key is written with '\\' and in lower
// case ("\\server\share\logs", "c:\logs", "c:\" for a file in the root of
// a drive, "c:" for a name relative to the drive's folder). Any other path
// is compared as written, as POSIX systems do ("/var/log"; "" for a bare
// name). The same on every system. Spellings this does not join (".."
// steps, a folder's trailing dots, letters beyond ASCII in another case)
// give two keys, which costs at worst one more wait, never a skipped file.
std::string FolderKey(const std::string& path);

// Whether a path names a device rather than a file, by its name alone, as
// Windows reads names: the device space ("\\.\" or "\\?\" and anything but a
// drive path or "UNC\": pipes, volumes, disks, consoles, "\\?\GLOBALROOT\"),
// the object manager's own "\??\" (passed through as it stands: "\??\C:" is
// the volume, which reads as a disk file), and in any folder the reserved
// names CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, CONIN$ and CONOUT$,
// in any case, with any extension or stream and trailing dots or blanks
// ("nul.txt", "COM1 .log", "con..", "C:aux"). COM and LPT with the
// superscript digits 1, 2 and 3 are devices too: the byte of the Latin code
// pages, or its UTF-8 form. "COM0", "con1" and "CONSOLE.log" are file names.
// Either separator. Windows opens refuse these names without a call.
bool IsDeviceName(std::string_view path);

// Appends data with a single OS append, so that lines of concurrent writers
// (threads and processes) never interleave. Creates the file when missing.
bool AppendToFile(const std::string& path, std::string_view data);
// Reads at most max_bytes from the start of the file.
bool ReadFilePrefix(const std::string& path, std::size_t max_bytes, std::string* out);
bool FileExists(const std::string& path);
bool RemoveFile(const std::string& path);
bool MakeDirectory(const std::string& path);
// Copies a file over another: the copy is made beside the target and then
// put in its place, so the target is either the old file or the whole new
// one. The copy is flushed to the disk before it is put in place and keeps
// the permission bits of the file it replaces (a new file on Linux gets
// 0755, the bits of a program). False when anything failed (the target is
// then unchanged).
bool CopyFileReplace(const std::string& from, const std::string& to);

// Major and minor version words of a program file; both 0 and false when the
// file has none.
bool GetFileVersionNumbers(const std::string& path, unsigned* major, unsigned* minor);

}  // namespace orv::platform
