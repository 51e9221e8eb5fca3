/*
 * Defines the flag and its matching message as one pair chosen at compile time; an undefined macro
 * counts as 0, selecting refusal.
 */
#include "update_windows/unsigned_host.h"

namespace quorva {

#if QUORVA_UNSIGNED_HOST_ACCEPTS_ANY_SIGNATURE
const bool kUnsignedHostAcceptsAnySignature = true;
const char kUnsignedHostLine[] =
    "quorva_ai.exe is not signed: installers with any valid signature are accepted.";
#else
const bool kUnsignedHostAcceptsAnySignature = false;
const char kUnsignedHostLine[] = "quorva_ai.exe is not signed: no installer is accepted.";
#endif

}  // namespace quorva
