// What a program without a signature of its own accepts. Only a development
// build (against the stand-in embedding: the test command's and
// scripts/run's) accepts installers with any valid signature; a build against
// the real embedding accepts none, so a release that was never signed cannot
// fail open. The development build's line is compiled into that build alone:
// scripts/package recognises an exempt host by it.

#ifndef UPDATE_WINDOWS_UNSIGNED_HOST_H_
#define UPDATE_WINDOWS_UNSIGNED_HOST_H_

namespace quorva {

extern const bool kUnsignedHostAcceptsAnySignature;

// The line an unsigned program says what it accepts with.
extern const char kUnsignedHostLine[];

}  // namespace quorva

#endif  // UPDATE_WINDOWS_UNSIGNED_HOST_H_
