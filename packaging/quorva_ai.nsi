; The per-user installer of Quorva AI, made by scripts/package:
;
;   makensis -DVERSION=1.0.0.3 -DBUNDLE_DIR=<staged bundle> -DUNINSTALL_LIST=<file>
;            -DOUTFILE=<installer> packaging/quorva_ai.nsi
;
; VERSION is MAJOR.MINOR.PATCH.BUILD, read from the bundle's quorva_ai.exe.
; UNINSTALL_LIST is an include with the uninstaller's Delete and RMDir lines
; for exactly the files of the bundle.
;
; It installs into the user's own programs folder without elevation, waits
; for a running quorva_ai.exe of that folder to exit (the running application
; starts the installer of its update and then quits), replaces the files and
; starts the application. It needs no input: it shows its progress only, and
; nothing at all with /S (then it does not start the application either).
; /D=<folder> installs elsewhere; an update goes where the last install went.

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user

!ifndef VERSION | BUNDLE_DIR | UNINSTALL_LIST | OUTFILE
  !error "VERSION, BUNDLE_DIR, UNINSTALL_LIST and OUTFILE must be defined (scripts/package)"
!endif

!define APP_NAME "Quorva AI"
!define APP_EXE "quorva_ai.exe"
!define PUBLISHER "com.quorva"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QuorvaAI"
; How long to wait for the running application to exit, in half seconds
; (-DWAIT_STEPS=n to change it).
!ifndef WAIT_STEPS
  !define WAIT_STEPS 60
!endif

Name "${APP_NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${APP_NAME}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show
AutoCloseWindow true

VIProductVersion "${VERSION}"
VIFileVersion "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductName" "${APP_NAME}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${APP_NAME} installer"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (C) 2026 com.quorva. All rights reserved."

Page instfiles
UninstPage instfiles

; Waits until $INSTDIR\quorva_ai.exe is not in use: while a process runs it,
; the file cannot be opened for writing without sharing. Nothing is ended;
; after WAIT_STEPS the user may retry, and a silent run gives up (exit code 2).
!macro WAIT_FOR_APP_EXIT un
Function ${un}WaitForAppExit
  StrCpy $R1 0
  check:
    ; CreateFileW(path, GENERIC_WRITE, no sharing, none, OPEN_EXISTING, 0, none)
    System::Call 'kernel32::CreateFileW(w "$INSTDIR\${APP_EXE}", i 0x40000000, i 0, p 0, i 3, i 0, p 0) p .r0 ?e'
    Pop $R0
    IntPtrCmp $0 -1 closed 0 0
    System::Call 'kernel32::CloseHandle(p r0)'
    Return
  closed:
    ; Not there at all (a first install, or a folder without it): nothing runs.
    IntCmp $R0 2 done
    IntCmp $R0 3 done
    IntCmp $R1 0 0 +2 +2
      DetailPrint "Waiting for ${APP_NAME} to exit..."
    IntOp $R1 $R1 + 1
    IntCmp $R1 ${WAIT_STEPS} timeout 0 timeout
    Sleep 500
    Goto check
  timeout:
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "${APP_NAME} is still running. Close it, then choose Retry." /SD IDCANCEL IDRETRY again
    SetErrorLevel 2
    Abort "${APP_NAME} is still running."
  again:
    StrCpy $R1 0
    Goto check
  done:
FunctionEnd
!macroend
!insertmacro WAIT_FOR_APP_EXIT ""
!insertmacro WAIT_FOR_APP_EXIT "un."

Section
  SetShellVarContext current
  Call WaitForAppExit

  SetOutPath "$INSTDIR"
  ; Assets of the version being replaced must not outlive it.
  RMDir /r "$INSTDIR\data\flutter_assets"
  SetOverwrite on
  File /r "${BUNDLE_DIR}/*"

  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${APP_EXE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

  ; The application finds its data folder relative to its working directory,
  ; which Exec takes from the output path.
  IfSilent +2
    Exec '"$INSTDIR\${APP_EXE}"'
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Call un.WaitForAppExit
  ; Only the files this version installed, then the folders they leave empty.
  !include "${UNINSTALL_LIST}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
