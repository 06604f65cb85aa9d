// Small readers for the text files of /proc and /sys. Every read is bounded;
// numbers that do not parse read as absent rather than as a guess.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::platform::proc {

// Reads at most max_bytes of a file; nullopt when it cannot be opened.
std::optional<std::string> ReadText(const std::string& path, std::size_t max_bytes = 1u << 20);
// The first line of a file without its line feed; nullopt when unreadable.
std::optional<std::string> ReadFirstLine(const std::string& path);
// A whole unsigned decimal (leading blanks allowed, nothing after but
// blanks); nullopt otherwise.
std::optional<std::uint64_t> ParseU64(std::string_view text);
// The file's first line read as ParseU64.
std::optional<std::uint64_t> ReadU64(const std::string& path);
// Blank-separated words of a line.
std::vector<std::string_view> Words(std::string_view line);
// Lines of a text, without their line feeds.
std::vector<std::string_view> Lines(std::string_view text);
// The number after "key" in "key value" lines (/proc/vmstat) or "key:
// value kB" lines (/proc/meminfo, key given with its colon).
std::optional<std::uint64_t> KeyValue(std::string_view text, std::string_view key);
// root + path, where path starts with '/'; root "/" or "" is the host.
std::string Under(const std::string& root, const std::string& path);

}  // namespace orv::platform::proc
