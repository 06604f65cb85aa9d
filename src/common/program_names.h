// File names of the two programs in their shared program folder.
#pragma once

namespace orv {

#ifdef _WIN32
inline constexpr const char kAgentProgram[] = "ORVAgent.exe";
inline constexpr const char kServiceProgram[] = "ORVService.exe";
#else
inline constexpr const char kAgentProgram[] = "ORVAgent";
inline constexpr const char kServiceProgram[] = "ORVService";
#endif

}  // namespace orv
