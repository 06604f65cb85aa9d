// The system's own texts: those in the system code page (the ANSI code
// page 949 on Windows, UTF-8 on Linux; keep every non-ASCII text here) and
// those the manager and log readers match letter for letter.
#pragma once

namespace orv::texts {

#ifdef _WIN32
inline constexpr const char kAlreadyRunning[] =
    "ORVAgent\xb0\xa1 \xc0\xcc\xb9\xcc \xbd\xc7\xc7\xe0\xc1\xdf\xc0\xd4\xb4\xcf\xb4\xd9!";
inline constexpr const char kConfMissing[] =
    "\xbd\xc7\xc7\xe0\xbf\xa1 \xc7\xca\xbf\xe4\xc7\xd1 \xbc\xb3\xc1\xa4\xc6\xc4\xc0\xcf(conf\\confData.txt)"
    "\xc0\xbb \xc3\xa3\xc0\xbb \xbc\xf6 \xbe\xf8\xbd\xc0\xb4\xcf\xb4\xd9!";
// Last-write time of a directory entry: year, month, day, hour, minute, second.
inline constexpr const char kDirDateFormat[] =
    "%d\xb3\xe2 %d\xbf\xf9 %d\xc0\xcf %d\xbd\xc3 %d\xba\xd0 %d\xc3\xca";
// The message of the log-file error alarm, before the file names.
inline constexpr const char kFileError[] = "\xc6\xc4\xc0\xcf\xbf\xc0\xb7\xf9";
#else
inline constexpr const char kAlreadyRunning[] = "ORVAgent가 이미 실행중입니다!";
inline constexpr const char kConfMissing[] = "실행에 필요한 설정파일(conf\\confData.txt)을 찾을 수 없습니다!";
inline constexpr const char kDirDateFormat[] = "%d년 %d월 %d일 %d시 %d분 %d초";
inline constexpr const char kFileError[] = "파일오류";
#endif

// Texts whose spelling the manager, its tables or the readers of existing
// logs match as they are. Each is marked "verbatim": keep it letter for
// letter, misspellings included.
inline constexpr const char kStrangeRequest[] = "Recieve data is strange at Real Time";  // verbatim
inline constexpr const char kOverrunFormat[] = "[%lu] processing overruned, resume in %.1f sec...";  // verbatim
inline constexpr const char kAllDisksName[] = "vomel Disk";  // verbatim: the disk rows' name of all disks
inline constexpr const char kInformationCaption[] = "Infomation";  // verbatim: the message box caption
// verbatim: the service's start line ends its port with this "1".
inline constexpr const char kPortSuffix[] = "1";

}  // namespace orv::texts
