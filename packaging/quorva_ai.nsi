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
; It installs into the user's own programs folder without elevation. One
; installer or uninstaller runs at a time: each holds "<folder>.lock" beside
; the install folder, opened without sharing and deleted when closed (by the
; system, if the run is killed); a second run waits for it. The installer and
; the uninstaller work from the temporary folder, never from inside the tree
; they rename, and start the application with the install folder as its
; working folder.
;
; An update never writes into the installed folder: the new version is
; written whole into "<folder>.staging" beside it (after a check of the free
; space) and checked file by file, then two renames swap it in ("<folder>"
; becomes "<folder>.previous", the staged folder becomes "<folder>"), after
; the staged files were written through to the disk. Before the first rename
; every file and folder of both trees is opened without any sharing: a
; program holding one open (whatever it shares), or using one as its working
; folder, is waited for, named where the system can say who it is, and
; nothing changes until it lets go. The second rename is a bare move with a
; short retry; if it fails, the first is undone at once.
;
; A normal run then starts the new version and waits for its window. If the
; process ends first, or no window shows within HEALTH_SECONDS, the process
; is ended, the previous version swapped back and started. Once the window
; shows, that is recorded and the previous version is removed. A silent run
; (/S) swaps and removes the previous version without starting anything.
; Every run records its result under RESULT_KEY; a normal run that did not
; install ends with one message saying what happened.
;
; Killed at any moment, it leaves "<folder>" holding one whole version, or
; (killed between the two renames of a swap) no folder and the version to
; keep beside it; the next run first puts such leftovers right: a
; "<folder>.previous" without "<folder>" is renamed back; one beside
; "<folder>" is put back unless the version in "<folder>" was recorded as
; seen starting after its swap, in which case it is removed; staging and
; removal leftovers are deleted.
;
; Exit codes (also in the README; NSIS itself ends with 1 when cancelled and
; 2 when aborted, so ours start at 10):
;   0  installed; a normal run saw the new version's window
;   10 the running application did not exit; nothing was changed
;   11 a file or folder stayed in use; nothing was changed
;   12 not enough free space, or the new version could not be written completely;
;      nothing was changed
;   13 the new version did not start; the previous version was put back and started
;   14 the new version did not start (or could not be moved into place) and no
;      earlier version could be put back (none, or left as <folder>.previous)
;   15 the target folder holds something other than Quorva AI; nothing was changed
;   16 another installer or uninstaller of Quorva AI kept running; nothing was changed
;
; Test builds only (-DTEST_HOOKS, scripts/package --test-hooks): with
; QUORVA_INSTALLER_PAUSE_AT=<step> and QUORVA_INSTALLER_PAUSE_DIR=<folder> it
; writes "<step>.reached" (holding its process id) into that folder at that
; step and waits until "<step>.go" appears there; QUORVA_INSTALLER_LOG=<file>
; receives every line of the details. Steps: staging (the new quorva_ai.exe
; written, the other files not yet), swap (between the swap's renames),
; swapped (after the swap, before the start), health (the new version
; started, before its window is looked for), started (its window seen, the
; previous version not yet removed), restore (between the renames that put a
; previous version back). Release builds contain none of this.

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
; The application's own key; the installer's records live in RESULT_KEY.
!define APP_KEY "Software\${APP_NAME}"
!define RESULT_KEY "${APP_KEY}\Installer"
!define SHORTCUT "$SMPROGRAMS\${APP_NAME}.lnk"
; How long to wait for the running application to exit, in half seconds.
!ifndef WAIT_STEPS
  !define WAIT_STEPS 60
!endif
; How long to wait for another installer run to end, in half seconds.
!ifndef LOCK_STEPS
  !define LOCK_STEPS 600
!endif
; How long to wait for programs holding files or folders of the trees about to
; be renamed, in half seconds (an antivirus check may take up to a minute).
!ifndef HOLDER_STEPS
  !define HOLDER_STEPS 120
!endif
; How long the new version has to show its window.
!ifndef HEALTH_SECONDS
  !define HEALTH_SECONDS 120
!endif

; The size of the new version, from the list of its files.
!define BUNDLE_BYTES 0
!macro CHECK_STAGED name size
  !define /redef /math BUNDLE_BYTES ${BUNDLE_BYTES} + ${size}
!macroend
!include "${CHECK_LIST}"
!macroundef CHECK_STAGED
; Staging needs room for it, the uninstaller and some slack.
!define /math NEEDED_MB ${BUNDLE_BYTES} / 1048576
!define /redef /math NEEDED_MB ${NEEDED_MB} + 8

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
; The host starts only a file whose version block names it our setup.
VIAddVersionKey /LANG=1033 "OriginalFilename" "QuorvaAI-Setup.exe"

Page instfiles
UninstPage instfiles

Var Staging    ; the new version being written
Var Previous   ; the version the last swap replaced
Var Removing   ; a version on its way out
Var Lock       ; the handle of <folder>.lock, held for the whole run
Var BusyFile   ; set by FindHolder: the first file or folder in use
Var BusyError
Var Holder     ; set by NameHolder: who holds BusyFile, as far as is known
Var InstalledVersion  ; the version in the install folder before this run
Var CheckFailed
Var HadPrevious    ; whether there is a previous version to go back to
Var MakeShortcut   ; whether this run makes the Start-menu entry

; CALL name: calls the installer's or the uninstaller's copy of a function
; both have.
!macro CALL_OWN name
  !ifdef __UNINSTALL__
    Call un.${name}
  !else
    Call ${name}
  !endif
!macroend
!define CallOwn "!insertmacro CALL_OWN"

; A line of the details (and, in a test build, of QUORVA_INSTALLER_LOG).
!macro SAY text
  DetailPrint "${text}"
  !ifdef TEST_HOOKS
    Push "${text}"
    ${CallOwn} TestLog
  !endif
!macroend
!define Say "!insertmacro SAY"

!macro PAUSE_POINT step
  !ifdef TEST_HOOKS
    Push "${step}"
    ${CallOwn} TestPause
  !endif
!macroend
!define PausePoint "!insertmacro PAUSE_POINT"

!macro SET_FOLDERS
  StrCpy $Staging "$INSTDIR.staging"
  StrCpy $Previous "$INSTDIR.previous"
  StrCpy $Removing "$INSTDIR.removing"
!macroend

; END_RUN code text: ends the run with that exit code and reason.
!macro END_RUN code text
  Push "${text}"
  Push ${code}
  ${CallOwn} EndRun
!macroend
!define EndRun "!insertmacro END_RUN"

; The functions both the installer and the uninstaller use.
!macro SHARED_FUNCTIONS un

!ifdef TEST_HOOKS
Function ${un}TestLog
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
!if "${un}" == ""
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
!endif

; Writes the result of this run (exit code on the stack, then the reason)
; under RESULT_KEY, where support finds it: outside the folders a swap
; renames.
Function ${un}RecordResult
  Exch $0  ; exit code
  Exch
  Exch $1  ; reason
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  Push $7
  Push $8
  ${GetTime} "" "LS" $2 $3 $4 $5 $6 $7 $8
  WriteRegStr HKCU "${RESULT_KEY}" "Version" "${VERSION}"
  !ifdef __UNINSTALL__
    WriteRegStr HKCU "${RESULT_KEY}" "Run" "uninstall"
  !else
    WriteRegStr HKCU "${RESULT_KEY}" "Run" "install"
  !endif
  WriteRegDWORD HKCU "${RESULT_KEY}" "ExitCode" $0
  WriteRegStr HKCU "${RESULT_KEY}" "Time" "$4-$3-$2T$6:$7:$8Z"
  WriteRegStr HKCU "${RESULT_KEY}" "Reason" "$1"
  Pop $8
  Pop $7
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Ends a run that did not do its job: says why in the details, records it,
; shows it to the person in a normal run (one message; no page of details is
; left behind) and exits with the code on the stack (the reason below it).
Function ${un}EndRun
  Pop $R8
  Pop $R9
  ${Say} "$R9"
  Push "$R9"
  Push $R8
  Call ${un}RecordResult
  MessageBox MB_OK|MB_ICONEXCLAMATION "$R9" /SD IDOK
  SetErrorLevel $R8
  Quit
FunctionEnd

; Takes <folder>.lock for the rest of the run: a file opened without sharing
; and deleted when closed, which the system closes when the process ends,
; however it ends. While another run holds it, waits; after LOCK_STEPS a
; normal run asks whether to wait again, a silent one gives up (exit 16).
Function ${un}TakeLock
  ${GetParent} $INSTDIR $0
  CreateDirectory $0
  StrCpy $R1 0
  ${Do}
    ; CreateFileW(path, GENERIC_WRITE | DELETE, no sharing, none, OPEN_ALWAYS,
    ;             FILE_FLAG_DELETE_ON_CLOSE | FILE_ATTRIBUTE_HIDDEN, none)
    System::Call 'kernel32::CreateFileW(w "$INSTDIR.lock", i 0x40010000, i 0, p 0, i 4, i 0x04000002, p 0) p .r0 ?e'
    Pop $1
    ${If} $0 P<> -1
      StrCpy $Lock $0
      Return
    ${EndIf}
    ${If} $R1 == 0
      ${Say} "Waiting for another installer of ${APP_NAME} to finish (error $1)..."
    ${EndIf}
    IntOp $R1 $R1 + 1
    ${If} $R1 >= ${LOCK_STEPS}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
        "Another installer or uninstaller of ${APP_NAME} is running. Let it finish, then choose Retry." \
        /SD IDCANCEL IDRETRY again
      ${EndRun} 16 "Another installer or uninstaller of ${APP_NAME} is still running; nothing was changed."
    again:
      StrCpy $R1 0
    ${EndIf}
    Sleep 500
  ${Loop}
FunctionEnd

; Waits until $INSTDIR\quorva_ai.exe is not in use: while a process runs it,
; the file cannot be opened for writing without sharing. Nothing is ended;
; after WAIT_STEPS the user may retry, and a silent run gives up (exit 10).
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
      ${Say} "Waiting for ${APP_NAME} to exit..."
    IntOp $R1 $R1 + 1
    IntCmp $R1 ${WAIT_STEPS} timeout 0 timeout
    Sleep 500
    Goto check
  timeout:
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "${APP_NAME} is still running. Close it, then choose Retry." /SD IDCANCEL IDRETRY again
    ${EndRun} 10 "${APP_NAME} is still running; nothing was changed."
  again:
    StrCpy $R1 0
    Goto check
  done:
FunctionEnd

; ${Locate} callback: opens one file or folder for deletion without any
; sharing. That fails (error 32) while any other program has it open, however
; it shares, or uses the folder as its working folder: each of these makes
; Windows refuse to rename a folder above it. (Wine renames such a folder
; anyway, so this check is what the swap relies on there.)
Function ${un}CheckFree
  Push $0
  Push $1
  ; CreateFileW(path, DELETE, no sharing, none, OPEN_EXISTING,
  ;             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, none)
  System::Call 'kernel32::CreateFileW(w "$R9", i 0x10000, i 0, p 0, i 3, i 0x02200000, p 0) p .r0 ?e'
  Pop $1
  ${If} $0 P= -1
  ${AndIf} $1 <> 2  ; gone meanwhile: nothing holds it
  ${AndIf} $1 <> 3
    StrCpy $BusyFile $R9
    StrCpy $BusyError $1
    StrCpy $0 StopLocate
  ${Else}
    ${If} $0 P<> -1
      System::Call 'kernel32::CloseHandle(p r0)'
    ${EndIf}
    StrCpy $0 ""
  ${EndIf}
  Pop $1
  Exch $0
FunctionEnd

; Looks for the first file or folder in use in the tree $0 (and the tree $5,
; unless $5 is ""): leaves it in $BusyFile ("" when all are free).
Function ${un}FindHolder
  StrCpy $BusyFile ""
  StrCpy $R9 $0
  Call ${un}CheckFree
  Pop $R9
  ${If} $BusyFile == ""
    ${Locate} "$0" "/L=FD /G=1" ${un}CheckFree
  ${EndIf}
  ${If} $BusyFile == ""
  ${AndIf} $5 != ""
  ${AndIf} ${FileExists} "$5\*.*"
    StrCpy $R9 $5
    Call ${un}CheckFree
    Pop $R9
    ${If} $BusyFile == ""
      ${Locate} "$5" "/L=FD /G=1" ${un}CheckFree
    ${EndIf}
  ${EndIf}
FunctionEnd

; Asks the Restart Manager which programs hold $BusyFile; leaves their names
; and process ids in $Holder, or "another program" when it cannot tell (a
; working folder, or a system without one).
Function ${un}NameHolder
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  Push $7
  StrCpy $Holder ""
  ; RmStartSession(session, 0, key buffer of CCH_RM_SESSION_KEY + 1)
  System::Call 'rstrtmgr::RmStartSession(*i .r0, i 0, w .r1) i .r2'
  ${If} $2 == 0
    System::Call '*(w "$BusyFile") p .r3'  ; an array of one name
    System::Call 'rstrtmgr::RmRegisterResources(i r0, i 1, p r3, i 0, p 0, i 0, p 0) i .r2'
    ${If} $2 == 0
      ; Up to 8 RM_PROCESS_INFO of 668 bytes each.
      System::Alloc 5344
      Pop $4
      System::Call 'rstrtmgr::RmGetList(i r0, *i .r5, *i 8 r6, p r4, *i .r7) i .r2'
      ${If} $2 == 0
        ${If} $6 > 8
          StrCpy $6 8
        ${EndIf}
        ${For} $5 0 $6
          ${If} $5 < $6
            ; RM_UNIQUE_PROCESS (process id, start time), then strAppName[256]
            IntOp $2 $5 * 668
            IntOp $2 $4 + $2
            System::Call '*$2(i .r1, i, i, &w256 .r7)'
            ${If} $1 <> 0
            ${AndIf} $7 != ""
              ${If} $Holder != ""
                StrCpy $Holder "$Holder, "
              ${EndIf}
              StrCpy $Holder "$Holder$7 (process $1)"
            ${EndIf}
          ${EndIf}
        ${Next}
      ${EndIf}
      System::Free $4
    ${EndIf}
    System::Free $3
    System::Call 'rstrtmgr::RmEndSession(i r0)'
  ${EndIf}
  ${If} $Holder == ""
    StrCpy $Holder "another program"
  ${EndIf}
  Pop $7
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Renames folder $0 to $1 once nothing in it (nor in the tree $5, unless $5
; is "") is in use. Waits for holders for HOLDER_STEPS half seconds; then a
; normal run names the holder and asks whether to wait again. Leaves "" in $2
; on success, else the reason.
Function ${un}MoveAwayWhenFree
  StrCpy $R2 0
  ${Do}
    Call ${un}FindHolder
    ${If} $BusyFile == ""
      System::Call 'kernel32::MoveFileW(w r0, w r1) i .r3 ?e'
      Pop $4
      ${If} $3 <> 0
        StrCpy $2 ""
        Return
      ${EndIf}
      StrCpy $BusyFile $0
      StrCpy $BusyError $4
    ${EndIf}
    ${If} $R2 == 0
      Call ${un}NameHolder
      ${Say} "Waiting: $BusyFile is in use by $Holder (error $BusyError)."
    ${EndIf}
    IntOp $R2 $R2 + 1
    ${If} $R2 >= ${HOLDER_STEPS}
      Call ${un}NameHolder
      StrCpy $2 "$BusyFile is in use by $Holder (error $BusyError)"
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
        "$2.$\r$\n$\r$\nClose it, then choose Retry." /SD IDCANCEL IDRETRY again
      Return
    again:
      StrCpy $R2 0
    ${EndIf}
    Sleep 500
  ${Loop}
FunctionEnd

!macroend
!insertmacro SHARED_FUNCTIONS ""
!insertmacro SHARED_FUNCTIONS "un."

; Both work from the temporary folder before anything else: a working folder
; inside the install tree would keep it from being renamed.
Function .onInit
  SetOutPath $TEMP
FunctionEnd
Function un.onInit
  SetOutPath $TEMP
FunctionEnd

; The version of the quorva_ai.exe in the install folder, "" when there is none.
Function ReadInstalledVersion
  Push $0
  Push $1
  Push $2
  Push $3
  ClearErrors
  GetDLLVersion "$INSTDIR\${APP_EXE}" $0 $1
  ${If} ${Errors}
    StrCpy $InstalledVersion ""
  ${Else}
    IntOp $2 $0 >> 16
    IntOp $0 $0 & 0xFFFF
    IntOp $3 $1 >> 16
    IntOp $1 $1 & 0xFFFF
    StrCpy $InstalledVersion "$2.$0.$3.$1"
  ${EndIf}
  Pop $3
  Pop $2
  Pop $1
  Pop $0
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

; MoveFileW($0, $1), retried for a moment (a scanner may glance at a folder
; just renamed). $3 is nonzero on success, $4 the last error.
Function BareMove
  ${For} $R3 1 10
    System::Call 'kernel32::MoveFileW(w r0, w r1) i .r3 ?e'
    Pop $4
    ${If} $3 <> 0
      Return
    ${EndIf}
    Sleep 100
  ${Next}
FunctionEnd

; Swaps folder $5 in for the install folder, which becomes $1: both trees are
; checked first, then two renames, the second a bare move; if that fails,
; the first is undone at once. $6 names the pause point between them. Leaves
; "" in $2 on success, else the reason; $3 is 0 when the install folder could
; not be put back either (then $1 holds what it held).
Function SwapIn
  StrCpy $0 $INSTDIR
  Call MoveAwayWhenFree
  ${If} $2 != ""
    StrCpy $3 1
    Return
  ${EndIf}
  ${PausePoint} $6
  StrCpy $R4 $1
  StrCpy $0 $5
  StrCpy $1 $INSTDIR
  Call BareMove
  ${If} $3 <> 0
    StrCpy $2 ""
    Return
  ${EndIf}
  StrCpy $2 "$5 could not be renamed (error $4)"
  StrCpy $0 $R4
  Call BareMove
  StrCpy $1 $R4
FunctionEnd

; The uninstall entry describes what is in $INSTDIR now.
Function WriteUninstallEntry
  Push $0
  Push $1
  Push $2
  Call ReadInstalledVersion
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "$InstalledVersion"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${APP_EXE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Puts $Previous back in place of $INSTDIR (which may be absent). $2 is ""
; when done.
Function RestorePrevious
  ; Whatever is there now was never seen starting.
  DeleteRegValue HKCU "${RESULT_KEY}" "SeenStarting"
  ${If} ${FileExists} "$INSTDIR\*.*"
    RMDir /r $Removing
    StrCpy $1 $Removing
    StrCpy $5 $Previous
    StrCpy $6 restore
    Call SwapIn
  ${Else}
    StrCpy $0 $Previous
    StrCpy $1 $INSTDIR
    StrCpy $5 ""
    Call MoveAwayWhenFree
  ${EndIf}
  ${If} $2 == ""
    Call WriteUninstallEntry
    RMDir /r $Removing
  ${EndIf}
FunctionEnd

; Puts right what an installer run that was cut short left behind.
Function RecoverInterruptedRun
  ${If} ${FileExists} "$Previous\*.*"
    Call ReadInstalledVersion
    ReadRegStr $0 HKCU "${RESULT_KEY}" "SeenStarting"
    ${If} ${FileExists} "$INSTDIR\*.*"
    ${AndIf} $InstalledVersion != ""
    ${AndIf} $InstalledVersion == $0
      ${Say} "The last update was seen starting: removing the version before it."
      RMDir /r $Removing
      System::Call 'kernel32::MoveFileW(w "$Previous", w "$Removing") i .r0'
    ${Else}
      ${If} ${FileExists} "$INSTDIR\*.*"
        ${Say} "The last update was not seen starting: putting back the version before it."
      ${Else}
        ${Say} "The last update was cut short during its swap: putting back the version before it."
      ${EndIf}
      Call RestorePrevious
      ${If} $2 != ""
        ${EndRun} 11 "Could not put back the previous version of ${APP_NAME}: $2."
      ${EndIf}
    ${EndIf}
  ${EndIf}
  RMDir /r $Staging
  RMDir /r $Removing
FunctionEnd

; Nothing was changed: removes what was staged and ends the run.
!macro GIVE_UP code text
  RMDir /r $Staging
  ${EndRun} ${code} "${text}"
!macroend
!define GiveUp "!insertmacro GIVE_UP"

; Fails unless the folder the new version is staged in has room for it.
Function CheckFreeSpace
  ${GetParent} $INSTDIR $0
  ; GetDiskFreeSpaceExW(folder, available to this user, total, total free)
  System::Call 'kernel32::GetDiskFreeSpaceExW(w r0, *l .r1, *l .r2, *l .r3) i .r4'
  ${If} $4 <> 0
    System::Int64Op $1 / 1048576
    Pop $1
    ${If} $1 < ${NEEDED_MB}
      ${GiveUp} 12 "There is not enough free space for ${APP_NAME} ${VERSION} in $0: ${NEEDED_MB} MB needed, $1 MB free. The installed version is unchanged."
    ${EndIf}
  ${EndIf}
FunctionEnd

; CHECK_STAGED <relative name> <size>: the staged file is there with that size.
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

; Starts $INSTDIR\quorva_ai.exe, with the install folder as its working
; folder (the application finds its data relative to it). $0 is nonzero on
; success, with the process handle in $7 and its id in $9.
Function StartApp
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
    ${Say} "${APP_NAME} could not be started (error $1)."
  ${Else}
    System::Call 'kernel32::CloseHandle(p r8)'
  ${EndIf}
FunctionEnd

; Starts the new version and waits up to HEALTH_SECONDS for it to show a
; visible top-level window of the application's class. $0 is 1 when it did;
; otherwise the process (if any) has been ended.
Function StartAndWatch
  Call StartApp
  ${If} $0 == 0
    Return
  ${EndIf}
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

; The Start-menu entry, starting the application in its install folder (whose
; path stays the same across updates).
Function CreateStartMenuShortcut
  CreateDirectory $SMPROGRAMS
  SetOutPath $INSTDIR  ; the shortcut's working folder
  CreateShortCut "${SHORTCUT}" "$INSTDIR\${APP_EXE}" "" "$INSTDIR\${APP_EXE}" 0
  SetOutPath $TEMP
FunctionEnd

Section
  SetShellVarContext current
  !insertmacro SET_FOLDERS
  Call TakeLock
  Call WaitForAppExit
  Call RecoverInterruptedRun

  ; Only a folder of ours is replaced as a whole.
  ${DirState} $INSTDIR $0
  ${If} $0 == 1
  ${AndIfNot} ${FileExists} "$INSTDIR\${APP_EXE}"
  ${AndIfNot} ${FileExists} "$INSTDIR\uninstall.exe"
    ${GiveUp} 15 "$INSTDIR is not empty and holds no ${APP_NAME}: choose another folder."
  ${EndIf}
  ; A first install and a repair make the Start-menu entry; an update leaves
  ; it as the user left it.
  Call ReadInstalledVersion
  StrCpy $MakeShortcut 0
  ${If} $InstalledVersion == ""
  ${OrIf} $InstalledVersion == "${VERSION}"
    StrCpy $MakeShortcut 1
  ${EndIf}
  Call CheckFreeSpace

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
    ${GiveUp} 12 "${APP_NAME} ${VERSION} could not be written completely; the installed version is unchanged."
  ${EndIf}

  ; The swap. Until the new version is seen starting, a cut-short run is
  ; undone by the next one.
  DeleteRegValue HKCU "${RESULT_KEY}" "SeenStarting"
  StrCpy $HadPrevious 0
  ${If} ${FileExists} "$INSTDIR\*.*"
    StrCpy $1 $Previous
    StrCpy $5 $Staging
    StrCpy $6 swap
    Call SwapIn
    ${If} $2 != ""
      ${If} $3 == 0
        ${EndRun} 14 "Could not move ${APP_NAME} ${VERSION} into place: $2, and the previous version could not be put back; it is in $Previous, which the next run of an installer puts back."
      ${EndIf}
      ${GiveUp} 11 "Could not replace ${APP_NAME}: $2. The installed version is unchanged."
    ${EndIf}
    StrCpy $HadPrevious 1
  ${Else}
    StrCpy $0 $Staging
    StrCpy $1 $INSTDIR
    StrCpy $5 ""
    Call MoveAwayWhenFree
    ${If} $2 != ""
      ${GiveUp} 11 "Could not move ${APP_NAME} ${VERSION} into place: $2. Nothing was installed."
    ${EndIf}
  ${EndIf}
  Call WriteUninstallEntry
  ${Say} "${APP_NAME} ${VERSION} is in place."
  ${PausePoint} swapped

  ${IfNot} ${Silent}
    Call StartAndWatch
    ${If} $0 == 0
      ${If} $HadPrevious == 0
        ${EndRun} 14 "${APP_NAME} ${VERSION} did not start, and there is no earlier version to go back to."
      ${EndIf}
      Call RestorePrevious
      ${If} $2 != ""
        ${EndRun} 14 "${APP_NAME} ${VERSION} did not start, and the previous version could not be put back: $2. The next run of an installer puts it back."
      ${EndIf}
      Call StartApp
      ${If} $0 <> 0
        System::Call 'kernel32::CloseHandle(p r7)'
      ${EndIf}
      ${EndRun} 13 "${APP_NAME} ${VERSION} did not start. The previous version ($InstalledVersion) is back in place and was started."
    ${EndIf}
    WriteRegStr HKCU "${RESULT_KEY}" "SeenStarting" "${VERSION}"
    ${PausePoint} started
  ${EndIf}

  ${If} $MakeShortcut == 1
    Call CreateStartMenuShortcut
  ${EndIf}
  ; The new version stays: the previous one goes, first out of the way by
  ; one rename, so that a cut-short removal leaves nothing that could be
  ; taken for a previous version.
  ${If} $HadPrevious == 1
    RMDir /r $Removing
    System::Call 'kernel32::MoveFileW(w "$Previous", w "$Removing") i .r0'
    RMDir /r $Removing
  ${EndIf}
  ${Say} "${APP_NAME} ${VERSION} is installed."
  Push "${APP_NAME} ${VERSION} is installed."
  Push 0
  Call RecordResult
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  !insertmacro SET_FOLDERS
  Call un.TakeLock
  Call un.WaitForAppExit
  ; The install folder goes out of the way first, whole: while anything in
  ; it is in use, nothing is removed.
  ${If} ${FileExists} "$INSTDIR\*.*"
    RMDir /r $Removing
    StrCpy $0 $INSTDIR
    StrCpy $1 $Removing
    StrCpy $5 ""
    Call un.MoveAwayWhenFree
    ${If} $2 != ""
      ${EndRun} 11 "${APP_NAME} could not be removed: $2. Nothing was removed."
    ${EndIf}
  ${EndIf}
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  Delete "${SHORTCUT}"
  ; The installed folder and the installer's own folders beside it, nothing else.
  RMDir /r $Removing
  RMDir /r $Staging
  RMDir /r $Previous
  DeleteRegKey HKCU "${RESULT_KEY}"
  DeleteRegKey /ifempty HKCU "${APP_KEY}"
SectionEnd
