; The setup program's settings: what it is called, where it installs, its exit codes and pages.

Unicode true
ManifestDPIAware true
RequestExecutionLevel admin
; Not solid: a solid block would be unpacked whole into a temporary file in the user's temporary
; folder first; each file is read straight from the setup program instead.
SetCompressor lzma
; The installed files carry the time of their install, not of the build, so that two builds of one
; commit give the same setup program.
SetDateSave off
; A file that cannot be written is never skipped: not even in silent mode, where NSIS would pick
; "Ignore" and report success with the old file in place.
AllowSkipFiles off

; The publisher's signature on the uninstaller and on the setup program itself, when a release
; is signed; SIGN_COMMAND signs the file it is given in place.
!ifdef SIGN_COMMAND
    !uninstfinalize '"${SIGN_COMMAND}" "%1"' = 0
    !finalize '"${SIGN_COMMAND}" "%1"' = 0
!endif

!include MUI2.nsh
!include LogicLib.nsh

!define PRODUCT "Zorvan Now Playing"
!define PUBLISHER "Varnock"
!define HOST_KEY "SOFTWARE\Varnock\Quibbel2"
; The entry of the installed programs. The previous release's entry had the name EARLIER_ENTRY_KEY,
; which its uninstaller, left in the host's plug-in directory, deletes when someone runs it: the
; entry of this one has a name that uninstaller does not know, and an upgrade removes the earlier
; entry.
!define UNINSTALL_KEYS "Software\Microsoft\Windows\CurrentVersion\Uninstall"
!define ENTRY_KEY "${UNINSTALL_KEYS}\Varnock.ZorvanNowPlaying"
!define EARLIER_ENTRY_KEY "${UNINSTALL_KEYS}\Zorvan Now Playing"
!define SESSION_KEY_PATH "SYSTEM\CurrentControlSet\Control\Session Manager"
!define SESSION_KEY "HKLM\${SESSION_KEY_PATH}"
; The one folder the setup program installs in and the uninstaller runs from, and the names of
; the files it puts there. Files it moves aside or writes for a while take the names
; ASIDE_PREFIX<number>.tmp there, and only there: the next setup run and the uninstaller remove
; those a killed run left.
!define OWN_FOLDER "$PROGRAMFILES32\Zorvan Now Playing"
!define DLL_NAME "zorvan.dll"
!define UNINSTALLER "Uninstall Zorvan Now Playing.exe"
!define ASIDE_PREFIX "zorvan-setup-"

!define EXIT_IN_USE 3
!define EXIT_NOT_REGISTERED 4
!define EXIT_NOT_WRITTEN 5
!define EXIT_REMOVED_AT_RESTART 6
!define EXIT_NOT_OWN_FOLDER 7
!define EXIT_NOT_RESTORED 8
!define EXIT_RESTART_FIRST 9
!define EXIT_PENDING_UNREADABLE 10

Name "${PRODUCT} ${VERSION_SHORT}"
OutFile "${OUTFILE}"
InstallDir "${OWN_FOLDER}"
BrandingText "${PRODUCT} ${VERSION_SHORT}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION_MAJOR}.${VERSION_MINOR}.0.0"
VIFileVersion "${VERSION_MAJOR}.${VERSION_MINOR}.0.0"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "ProductName" "Ambrelin"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION_RESOURCE}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION_RESOURCE}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION_SHORT} Setup"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PUBLISHER}"

Var FolderText ; the first page's words: where the plug-in and the custom announce text go, and why

; Only pages NSIS builds itself: MUI2's welcome and finish pages need plug-in DLLs, which NSIS
; unpacks into the user's temporary folder (which that user's programs can change) and loads
; there, in the elevated setup program. The first page is the folder page with its folder fixed:
; it says where the plug-in goes and why there; the last page's details list says the rest.
!define MUI_ABORTWARNING
!define MUI_PAGE_HEADER_TEXT "Where ${PRODUCT} goes"
!define MUI_PAGE_HEADER_SUBTEXT "Into its own folder, which only administrators can change."
!define MUI_DIRECTORYPAGE_TEXT_TOP "$FolderText"
!define MUI_DIRECTORYPAGE_TEXT_DESTINATION "Install folder"
!define MUI_PAGE_CUSTOMFUNCTION_SHOW FixTheFolder
!insertmacro MUI_PAGE_DIRECTORY
!define MUI_INSTFILESPAGE_FINISHHEADER_TEXT "${PRODUCT} ${VERSION_SHORT} is installed"
!define MUI_INSTFILESPAGE_FINISHHEADER_SUBTEXT "Start the chat host: its commands and tags are listed below."
!insertmacro MUI_PAGE_INSTFILES

