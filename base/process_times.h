// Times the system keeps as FILETIMEs, as one number: ticks of 100 ns since
// 1601 (UTC), which compare as the times do.

#ifndef BASE_PROCESS_TIMES_H_
#define BASE_PROCESS_TIMES_H_

#include <windows.h>

#include <cstdint>
#include <optional>

namespace quorva {

inline uint64_t TicksOf(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// When |process| was created; nullopt when the system does not say (the
// handle lacks PROCESS_QUERY_LIMITED_INFORMATION, say). With the process id
// it names one process: an ended process's id is given out again.
inline std::optional<uint64_t> CreationTicksOf(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
  return TicksOf(created);
}

}  // namespace quorva

#endif  // BASE_PROCESS_TIMES_H_
