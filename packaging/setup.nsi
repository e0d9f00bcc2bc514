; The Windows setup program of Zorvan Now Playing: puts zorvan.dll and its uninstaller in a folder
; that only administrators can change, registers the DLL and adds one entry to the installed
; programs; its uninstaller takes back exactly that and never the user's template zvcustom.txt,
; which stays in the host's plug-in directory, where the plug-in finds it through the host's key.
;
;   makensis -DDLL=path\zorvan.dll -DOUTFILE=setup.exe -DVERSION_MAJOR=1 -DVERSION_MINOR=5
;            -DVERSION_RESOURCE=1.05 -DVERSION_SHORT=1.5 [-DSIGN_COMMAND=command] setup.nsi
;
; Silent: setup.exe /S [/D=folder]; the uninstaller takes /S as well. Exit codes:
;   0  installed (uninstalled) completely
;   1  cancelled by the user
;   3  zorvan.dll is in use by the host: nothing was changed
;   4  zorvan.dll could not be registered: the previous state is back
;   5  a file could not be written (disk full, access denied, held by another program): the
;      previous state is back
;   6  (uninstaller) uninstalled, but zorvan.dll was in use: it goes when Windows restarts

Unicode true
ManifestDPIAware true
RequestExecutionLevel admin
SetCompressor /SOLID lzma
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
!include FileFunc.nsh

!define PRODUCT "Zorvan Now Playing"
!define PUBLISHER "Varnock"
!define HOST_KEY "SOFTWARE\Varnock\Quibbel2"
!define ENTRY_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Zorvan Now Playing"
!define UNINSTALLER "Uninstall Zorvan Now Playing.exe"
!define OWN_FOLDER "$PROGRAMFILES32\Zorvan Now Playing"

!define EXIT_IN_USE 3
!define EXIT_NOT_REGISTERED 4
!define EXIT_NOT_WRITTEN 5
!define EXIT_REMOVED_AT_RESTART 6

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

Var FolderText     ; the folder page's words: where the plug-in and the custom announce text go
Var HostDir        ; the host's plug-in directory, "" when the host names none that exists
Var OldCopy        ; the folder of an installed copy elsewhere that this install moves, or ""
Var HadDll         ; 1 when $INSTDIR held a zorvan.dll before, kept in $PLUGINSDIR meanwhile
Var HadUninstaller ; the same for the uninstaller
Var MadeFolder     ; 1 when this install created $INSTDIR
Var Failed         ; 1 once the section has rolled back and set its exit code
Var UnFinishText   ; what the uninstaller's last page says

!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TEXT "This installs ${PRODUCT} ${VERSION_SHORT}, the plug-in that announces in your chats the song Zorvan2000 is playing.$\r$\n$\r$\nClose the chat host before you go on, so that the plug-in can be replaced.$\r$\n$\r$\n$_CLICK"
!insertmacro MUI_PAGE_WELCOME
!define MUI_DIRECTORYPAGE_TEXT_TOP "$FolderText"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
; One command or tag to a line, so that none of them is broken across two, in the order the host
; lists them (announce/words.h); the installer tests compare the two.
!define MUI_FINISHPAGE_TEXT "${PRODUCT} ${VERSION_SHORT} is installed in $INSTDIR and registered.$\r$\n$\r$\nStart the chat host. Its commands:$\r$\n      /xzvs$\r$\n      /xzvsettext$\r$\n      /xzvc$\r$\n      /xzvad$\r$\nIts tags:$\r$\n      (!XZVS)$\r$\n      (!XZVA)$\r$\n      (!XZVT)"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!define MUI_FINISHPAGE_NOREBOOTSUPPORT
!define MUI_FINISHPAGE_TITLE "${PRODUCT} is uninstalled"
!define MUI_FINISHPAGE_TEXT "$UnFinishText"
!insertmacro MUI_UNPAGE_FINISH

!insertmacro MUI_LANGUAGE "English"

; The host's plug-in directory, when its key names one that exists; "" otherwise.
!macro HostPluginDir result
    SetRegView 32
    ReadRegStr ${result} HKLM "${HOST_KEY}" "PluginDir"
    ExpandEnvStrings ${result} ${result}
    ${If} ${result} != ""
        ${IfNot} ${FileExists} "${result}\*.*"
            StrCpy ${result} ""
        ${EndIf}
    ${EndIf}
!macroend

Function .onInit
    SetRegView 32
    ; $INSTDIR is the folder of our own unless /D= chose another. The plug-in never goes into the
    ; host's plug-in directory: users may be able to change what is there, and Setup runs the
    ; DLL it registers as an administrator.
    !insertmacro HostPluginDir $HostDir
    ${If} $HostDir != ""
        StrCpy $FolderText "Setup installs ${PRODUCT} in the folder below, where only administrators can change it. Your custom announce text (zvcustom.txt) stays where the chat host keeps its plug-ins, in $HostDir."
    ${Else}
        StrCpy $FolderText "The chat host was not found on this computer (it names no plug-in directory). Setup installs ${PRODUCT} in the folder below, where only administrators can change it; your custom announce text will be kept where the host keeps its plug-ins once it is installed."
    ${EndIf}
