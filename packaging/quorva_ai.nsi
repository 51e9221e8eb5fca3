; The per-user installer of Quorva AI, made by scripts/package:
;
;   makensis -DVERSION=1.0.0.3 -DBUNDLE_DIR=<staged bundle> -DCHECK_LIST=<file>
;            -DOUTFILE=<installer> packaging/quorva_ai.nsi
;
; VERSION is MAJOR.MINOR.PATCH.BUILD, read from the bundle's quorva_ai.exe.
; CHECK_LIST is an include with one CHECK_STAGED line (relative name, size in
; bytes) for every file of the bundle. With -DSIGN_COMMAND=<program> (the
; release's packaging/sign-and-verify), the uninstaller is signed as it is
; written into the installer and the installer once it is written: the
; program is run with the file and a name for it, and must end with 0.
;
; It installs into the user's own programs folder without elevation. An
; update never writes into the installed folder: the new version is written
; whole into "<folder>.staging" beside it and checked file by file, then two
; renames swap it in ("<folder>" becomes "<folder>.previous", the staged
; folder becomes "<folder>"), after the staged files were written through to
; the disk. Before the swap every installed and staged file is opened for
; deletion, so a file held open by another program stops the update before
; anything changed (retried for a while, then given up).
;
; A normal run then starts the new version and waits for its window. If the
; process ends first, or no window shows within HEALTH_SECONDS, the process
; is ended, the previous version swapped back and started. Once the window
; shows, the previous version is removed. A silent run (/S) swaps and
; removes the previous version without starting anything.
;
; Killed at any moment, it leaves "<folder>" holding one whole version, or
; (killed between the two renames of a swap) no folder and the previous
; version beside it; the next run first puts such leftovers right: a
; "<folder>.previous" without "<folder>" is renamed back; one beside
; "<folder>" means the version in "<folder>" was never seen starting, so the
; previous one is put back; staging and removal leftovers are deleted.
;
; Exit codes (also in the README):
;   0  installed; a normal run saw the new version's window
;   1  cancelled by the user (NSIS's own)
;   2  the running application did not exit; nothing was changed
;   3  a file or folder of the installed version stayed in use; nothing was changed
;   4  the new version could not be written completely (disk full, ...); nothing was changed
;   5  the new version did not start; the previous version was put back and started
;   6  the new version did not start (or could not be moved into place) and no
;      earlier version could be put back (none, or left as <folder>.previous)
;   7  the target folder holds something other than Quorva AI; nothing was changed
;
; Test builds only (-DTEST_HOOKS, scripts/package --test-hooks): with
; QUORVA_INSTALLER_PAUSE_AT=<step> and QUORVA_INSTALLER_PAUSE_DIR=<folder> it
; writes "<step>.reached" (holding its process id) into that folder at that
; step and waits until "<step>.go" appears there; QUORVA_INSTALLER_LOG=<file>
; receives every line of the details. Steps: staging (the new quorva_ai.exe
; written, the other files not yet), swap (between the swap's renames),
; swapped (after the swap, before the start), health (the new version
; started, before its window is looked for). Release builds contain none of
; this.

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user

!include LogicLib.nsh
!include FileFunc.nsh

!ifndef VERSION | BUNDLE_DIR | CHECK_LIST | OUTFILE
  !error "VERSION, BUNDLE_DIR, CHECK_LIST and OUTFILE must be defined (scripts/package)"
!endif

!define APP_NAME "Quorva AI"
!define APP_EXE "quorva_ai.exe"
!define APP_WINDOW_CLASS "FLUTTER_RUNNER_WIN32_WINDOW"
!define PUBLISHER "com.quorva"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QuorvaAI"
; How long to wait for the running application to exit, in half seconds.
!ifndef WAIT_STEPS
  !define WAIT_STEPS 60
!endif
; How long to retry a swap whose files are in use, in half seconds.
!ifndef SWAP_STEPS
  !define SWAP_STEPS 20
!endif
; How long the new version has to show its window.
!ifndef HEALTH_SECONDS
  !define HEALTH_SECONDS 30
!endif

Name "${APP_NAME}"
OutFile "${OUTFILE}"
!ifdef SIGN_COMMAND
  !uninstfinalize '"${SIGN_COMMAND}" "%1" uninstall.exe' = 0
  !finalize '"${SIGN_COMMAND}" "%1"' = 0
!endif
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

Var Staging    ; the new version being written
Var Previous   ; the version the last swap replaced
Var Removing   ; a version on its way out
Var BusyFile   ; set by CheckFileFree: the first installed file in use
Var BusyError

; A line of the details (and, in a test build, of QUORVA_INSTALLER_LOG).
!macro SAY text
  DetailPrint "${text}"
  !ifdef TEST_HOOKS
    Push "${text}"
    Call TestLog
  !endif
!macroend
!define Say "!insertmacro SAY"

!ifdef TEST_HOOKS
Function TestLog
  Exch $0
  Push $1
  Push $2
  ReadEnvStr $1 QUORVA_INSTALLER_LOG
  ${If} $1 != ""
    FileOpen $2 $1 a
    FileSeek $2 0 END
    FileWriteUTF16LE $2 "$0$\r$\n"
    FileClose $2
  ${EndIf}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Stops at a named step when the test asks for it: writes <step>.reached
; with this process's id and waits for <step>.go.
Function TestPause
  Exch $0
  Push $1
  Push $2
  Push $3
  ReadEnvStr $1 QUORVA_INSTALLER_PAUSE_AT
  ${If} $1 == $0
    ReadEnvStr $1 QUORVA_INSTALLER_PAUSE_DIR
    System::Call 'kernel32::GetCurrentProcessId() i .r3'
    FileOpen $2 "$1\$0.reached.part" w
    FileWrite $2 "$3"
    FileClose $2
    Rename "$1\$0.reached.part" "$1\$0.reached"
    ${DoUntil} ${FileExists} "$1\$0.go"
      Sleep 20
    ${Loop}
  ${EndIf}
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!endif

!macro PAUSE_POINT step
  !ifdef TEST_HOOKS
    Push "${step}"
    Call TestPause
  !endif
!macroend
!define PausePoint "!insertmacro PAUSE_POINT"

!macro SET_FOLDERS
  StrCpy $Staging "$INSTDIR.staging"
  StrCpy $Previous "$INSTDIR.previous"
  StrCpy $Removing "$INSTDIR.removing"
!macroend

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

; ${Locate} callback: opens one installed file for deletion while allowing
; every kind of sharing. That fails (error 32) when another program holds the
; file open without delete sharing, which is what makes Windows refuse to
; rename the folder; Wine renames the folder anyway, so this is the check
; the swap relies on.
Function CheckFileFree
  Push $0
  Push $1
  ; CreateFileW(path, DELETE, read|write|delete sharing, none, OPEN_EXISTING, 0, none)
  System::Call 'kernel32::CreateFileW(w "$R9", i 0x10000, i 7, p 0, i 3, i 0, p 0) p .r0 ?e'
  Pop $1
  ${If} $0 P= -1
    StrCpy $BusyFile $R9
    StrCpy $BusyError $1
    StrCpy $0 StopLocate
  ${Else}
    System::Call 'kernel32::CloseHandle(p r0)'
    StrCpy $0 ""
  ${EndIf}
  Pop $1
  Exch $0
FunctionEnd

; ${Locate} callback: writes one staged file through to the disk, so that a
; power cut after the swap cannot leave files that were only in the cache.
Function FlushStagedFile
  Push $0
  ; CreateFileW(path, GENERIC_WRITE, read sharing, none, OPEN_EXISTING, 0, none)
  System::Call 'kernel32::CreateFileW(w "$R9", i 0x40000000, i 1, p 0, i 3, i 0, p 0) p .r0'
  ${If} $0 P<> -1
    System::Call 'kernel32::FlushFileBuffers(p r0)'
    System::Call 'kernel32::CloseHandle(p r0)'
  ${EndIf}
  Pop $0
  Push ""
FunctionEnd

; Renames folder $0 to $1, first making sure that no file in $0 (nor in
; folder $5, unless $5 is "") is in use; retries for SWAP_STEPS half seconds.
; Leaves "" in $2 on success, else the reason.
Function MoveFolder
  StrCpy $R2 0
  ${Do}
    StrCpy $BusyFile ""
    ${Locate} "$0" "/L=F /G=1" CheckFileFree
    ${If} $BusyFile == ""
    ${AndIf} $5 != ""
      ${Locate} "$5" "/L=F /G=1" CheckFileFree
    ${EndIf}
    ${If} $BusyFile == ""
      System::Call 'kernel32::MoveFileW(w r0, w r1) i .r3 ?e'
      Pop $4
      ${If} $3 <> 0
        StrCpy $2 ""
        Return
      ${EndIf}
      StrCpy $2 "$0 could not be renamed (error $4)"
    ${Else}
      StrCpy $2 "$BusyFile is in use by another program (error $BusyError)"
    ${EndIf}
    IntOp $R2 $R2 + 1
    ${If} $R2 >= ${SWAP_STEPS}
      Return
    ${EndIf}
    ${If} $R2 == 1
      ${Say} "Waiting: $2"
    ${EndIf}
    Sleep 500
  ${Loop}
FunctionEnd

; MOVE_FOLDER_CHECKING <from> <to> <a folder whose files must be free as well>
!macro MOVE_FOLDER_CHECKING from to also
  StrCpy $0 "${from}"
  StrCpy $1 "${to}"
  StrCpy $5 "${also}"
  Call MoveFolder
!macroend
!define MoveFolderChecking "!insertmacro MOVE_FOLDER_CHECKING"
!macro MOVE_FOLDER from to
  !insertmacro MOVE_FOLDER_CHECKING "${from}" "${to}" ""
!macroend
!define MoveFolder "!insertmacro MOVE_FOLDER"

; Ends the run with an exit code other than 0. The details stay on screen
; (a test build closes instead, as no one is there to close them).
!macro FAIL code
  SetErrorLevel ${code}
  !ifdef TEST_HOOKS
    Quit
  !else
    Abort
  !endif
!macroend

; Nothing was changed: says why and ends with the given exit code.
!macro GIVE_UP code text
  ${Say} "${text}"
  RMDir /r $Staging
  !insertmacro FAIL ${code}
!macroend
!define GiveUp "!insertmacro GIVE_UP"

; The uninstall entry describes what is in $INSTDIR now.
Function WriteUninstallEntry
  Push $0
  Push $1
  Push $2
  Push $3
  GetDLLVersion "$INSTDIR\${APP_EXE}" $0 $1
  IntOp $2 $0 >> 16
  IntOp $0 $0 & 0xFFFF
  IntOp $3 $1 >> 16
  IntOp $1 $1 & 0xFFFF
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "$2.$0.$3.$1"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${APP_EXE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Puts $Previous back in place of $INSTDIR (which may be absent). $2 is ""
; when done.
Function RestorePrevious
  ${If} ${FileExists} "$INSTDIR\*.*"
    RMDir /r $Removing
    ${MoveFolder} $INSTDIR $Removing
    ${If} $2 != ""
      Return
    ${EndIf}
  ${EndIf}
  ${MoveFolder} $Previous $INSTDIR
  ${If} $2 == ""
    Call WriteUninstallEntry
    RMDir /r $Removing
  ${EndIf}
FunctionEnd

; Puts right what an installer run that was cut short left behind.
Function RecoverInterruptedRun
  ${If} ${FileExists} "$Previous\*.*"
    ${If} ${FileExists} "$INSTDIR\*.*"
      ${Say} "The last update was not seen starting: putting back the version before it."
    ${Else}
      ${Say} "The last update was cut short during its swap: putting back the version before it."
    ${EndIf}
    Call RestorePrevious
    ${If} $2 != ""
      ${GiveUp} 3 "Could not put back the previous version of ${APP_NAME}: $2."
    ${EndIf}
  ${EndIf}
  RMDir /r $Staging
  RMDir /r $Removing
FunctionEnd

; CHECK_STAGED <relative name> <size>: the staged file is there with that size.
Var CheckFailed
!macro CHECK_STAGED name size
  StrCpy $R3 -1
  ClearErrors
  FileOpen $R4 "$Staging\${name}" r
  ${IfNot} ${Errors}
    FileSeek $R4 0 END $R3
    FileClose $R4
  ${EndIf}
  ${If} $R3 != ${size}
    ${Say} "Not written completely: ${name} (${size} bytes expected, $R3 found)."
    StrCpy $CheckFailed 1
  ${EndIf}
!macroend

; Starts $INSTDIR\quorva_ai.exe and waits up to HEALTH_SECONDS for it to show
; a visible top-level window of the application's class. $0 is 1 when it did;
; otherwise the process (if any) has been ended.
Function StartAndWatch
  System::Alloc 104
  Pop $5
  System::Call '*$5(i 104)'
  System::Alloc 24
  Pop $6
  ; CreateProcessW(none, command line, none, none, no inheritance, 0, own
  ; environment, working folder, startup info, process information)
  System::Call 'kernel32::CreateProcessW(p 0, w `"$INSTDIR\${APP_EXE}"`, p 0, p 0, i 0, i 0, p 0, w "$INSTDIR", p r5, p r6) i .r0 ?e'
  Pop $1
  System::Call '*$6(p .r7, p .r8, i .r9)'
  System::Free $5
  System::Free $6
  ${If} $0 == 0
    ${Say} "${APP_NAME} ${VERSION} could not be started (error $1)."
    Return
  ${EndIf}
  System::Call 'kernel32::CloseHandle(p r8)'
  ${PausePoint} health
  StrCpy $0 0
  IntOp $R5 ${HEALTH_SECONDS} * 10
  ${For} $R6 1 $R5
    ; The process has ended: it will show nothing.
    System::Call 'kernel32::WaitForSingleObject(p r7, i 0) i .r1'
    ${If} $1 == 0
      System::Call 'kernel32::GetExitCodeProcess(p r7, *i .r2)'
      ${Say} "${APP_NAME} ${VERSION} ended (exit code $2) before showing its window."
      ${Break}
    ${EndIf}
    StrCpy $2 0
    ${Do}
      System::Call 'user32::FindWindowExW(p 0, p r2, w "${APP_WINDOW_CLASS}", p 0) p .r2'
      ${If} $2 P= 0
        ${Break}
      ${EndIf}
      System::Call 'user32::GetWindowThreadProcessId(p r2, *i .r3)'
      System::Call 'user32::IsWindowVisible(p r2) i .r4'
      ${If} $3 == $9
      ${AndIf} $4 <> 0
        StrCpy $0 1
        ${Break}
      ${EndIf}
    ${Loop}
    ${If} $0 == 1
      ${Break}
    ${EndIf}
    Sleep 100
  ${Next}
  ${If} $0 == 0
    ${If} $R6 > $R5
      ${Say} "${APP_NAME} ${VERSION} showed no window within ${HEALTH_SECONDS} s."
    ${EndIf}
    System::Call 'kernel32::TerminateProcess(p r7, i 1)'
    System::Call 'kernel32::WaitForSingleObject(p r7, i 10000)'
  ${EndIf}
  System::Call 'kernel32::CloseHandle(p r7)'
FunctionEnd

Section
  SetShellVarContext current
  !insertmacro SET_FOLDERS
  Call WaitForAppExit
  Call RecoverInterruptedRun

  ; Only a folder of ours is replaced as a whole.
  ${DirState} $INSTDIR $0
  ${If} $0 == 1
  ${AndIfNot} ${FileExists} "$INSTDIR\${APP_EXE}"
  ${AndIfNot} ${FileExists} "$INSTDIR\uninstall.exe"
    ${GiveUp} 7 "$INSTDIR is not empty and holds no ${APP_NAME}: choose another folder."
  ${EndIf}

  ; The new version, whole, beside the installed one.
  ${Say} "Writing ${APP_NAME} ${VERSION} to $Staging"
  CreateDirectory $Staging
  SetOutPath $Staging
  SetOverwrite on
  File /nonfatal "${BUNDLE_DIR}/${APP_EXE}"
  ${PausePoint} staging
  File /nonfatal /r /x "${APP_EXE}" "${BUNDLE_DIR}/*"
  WriteUninstaller "$Staging\uninstall.exe"
  ; Out of the staged folder, so that it can be renamed.
  SetOutPath $TEMP
  StrCpy $CheckFailed 0
  !include "${CHECK_LIST}"
  ${IfNot} ${FileExists} "$Staging\uninstall.exe"
    StrCpy $CheckFailed 1
  ${EndIf}
  ${If} $CheckFailed == 0
    ${Locate} $Staging "/L=F /G=1" FlushStagedFile
  ${EndIf}
  ${If} $CheckFailed == 1
    ${GiveUp} 4 "${APP_NAME} ${VERSION} could not be written completely; the installed version is unchanged."
  ${EndIf}

  ; The swap: two renames.
  StrCpy $R7 0  ; whether there is a previous version to go back to
  ${If} ${FileExists} "$INSTDIR\*.*"
    ; The staged files are checked as well (a scanner may still read them),
    ; so that the install folder is missing for as short a time as can be.
    ${MoveFolderChecking} $INSTDIR $Previous $Staging
    ${If} $2 != ""
      ${GiveUp} 3 "Could not replace ${APP_NAME}: $2. The installed version is unchanged."
    ${EndIf}
    StrCpy $R7 1
  ${EndIf}
  ${PausePoint} swap
  ${MoveFolder} $Staging $INSTDIR
  ${If} $2 != ""
    ${Say} "Could not move the new version into place: $2."
    ${If} $R7 == 1
      Call RestorePrevious
      ${If} $2 != ""
        ${Say} "The previous version could not be put back either: $2. The next run of an installer puts it back."
        !insertmacro FAIL 6
      ${EndIf}
    ${EndIf}
    ${GiveUp} 3 "Could not replace ${APP_NAME}; the installed version is unchanged."
  ${EndIf}
  Call WriteUninstallEntry
  ${Say} "${APP_NAME} ${VERSION} is in place."
  ${PausePoint} swapped

  ${IfNot} ${Silent}
    ; The application finds its data folder relative to its working folder.
    Call StartAndWatch
    ${If} $0 == 0
      ${If} $R7 == 0
        ${Say} "${APP_NAME} ${VERSION} did not start, and there is no earlier version to go back to."
        !insertmacro FAIL 6
      ${EndIf}
      Call RestorePrevious
      ${If} $2 != ""
        ${Say} "${APP_NAME} ${VERSION} did not start, and the previous version could not be put back: $2. The next run of an installer puts it back."
        !insertmacro FAIL 6
      ${EndIf}
      ${Say} "${APP_NAME} ${VERSION} did not start: the previous version is back in place."
      Exec '"$INSTDIR\${APP_EXE}"'
      !insertmacro FAIL 5
    ${EndIf}
  ${EndIf}

  ; The new version stays: the previous one goes, first out of the way by
  ; one rename, so that a cut-short removal leaves nothing that could be
  ; taken for a previous version.
  ${If} $R7 == 1
    RMDir /r $Removing
    System::Call 'kernel32::MoveFileW(w "$Previous", w "$Removing") i .r0'
    RMDir /r $Removing
  ${EndIf}
  ${Say} "${APP_NAME} ${VERSION} is installed."
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  !insertmacro SET_FOLDERS
  Call un.WaitForAppExit
  ; The installed folder and the installer's own folders beside it, nothing else.
  RMDir /r $Staging
  RMDir /r $Previous
  RMDir /r $Removing
  RMDir /r /REBOOTOK $INSTDIR
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
