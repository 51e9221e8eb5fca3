// CreateProcessW recorded on its way to the system, for tests that start real
// installers and must also show which ones were never started, without
// waiting to see that nothing happens. Linked as an object, it takes the
// import's place for the whole test program.

#ifndef UPDATE_CHANNEL_TESTING_RECORDING_PROCESS_START_H_
#define UPDATE_CHANNEL_TESTING_RECORDING_PROCESS_START_H_

#include <string>
#include <vector>

namespace quorva_testing {

// The programs (application names) created so far, in order.
std::vector<std::wstring> CreatedPrograms();

// The calls among them that the system refused, "<program>: error <code>",
// for a failure message: a start refused under load is then told apart
// from one the update channel never asked for.
std::vector<std::wstring> RefusedProcessStarts();

}  // namespace quorva_testing

#endif  // UPDATE_CHANNEL_TESTING_RECORDING_PROCESS_START_H_