FunctionEnd

; Ends the install with an exit code of its own, which .onInstFailed then leaves as it is.
!macro StopWith code reason
    StrCpy $Failed 1
    SetErrorLevel ${code}
    Abort "${reason}"
!macroend

; Stops with EXIT_IN_USE, changing nothing, while the host has the DLL $R0 loaded (Windows then
; refuses to open it for writing), unless the user closes the host and chooses Retry.
Function RequireReplaceable
    ${IfNot} ${FileExists} "$R0"
        Return
    ${EndIf}
    retry:
    ClearErrors
    FileOpen $0 "$R0" a
    ${If} ${Errors}
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$R0 is in use, most likely by the chat host, so it cannot be replaced.$\r$\n$\r$\nClose the chat host, then choose Retry. Cancel leaves the installed plug-in as it is." /SD IDCANCEL IDRETRY retry
        DetailPrint "$R0 is in use; nothing was changed."
        !insertmacro StopWith ${EXIT_IN_USE} "zorvan.dll is in use; nothing was changed."
    ${EndIf}
    FileClose $0
FunctionEnd

; Puts back what $INSTDIR held before this install: the previous files, or none of ours.
Function RollBack
    ${If} $HadDll == 1
        CopyFiles /SILENT "$PLUGINSDIR\zorvan.dll.previous" "$INSTDIR\zorvan.dll"
    ${Else}
        Delete "$INSTDIR\zorvan.dll"
    ${EndIf}
    ${If} $HadUninstaller == 1
        CopyFiles /SILENT "$PLUGINSDIR\uninstaller.previous" "$INSTDIR\${UNINSTALLER}"
    ${Else}
        Delete "$INSTDIR\${UNINSTALLER}"
    ${EndIf}
    ${If} $MadeFolder == 1
        SetOutPath "$TEMP" ; a folder that is the current one cannot go
        RMDir "$INSTDIR"
    ${EndIf}
FunctionEnd

; The previous state is back; says why nothing was installed and stops with EXIT_NOT_WRITTEN.
!macro FailNotWritten what
    DetailPrint "${what} could not be written; the previous state is kept."
    Call RollBack
    MessageBox MB_OK|MB_ICONSTOP "${what} could not be written, so ${PRODUCT} was not installed and the plug-in is as it was before. The disk may be full, or another program (an antivirus scanner, the chat host) may hold the file: free some space or close it, then run Setup again." /SD IDOK
    !insertmacro StopWith ${EXIT_NOT_WRITTEN} "${what} could not be written."
!macroend

; After a step that wrote the file path (errors cleared before it): fails the install, with the
; previous state back, unless the step succeeded and the file is there.
!macro RequireWritten path what
    ${If} ${Errors}
    ${OrIfNot} ${FileExists} "${path}"
        !insertmacro FailNotWritten "${what}"
    ${EndIf}
!macroend

; Copies a file, or fails the install with the previous state back.
!macro CopyChecked from to what
    ClearErrors
    CopyFiles /SILENT "${from}" "${to}"
    !insertmacro RequireWritten "${to}" "${what}"
!macroend