!insertmacro MUI_UNPAGE_CONFIRM
!define MUI_INSTFILESPAGE_FINISHHEADER_TEXT "${PRODUCT} is uninstalled"
!define MUI_INSTFILESPAGE_FINISHHEADER_SUBTEXT "What is left to do is said below."
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; The folder page offers no choice: its folder box and Browse button are read-only.
Function FixTheFolder
    Push $0
    Push $1
    FindWindow $0 "#32770" "" $HWNDPARENT
    GetDlgItem $1 $0 1019 ; the folder
    SendMessage $1 ${EM_SETREADONLY} 1 0
    GetDlgItem $1 $0 1001 ; Browse...
    EnableWindow $1 0
    Pop $1
    Pop $0
FunctionEnd

; Install goes on only with its own folder, should the folder box be changed all the same.
Function .onVerifyInstDir
    ${If} $INSTDIR != "${OWN_FOLDER}"
        Abort
    ${EndIf}
FunctionEnd

; Ends the run with an exit code of its own, which .onInstFailed then leaves as it is.
Var Failed ; 1 once the install has stopped with its own exit code
!macro StopWith code reason
    StrCpy $Failed 1
    SetErrorLevel ${code}
    Abort "${reason}"
!macroend

; The names moved aside or written for a while, for the setup program and (un.) the uninstaller.
!macro AsideNames un
; Pushes a name of ASIDE_PREFIX's pattern in $INSTDIR that no file has.
Function ${un}FreeAsideName
    Push $0
    StrCpy $0 1
    ${DoWhile} ${FileExists} "$INSTDIR\${ASIDE_PREFIX}$0.tmp"
        IntOp $0 $0 + 1
    ${Loop}
    StrCpy $0 "$INSTDIR\${ASIDE_PREFIX}$0.tmp"
    Exch $0
FunctionEnd

; Deletes the files of ASIDE_PREFIX's pattern in $INSTDIR that a killed run left (one a host
; still has loaded stays, to go at the restart it is scheduled for); no other file, nowhere else.
Function ${un}RemoveLeftAside
    Push $0
    Push $1
    Push $2
    ClearErrors
    FindFirst $0 $1 "$INSTDIR\${ASIDE_PREFIX}*.tmp"
    ${DoUntil} ${Errors}
        ; (The pattern also matches short names: only a long name of the pattern is ours.)
        StrLen $2 "${ASIDE_PREFIX}"
        StrCpy $2 $1 $2
        ${If} $2 == "${ASIDE_PREFIX}"
            Delete "$INSTDIR\$1"
        ${EndIf}
        ClearErrors
        FindNext $0 $1
    ${Loop}
    FindClose $0
    ; The temporary files an earlier setup program of NSIS's own left here, nsXXXX.tmp: plain
    ; files only (the folder is ours, and only administrators can change it).
    ClearErrors
    FindFirst $0 $1 "$INSTDIR\ns????.tmp"
    ${DoUntil} ${Errors}
        StrLen $2 $1
        ${If} $2 == 10
        ${AndIfNot} ${FileExists} "$INSTDIR\$1\*.*"
            StrCpy $2 $1 2
            ${If} $2 == "ns"
                Delete "$INSTDIR\$1"
            ${EndIf}
        ${EndIf}
        ClearErrors
        FindNext $0 $1
    ${Loop}
    FindClose $0
    ClearErrors
    Pop $2
    Pop $1
    Pop $0
FunctionEnd
!macroend
!insertmacro AsideNames ""
!insertmacro AsideNames "un."
