// Lets the stand-in plugin libraries write events into the stand-in
// embedding's report (STAND_IN_EMBEDDING_REPORT), so tests see them in order
// with the embedding's own events. Not part of the real embedding.

#ifndef STAND_INS_FLUTTER_WINDOWS_STAND_IN_REPORT_H_
#define STAND_INS_FLUTTER_WINDOWS_STAND_IN_REPORT_H_

#include "embedding/flutter_desktop_embedding.h"

#if defined(__cplusplus)
extern "C" {
#endif

// Appends one event to the report: |event| is the event's name, |fields_json|
// the rest of the JSON object's members without braces (may be null or empty),
// e.g. StandInEmbeddingReport("plugin_registered", "\"name\":\"UrlLauncherWindows\"").
// Does nothing when no report was asked for.
FLUTTER_EXPORT void StandInEmbeddingReport(const char* event, const char* fields_json);

#if defined(__cplusplus)
}  // extern "C"
#endif

#endif  // STAND_INS_FLUTTER_WINDOWS_STAND_IN_REPORT_H_