Section "Zorvan Now Playing" Main
    SectionIn RO
    SetRegView 32
    InitPluginsDir
    StrCpy $Failed 0
    ; The new DLL waits in the setup program's own temporary folder until the folder it goes to
    ; has been checked; a failure to extract it here aborts the install before anything changed.
    File "/oname=$PLUGINSDIR\zorvan.dll.new" "${DLL}"

    ; A copy that an earlier setup program installed in another folder (the host's plug-in
    ; directory, say) is moved here: its files are deleted, never loaded.
    ReadRegStr $OldCopy HKLM "${ENTRY_KEY}" "InstallLocation"
    ${If} $OldCopy == "$INSTDIR"
        StrCpy $OldCopy ""
    ${EndIf}

    StrCpy $R0 "$INSTDIR\zorvan.dll"
    Call RequireReplaceable
    ${If} $OldCopy != ""
        StrCpy $R0 "$OldCopy\zorvan.dll"
        Call RequireReplaceable
    ${EndIf}

    StrCpy $HadDll 0
    StrCpy $HadUninstaller 0
    StrCpy $MadeFolder 0
    ${IfNot} ${FileExists} "$INSTDIR\*.*"
        StrCpy $MadeFolder 1
    ${EndIf}
    ClearErrors
    CreateDirectory "$INSTDIR"
    SetOutPath "$INSTDIR"
    ${If} ${Errors}
        !insertmacro FailNotWritten "$INSTDIR"
    ${EndIf}
    ${If} ${FileExists} "$INSTDIR\zorvan.dll"
        !insertmacro CopyChecked "$INSTDIR\zorvan.dll" "$PLUGINSDIR\zorvan.dll.previous" "A copy of the installed zorvan.dll"
        StrCpy $HadDll 1
    ${EndIf}
    ${If} ${FileExists} "$INSTDIR\${UNINSTALLER}"
        !insertmacro CopyChecked "$INSTDIR\${UNINSTALLER}" "$PLUGINSDIR\uninstaller.previous" "A copy of the installed uninstaller"
        StrCpy $HadUninstaller 1
    ${EndIf}

    ClearErrors
    WriteUninstaller "$INSTDIR\${UNINSTALLER}"
    !insertmacro RequireWritten "$INSTDIR\${UNINSTALLER}" "$INSTDIR\${UNINSTALLER}"
    !insertmacro CopyChecked "$PLUGINSDIR\zorvan.dll.new" "$INSTDIR\zorvan.dll" "$INSTDIR\zorvan.dll"

    ; Registration is the last step that can fail; a failed one writes nothing (the DLL takes
    ; back its own writes), so the registration is as it was.
    ClearErrors
    RegDLL "$INSTDIR\zorvan.dll"
    ${If} ${Errors}
        Call RollBack
        ${If} $HadDll == 1
            RegDLL "$INSTDIR\zorvan.dll"
        ${EndIf}
        MessageBox MB_OK|MB_ICONSTOP "zorvan.dll could not be registered, so ${PRODUCT} was not installed. Run Setup again as an administrator; if it fails again, the file may be damaged: download it anew." /SD IDOK
        !insertmacro StopWith ${EXIT_NOT_REGISTERED} "zorvan.dll could not be registered."
    ${EndIf}

    ${GetSize} "$INSTDIR" "/M=zorvan.dll /S=0K" $0 $1 $2
    ${GetSize} "$INSTDIR" "/M=${UNINSTALLER} /S=0K" $3 $1 $2
    IntOp $0 $0 + $3
    WriteRegStr HKLM "${ENTRY_KEY}" "DisplayName" "${PRODUCT} ${VERSION_SHORT}"
    WriteRegStr HKLM "${ENTRY_KEY}" "DisplayVersion" "${VERSION_SHORT}"
    WriteRegStr HKLM "${ENTRY_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${ENTRY_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${ENTRY_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
    WriteRegStr HKLM "${ENTRY_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
    WriteRegDWORD HKLM "${ENTRY_KEY}" "EstimatedSize" $0
    WriteRegDWORD HKLM "${ENTRY_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${ENTRY_KEY}" "NoRepair" 1

    ; The moved copy: the registration and the entry name the new one now. Its folder stays (the
    ; host's plug-in directory holds the template); only our two files go.
    ${If} $OldCopy != ""
        DetailPrint "Removing the copy installed in $OldCopy"
        Delete /REBOOTOK "$OldCopy\zorvan.dll"
        Delete /REBOOTOK "$OldCopy\${UNINSTALLER}"
    ${EndIf}
SectionEnd

; Only an extraction that failed under AllowSkipFiles aborts the install without the section's
; own account: nothing had been changed yet.
Function .onInstFailed
    ${If} $Failed != 1
        SetErrorLevel ${EXIT_NOT_WRITTEN}
    ${EndIf}
FunctionEnd

Section "Uninstall"
    SetRegView 32
    UnRegDLL "$INSTDIR\zorvan.dll"
    DeleteRegKey HKLM "${ENTRY_KEY}"
    StrCpy $UnFinishText "${PRODUCT} has been removed from this computer. Your custom announce text (zvcustom.txt) stays in the chat host's plug-in directory."
    ClearErrors
    Delete "$INSTDIR\zorvan.dll"
    ${If} ${Errors}
        ; The host still has it loaded: unregistered now, deleted when Windows restarts.
        Delete /REBOOTOK "$INSTDIR\zorvan.dll"
        StrCpy $UnFinishText "${PRODUCT} has been unregistered and removed from the installed programs. The chat host still has $INSTDIR\zorvan.dll loaded, so that file is deleted when Windows restarts. Your custom announce text (zvcustom.txt) stays in the chat host's plug-in directory."
        DetailPrint "zorvan.dll is in use; it is deleted when Windows restarts."
        SetErrorLevel ${EXIT_REMOVED_AT_RESTART}
    ${EndIf}
    Delete "$INSTDIR\${UNINSTALLER}"
    ; The template zvcustom.txt is the user's, and the host's plug-in directory is the host's:
    ; only a folder of our own goes, and only when nothing else is in it.
    ${If} $INSTDIR == "${OWN_FOLDER}"
        RMDir /REBOOTOK "$INSTDIR"
    ${EndIf}
SectionEnd
