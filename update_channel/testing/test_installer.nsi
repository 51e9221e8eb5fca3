; A real NSIS installer for the update channel's tests: it installs nothing,
; shows nothing and writes <its own path>.started next to itself.
Unicode true
Target amd64-unicode
Name "Quorva AI test installer"
OutFile "${OUTFILE}"
RequestExecutionLevel user
SilentInstall silent
; A later version than any host of the tests, so a signed host starts it.
VIProductVersion "50.0.0.0"
VIAddVersionKey /LANG=1033 "FileVersion" "50.0.0.0"
VIAddVersionKey /LANG=1033 "OriginalFilename" "QuorvaAI-Setup.exe"

Section
  FileOpen $0 "$EXEPATH.started" w
  FileWrite $0 "nsis"
  FileClose $0
SectionEnd
