// The process's command-line arguments as UTF-8, for the Dart entrypoint.

#ifndef APP_COMMAND_LINE_H_
#define APP_COMMAND_LINE_H_

#include <string>
#include <vector>

namespace quorva {

// Every argument after the program path, in order, as UTF-8. An argument that
// cannot be converted becomes an empty string in its place.
std::vector<std::string> ReadCommandLineArguments();

// Converts a zero-terminated UTF-16 text (at most its first 32,767 units) to
// UTF-8. Empty for a null pointer or text that is not valid UTF-16.
std::string WideToUtf8(const wchar_t* text);

}  // namespace quorva

#endif  // APP_COMMAND_LINE_H_
