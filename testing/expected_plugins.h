// The plugins the tests expect, in registration order (expected_plugins.def),
// for the unit tests.

#ifndef TESTING_EXPECTED_PLUGINS_H_
#define TESTING_EXPECTED_PLUGINS_H_

namespace quorva_testing {

struct ExpectedPlugin {
  const char* name;               // what the engine's registrar is asked for
  const char* library;            // the DLL it is imported from
  const char* register_function;  // the function imported from it
  const char* channel;            // where the library's stand-in answers
};

inline constexpr ExpectedPlugin kExpectedPlugins[] = {
#define EXPECTED_PLUGIN(name, library, register_function, channel) \
  {name, library, register_function, channel},
#include "testing/expected_plugins.def"
#undef EXPECTED_PLUGIN
};

}  // namespace quorva_testing

#endif  // TESTING_EXPECTED_PLUGINS_H_
