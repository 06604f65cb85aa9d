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

// The part of a path that one file server or disk answers for, so that once
// a call under it has not answered, a caller can skip the calls that would
// wait for the same time-out: "\\server\share" for a network path (also as
// "\\?\UNC\server\share\..."), "c:" for a path on a drive (also as
// "\\?\C:\..."), else the path's folder ("" for a bare name): a network
// file system may be mounted on any folder, and the files right in a folder
// are on its file system. Either separator; server, share and drive letter
// in lower case (ASCII), separators as '\\'; the same on every system.
std::string PathRoot(const std::string& path);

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
