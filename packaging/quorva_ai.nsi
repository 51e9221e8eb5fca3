; The per-user installer of Quorva AI: a self-extracting wrapper around the
; installer engine. Made by scripts/package:
;
;   makensis -DVERSION=1.0.0.3 -DPAYLOAD_DIR=<payload> -DOUTFILE=<installer>
;            [-DPUBLISHER=<organisation>] [-DSIGN_COMMAND=<program>]
;            packaging/quorva_ai.nsi
;
; VERSION is MAJOR.MINOR.PATCH.BUILD, the product version of the payload's
; quorva_ai.exe. PAYLOAD_DIR holds the bundle, uninstall.exe (the engine) and
; install_manifest.txt. With SIGN_COMMAND (packaging/sign-and-verify) the
; installer is signed once it is written.
;
; It unpacks the payload into $PLUGINSDIR\bundle, runs
; uninstall.exe install --payload=<that folder> --folder=<install folder>
; --publisher=<organisation> [--silent] and ends with the engine's exit code.
; Every decision and every change to the installation is the engine's. /D=
; names another install folder; by default an update goes where the last
; install went. A payload file that cannot be created, or an engine that
; cannot be started, ends the run with 12 and one message; nothing was
; changed. (A file that cannot be written to the end, in a full temporary
; folder, still ends with NSIS's own message and 2: no setting avoids it.)
;
; A test package (-DTEST_HOOKS) passes ENGINE_TEST_ARGUMENTS on to the engine.

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user

!include LogicLib.nsh

!ifndef VERSION | PAYLOAD_DIR | OUTFILE
  !error "VERSION, PAYLOAD_DIR and OUTFILE must be defined (scripts/package)"
!endif

!define APP_NAME "Quorva AI"
!ifndef PUBLISHER
  !define PUBLISHER "${APP_NAME}"
!endif
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QuorvaAI"
!ifndef ENGINE_TEST_ARGUMENTS | TEST_HOOKS
  !define /redef ENGINE_TEST_ARGUMENTS ""
!endif
; Exit code when the payload cannot be unpacked or the engine cannot be started.
!define EXIT_NOT_WRITTEN 12

Name "${APP_NAME}"
OutFile "${OUTFILE}"
Icon "${__FILEDIR__}/../app/resources/quorva_ai.ico"
BrandingText " "
!ifdef SIGN_COMMAND
  !finalize '"${SIGN_COMMAND}" "%1"' = 0
!endif
InstallDir "$LOCALAPPDATA\Programs\${APP_NAME}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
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

Section
  InitPluginsDir
  SetOutPath "$PLUGINSDIR\bundle"
  ; "try": a file that cannot be created is skipped with the error flag set,
  ; instead of NSIS's Abort/Retry/Ignore box.
  SetOverwrite try
  ClearErrors
  File /r "${PAYLOAD_DIR}/*"
  ; The engine's working folder is never inside a tree it copies or renames.
  SetOutPath $TEMP
  ${If} ${Errors}
    MessageBox MB_OK|MB_ICONEXCLAMATION \
      "${APP_NAME} ${VERSION} could not be unpacked into $PLUGINSDIR. Nothing was changed." /SD IDOK
    SetErrorLevel ${EXIT_NOT_WRITTEN}
    Quit
  ${EndIf}
  StrCpy $0 ""
  ${If} ${Silent}
    StrCpy $0 " --silent"
  ${EndIf}
  ClearErrors
  ExecWait '"$PLUGINSDIR\bundle\uninstall.exe" install "--payload=$PLUGINSDIR\bundle" "--folder=$INSTDIR" "--publisher=${PUBLISHER}"$0 ${ENGINE_TEST_ARGUMENTS}' $1
  ${If} ${Errors}
    MessageBox MB_OK|MB_ICONEXCLAMATION \
      "The installer of ${APP_NAME} ${VERSION} could not be started. Nothing was changed." /SD IDOK
    SetErrorLevel ${EXIT_NOT_WRITTEN}
    Quit
  ${EndIf}
  SetErrorLevel $1
SectionEnd
