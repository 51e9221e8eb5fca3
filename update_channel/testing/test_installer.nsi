; A real NSIS installer for the update channel's tests: it installs nothing,
; shows nothing and writes <its own path>.started next to itself.
Unicode true
Target amd64-unicode
Name "Quorva AI test installer"
OutFile "${OUTFILE}"
RequestExecutionLevel user
SilentInstall silent

Section
  FileOpen $0 "$EXEPATH.started" w
  FileWrite $0 "nsis"
  FileClose $0
SectionEnd
