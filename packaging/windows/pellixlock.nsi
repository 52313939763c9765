; SPDX-License-Identifier: GPL-3.0-or-later
; The PellixLock installer, made with NSIS 3 (scripts/package-windows runs makensis on it).
;
; One installer for every Windows from XP: on a 64-bit x86 Windows it installs the x86-64 build
; under the 64-bit Program Files and registers it in the 64-bit view of the registry; on any
; other Windows (32-bit, or ARM, whose x86 emulation every version has) the i686 build under
; Program Files. `/S` installs silently, `/D=FOLDER` (last on the line) chooses the folder; the
; uninstaller takes `/S` too.
;
; The uninstaller deletes the files it installed by name, and the folder only when nothing else is
; left in it: whatever the user put there, and the Pellix drive, stay as they are.
;
; Defines, all required (makensis -DNAME=VALUE):
;   VERSION    the project's version, three numbers (1.0.0)
;   BIN64      the folder of the x86-64 pellixlock.exe and lkf.exe
;   BIN32      the folder of the i686 ones
;   OUTFILE    the installer to write
!ifndef VERSION | BIN64 | BIN32 | OUTFILE
  !error "makensis -DVERSION=x.y.z -DBIN64=folder -DBIN32=folder -DOUTFILE=file pellixlock.nsi"
!endif

Unicode true
ManifestSupportedOS all
ManifestDPIAware true
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!define PRODUCT "PellixLock"
!define PUBLISHER "Vornate"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\PellixLock"
!define UNINSTALLER "uninstall.exe"

!include LogicLib.nsh
!include Sections.nsh
!include x64.nsh
!include MUI2.nsh

Name "${PRODUCT}"
OutFile "${OUTFILE}"
; No InstallDir: .onInit chooses the Program Files of the build it installs, unless /D= said.
ShowInstDetails show
ShowUninstDetails show
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (C) ${PUBLISHER}"
VIAddVersionKey /LANG=1033 "OriginalFilename" "pellixlock-${VERSION}-windows-setup.exe"

; makensis works in the folder of this script.
!define MUI_ICON "../pellixlock.ico"
!define MUI_UNICON "../pellixlock.ico"
!define MUI_ABORTWARNING

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Which build this Windows gets, and the registry view that goes with it.
!macro PELLIX_CHOOSE_VIEW
  ${If} ${IsNativeAMD64}
    SetRegView 64
  ${Else}
    SetRegView 32
  ${EndIf}
!macroend

; One build of the two goes down (.onInit picks it).
Section "-x86-64" SecX64
  SetOutPath "$INSTDIR"
  File "/oname=pellixlock.exe" "${BIN64}/pellixlock.exe"
  File "/oname=lkf.exe" "${BIN64}/lkf.exe"
SectionEnd

Section "-i686" SecX86
  SetOutPath "$INSTDIR"
  File "/oname=pellixlock.exe" "${BIN32}/pellixlock.exe"
  File "/oname=lkf.exe" "${BIN32}/lkf.exe"
SectionEnd

Section "-register"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\pellixlock.exe" "" \
                 "$INSTDIR\pellixlock.exe" 0 SW_SHOWNORMAL "" \
                 "Keep the files on a Pellix drive encrypted"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\pellixlock.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ; In KiB, as the list of programs reads it: the build that went down.
  ${If} ${SectionIsSelected} ${SecX64}
    SectionGetSize ${SecX64} $0
  ${Else}
    SectionGetSize ${SecX86} $0
  ${EndIf}
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Function .onInit
  !insertmacro PELLIX_CHOOSE_VIEW
  SetShellVarContext all
  ${If} ${IsNativeAMD64}
    !insertmacro UnselectSection ${SecX86}
  ${Else}
    !insertmacro UnselectSection ${SecX64}
  ${EndIf}
  ${If} $INSTDIR == ""
    ; Installed before: the same folder again.
    ReadRegStr $INSTDIR HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${EndIf}
  ${If} $INSTDIR == ""
    ${If} ${IsNativeAMD64}
      StrCpy $INSTDIR "$PROGRAMFILES64\${PRODUCT}"
    ${Else}
      StrCpy $INSTDIR "$PROGRAMFILES\${PRODUCT}"
    ${EndIf}
  ${EndIf}
FunctionEnd

Function un.onInit
  !insertmacro PELLIX_CHOOSE_VIEW
  SetShellVarContext all
FunctionEnd

; A program still running keeps its file; the user is asked to close it rather than left with
; half an installation. Silent, the uninstaller gives up with nothing more removed.
!macro PELLIX_REMOVE file
  ${Do}
    ClearErrors
    ${If} ${FileExists} "${file}"
      Delete "${file}"
    ${EndIf}
    ${IfNot} ${Errors}
      ${Break}
    ${EndIf}
    ${If} ${Cmd} `MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${file} cannot be removed. Close PellixLock and lkf, then choose Retry." /SD IDCANCEL IDCANCEL`
      Abort "${file} is in use; nothing more was removed."
    ${EndIf}
  ${Loop}
!macroend

Section "Uninstall"
  !insertmacro PELLIX_REMOVE "$INSTDIR\pellixlock.exe"
  !insertmacro PELLIX_REMOVE "$INSTDIR\lkf.exe"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; The uninstaller last: while it is there, the uninstall has not finished.
  Delete "$INSTDIR\${UNINSTALLER}"
  ; Only when empty: never a recursive delete.
  RMDir "$INSTDIR"
SectionEnd
