; The Windows setup program of Zorvan Now Playing: puts zorvan.dll and its uninstaller in a folder
; that only administrators can change, registers the DLL and adds one entry to the installed
; programs; its uninstaller takes back exactly that and never the user's template zvcustom.txt,
; which stays in the host's plug-in directory, where the plug-in finds it through the host's key.
;
;   makensis -DDLL=path\zorvan.dll -DOUTFILE=setup.exe -DVERSION_MAJOR=1 -DVERSION_MINOR=5
;            -DVERSION_RESOURCE=1.05 -DVERSION_SHORT=1.5 [-DSIGN_COMMAND=command] setup.nsi
;
; Silent: setup.exe /S [/D=new folder directly in Program Files]; the uninstaller takes /S as well.
; Exit codes:
;   0  installed (uninstalled) completely
;   1  cancelled by the user
;   3  zorvan.dll is in use by the host: nothing was changed
;   4  zorvan.dll could not be registered (unregistered): the previous state is back (is kept)
;   5  a file or the entry could not be written (disk full, access denied, held by another
;      program): the previous state is back; (uninstaller) the entry could not be removed:
;      nothing was removed, the DLL is registered again; run it again
;   6  (uninstaller) uninstalled, but zorvan.dll was in use: it goes when Windows restarts
;   7  the folder is not the folder of our own, the folder of an earlier install of ours or a new
;      folder directly in Program Files: nothing was changed
;   8  the install failed and so did putting the previous state back: the message names what
;      could not be put back
;   9  an earlier uninstall left $INSTDIR\zorvan.dll to be deleted when Windows restarts: restart
;      Windows first; nothing was changed
; (The uninstaller gives its codes only when run in place, /S _?=FOLDER; a plain /S runs a copy of
; it and exits 0 whatever that copy does.)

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
!include StrFunc.nsh
${StrStr}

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
!define EXIT_NOT_PROGRAM_FILES 7
!define EXIT_NOT_RESTORED 8
!define EXIT_RESTART_FIRST 9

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

Var FolderText       ; the folder page's words: where the plug-in and the custom announce text go
Var HostDir          ; the host's plug-in directory, "" when the host names none that exists
Var OldCopy          ; the folder of an installed copy elsewhere that this install moves, or ""
Var MadeFolder       ; 1 when this install created $INSTDIR
Var NewDll           ; the name of our own in $INSTDIR that the new DLL is unpacked to, or ""
Var PlacedDll        ; 1 once the new DLL is $INSTDIR\zorvan.dll
Var PreviousDll      ; the name of our own in $INSTDIR that the installed DLL waits under, or ""
Var PreviousUninst   ; the same for the installed uninstaller
Var WroteUninstaller ; 1 once the new uninstaller is written
Var TriedRegister    ; 1 once RegDLL of the new DLL has run
Var NewRegistered    ; 1 when it succeeded
Var HadEntry         ; 1 when the entry existed before; its values, put back by a rollback:
Var EntryName
Var EntryVersion
Var EntryLocation
Var EntryUninstall
Var EntryQuiet
Var EntrySize
Var WroteEntry       ; 1 once this install has written to the entry
Var NotRestored      ; what a rollback could not put back, "" when it put back everything
Var Failed           ; 1 once the section has rolled back and set its exit code
Var ProgramFilesFolder ; the folder Setup offers, in its normal form

; Only pages NSIS builds itself: MUI2's welcome and finish pages need plug-in DLLs, which NSIS
; unpacks into the user's temporary folder (which that user's programs can change) and loads
; there, in the elevated setup program. What they said is on the folder page and in the details
; list of the last page.
!define MUI_ABORTWARNING
!define MUI_DIRECTORYPAGE_TEXT_TOP "$FolderText"
!insertmacro MUI_PAGE_DIRECTORY
!define MUI_INSTFILESPAGE_FINISHHEADER_TEXT "${PRODUCT} ${VERSION_SHORT} is installed"
!define MUI_INSTFILESPAGE_FINISHHEADER_SUBTEXT "Start the chat host: its commands and tags are listed below."
!insertmacro MUI_PAGE_INSTFILES

!insertmacro MUI_UNPAGE_CONFIRM
!define MUI_INSTFILESPAGE_FINISHHEADER_TEXT "${PRODUCT} is uninstalled"
!define MUI_INSTFILESPAGE_FINISHHEADER_SUBTEXT "What is left to do is said below."
!insertmacro MUI_UNPAGE_INSTFILES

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

; The folder check, for the setup program and (un.) for the uninstaller. Only administrators can
; change what is in Program Files; a folder made elsewhere (at a drive's root, say) inherits rules
; that let every user change it, and the setup program and the uninstaller load the DLL there as
; an administrator.
!macro FolderCheck un
; $R0 without trailing backslashes.
Function ${un}TrimBackslashes
    ${Do}
        StrCpy $R5 $R0 1 -1
        ${If} $R5 != "\"
            ${Break}
        ${EndIf}
        StrCpy $R0 $R0 -1
    ${Loop}
FunctionEnd

; $R1: 1 when the folder $R0 lies inside the folder $R2 (both full, without trailing backslash;
; letter case aside), so that "C:\Program Files Evil" is not inside "C:\Program Files" and
; "C:\Program Files" is not inside itself; 0 otherwise.
Function ${un}IsInside
    StrCpy $R1 0
    StrLen $R3 $R2
    StrCpy $R4 $R0 $R3
    StrCpy $R5 $R0 1 $R3
    IntOp $R3 $R3 + 1
    StrCpy $R6 $R0 "" $R3
    ${If} $R4 == $R2 ; StrCmp: letter case aside
    ${AndIf} $R5 == "\"
    ${AndIf} $R6 != ""
        StrCpy $R1 1
    ${EndIf}
FunctionEnd

; $R0 in the one form Windows reads as it is written, or "" when it has no such form: a drive,
; then names, each step "." dropped and ".." taking the name before it back, "/" read as "\",
; repeated and trailing backslashes dropped. A name with a character Windows does not allow in
; one (":" of a stream among them), or that ends in a dot or a blank (which Windows drops), or a
; path of another kind (a share, "\\?\"), has none: such a folder is refused, not guessed at.
; (NSIS's GetFullPathName needs the folder to exist already.)
Function ${un}NormalForm
    StrCpy $R5 $R0 1 1
    StrCpy $R6 $R0 1 2
    ${If} $R6 == "/"
        StrCpy $R6 "\"
    ${EndIf}
    ${If} $R5 != ":"
    ${OrIf} $R6 != "\"
        StrCpy $R0 ""
        Return
    ${EndIf}
    StrCpy $R1 $R0 2 ; the result, from the drive on
    StrCpy $R2 ""    ; the name being read
    StrLen $R3 $R0
    StrCpy $R4 2
    ${Do}
        StrCpy $R5 $R0 1 $R4
        ${If} $R5 == "/"
            StrCpy $R5 "\"
        ${EndIf}
        ${If} $R5 == "\"
        ${OrIf} $R4 >= $R3
            ${If} $R2 == ".."
                ; Back to the last backslash of the result.
                ${Do}
                    StrCpy $R6 $R1 1 -1
                    StrCpy $R1 $R1 -1
                    ${If} $R6 == "\"
                    ${OrIf} $R1 == ""
                        ${Break}
                    ${EndIf}
                ${Loop}
                StrLen $R6 $R1
                ${If} $R6 < 2 ; took the drive away
                    StrCpy $R0 ""
                    Return
                ${EndIf}
            ${ElseIf} $R2 != ""
            ${AndIf} $R2 != "."
                StrCpy $R6 $R2 1 -1
                ${If} $R6 == "."
                ${OrIf} $R6 == " "
                    StrCpy $R0 ""
                    Return
                ${EndIf}
                StrCpy $R1 "$R1\$R2"
            ${EndIf}
            StrCpy $R2 ""
            ${If} $R4 >= $R3
                ${Break}
            ${EndIf}
        ${ElseIf} $R5 == ":"
        ${OrIf} $R5 == "*"
        ${OrIf} $R5 == "?"
        ${OrIf} $R5 == '"'
        ${OrIf} $R5 == "<"
        ${OrIf} $R5 == ">"
        ${OrIf} $R5 == "|"
            StrCpy $R0 ""
            Return
        ${Else}
            StrCpy $R2 "$R2$R5"
        ${EndIf}
        IntOp $R4 $R4 + 1
    ${Loop}
    StrCpy $R0 $R1
FunctionEnd

; Push a folder; Pop gives its normal form (above) when that is a folder under $PROGRAMFILES32 or
; $PROGRAMFILES64, "" for any other folder (Program Files itself too).
Function ${un}FolderUnderProgramFiles
    Exch $R0
    Push $R1
    Push $R2
    Push $R3
    Push $R4
    Push $R5
    Push $R6
    Call ${un}NormalForm
    StrCpy $R1 0
    ${If} $R0 != ""
        ; Each root in its own full form, as Windows names it (they exist).
        Push $R0
        GetFullPathName $R0 $PROGRAMFILES32
        Call ${un}TrimBackslashes
        StrCpy $R2 $R0
        Pop $R0
        Call ${un}IsInside
        ${If} $R1 == 0
            Push $R0
            GetFullPathName $R0 $PROGRAMFILES64
            Call ${un}TrimBackslashes
            StrCpy $R2 $R0
            Pop $R0
            Call ${un}IsInside
        ${EndIf}
    ${EndIf}
    ${If} $R1 == 0
        StrCpy $R0 ""
    ${EndIf}
    Pop $R6
    Pop $R5
    Pop $R4
    Pop $R3
    Pop $R2
    Pop $R1
    Exch $R0
FunctionEnd
!macroend
!insertmacro FolderCheck ""
!insertmacro FolderCheck "un."

; Push a folder; Pop gives its normal form (above), or the folder as it was when it has none.
Function NormalFolder
    Exch $R0
    Push $R1
    Push $R2
    Push $R3
    Push $R4
    Push $R5
    Push $R6
    Push $R0
    Call NormalForm
    Pop $R1
    ${If} $R0 == ""
        StrCpy $R0 $R1
    ${EndIf}
    Pop $R6
    Pop $R5
    Pop $R4
    Pop $R3
    Pop $R2
    Pop $R1
    Exch $R0
FunctionEnd

!define NOT_PROGRAM_FILES_TEXT "${PRODUCT} is installed only in a folder that only administrators can change: its own folder, the folder of an earlier install of it, or a new folder directly in Program Files"

; $R0 without its last name ("C:\a\b" gives "C:\a").
Function ParentFolder
    ${Do}
        StrCpy $R5 $R0 1 -1
        StrCpy $R0 $R0 -1
        ${If} $R5 == "\"
        ${OrIf} $R0 == ""
            ${Break}
        ${EndIf}
    ${Loop}
FunctionEnd

; Push a folder; Pop gives its normal form when Setup may install there, "" otherwise. Being
; under Program Files is not enough: a folder there may have rules of its own that let users
; change it (the host's plug-in directory, say). So only the folder of our own, the folder an
; earlier install of ours was in (the entry's InstallLocation), or a folder directly in Program
; Files that does not exist yet, which Setup makes and which takes Program Files' rules; never
; the host's plug-in directory.
Function FolderToInstall
    Call FolderUnderProgramFiles
    Exch $R0
    Push $R1
    Push $R2
    Push $R3
    Push $R4
    Push $R5
    Push $R6
    Push $R7
    Push $R8
    ${If} $R0 != ""
        StrCpy $R7 $R0
        StrCpy $R8 "" ; accepted
        ${If} $R7 == $ProgramFilesFolder ; StrCmp: letter case aside, as Windows reads names
            StrCpy $R8 $R7
        ${Else}
            ; Any other folder lies directly in Program Files, where a folder this setup program
            ; made has Program Files' rules: an earlier install's (the entry names it; an entry
            ; that names a deeper folder, such as the host's plug-in directory, names one other
            ; users may change), or a new one.
            StrCpy $R0 $R7
            Call ParentFolder
            StrCpy $R1 $R0
            GetFullPathName $R0 $PROGRAMFILES32
            Call TrimBackslashes
            StrCpy $R2 $R0
            GetFullPathName $R0 $PROGRAMFILES64
            Call TrimBackslashes
            ${If} $R1 == $R2
            ${OrIf} $R1 == $R0
                ReadRegStr $R0 HKLM "${ENTRY_KEY}" "InstallLocation"
                ${If} $R0 != ""
                    Push $R0
                    Call FolderUnderProgramFiles
                    Pop $R0
                    ${If} $R0 == $R7
                        StrCpy $R8 $R7
                    ${EndIf}
                ${EndIf}
                ${If} $R8 == ""
                ${AndIfNot} ${FileExists} "$R7\*.*"
                ${AndIfNot} ${FileExists} "$R7"
                    StrCpy $R8 $R7
                ${EndIf}
            ${EndIf}
        ${EndIf}
        ${If} $HostDir != ""
            Push $HostDir
            Call NormalFolder
            Pop $R0
            ${If} $R0 == $R8
                StrCpy $R8 ""
            ${EndIf}
        ${EndIf}
        StrCpy $R0 $R8
    ${EndIf}
    Pop $R8
    Pop $R7
    Pop $R6
    Pop $R5
    Pop $R4
    Pop $R3
    Pop $R2
    Pop $R1
    Exch $R0
FunctionEnd

Function .onInit
    SetRegView 32
    ; $INSTDIR is the folder of our own unless /D= chose another under Program Files. The plug-in
    ; never goes into the host's plug-in directory: users may be able to change what is there, and
    ; Setup runs the DLL it registers as an administrator.
    !insertmacro HostPluginDir $HostDir
    Push "${OWN_FOLDER}"
    Call NormalFolder
    Pop $ProgramFilesFolder
    ${If} ${Silent}
        Push $INSTDIR
        Call FolderToInstall
        Pop $0
        ${If} $0 == ""
            SetErrorLevel ${EXIT_NOT_PROGRAM_FILES}
            Quit
        ${EndIf}
    ${EndIf}
    StrCpy $FolderText "This installs ${PRODUCT} ${VERSION_SHORT}, which announces in your chats the song Zorvan2000 is playing. Close the chat host first. Setup installs it in the folder below, which only administrators can change; another folder must be a new one directly in Program Files."
    ${If} $HostDir != ""
        StrCpy $FolderText "$FolderText Your custom announce text (zvcustom.txt) stays where the chat host keeps its plug-ins, in $HostDir."
    ${Else}
        StrCpy $FolderText "$FolderText The chat host was not found on this computer (it names no plug-in directory); your custom announce text will be kept where it keeps its plug-ins."
    ${EndIf}
FunctionEnd

; The folder page goes on only with a folder Setup may install in (Install is disabled otherwise).
Function .onVerifyInstDir
    Push $INSTDIR
    Call FolderToInstall
    Pop $0
    ${If} $0 == ""
        Abort
    ${EndIf}
FunctionEnd

; Ends the install with an exit code of its own, which .onInstFailed then leaves as it is.
!macro StopWith code reason
    StrCpy $Failed 1
    SetErrorLevel ${code}
    Abort "${reason}"
!macroend

; Whether the folder $R0 is $INSTDIR itself, however it is spelled (a short name, "\\?\", a
; trailing dot, a junction to it): a file just made in $INSTDIR shows there. $R0 becomes 1 or "";
; when no file can be made to tell, 1, so that nothing of $INSTDIR is taken for another copy's.
Function IsInstallFolder
    Push $R1
    Push $R2
    Push $R3
    ${IfNot} ${FileExists} "$INSTDIR\*.*"
        StrCpy $R0 ""
    ${Else}
        ClearErrors
        GetTempFileName $R1 "$INSTDIR"
        ${If} ${Errors}
            StrCpy $R0 1
        ${Else}
            StrLen $R3 "$INSTDIR\"
            StrCpy $R2 $R1 "" $R3
            ${If} ${FileExists} "$R0\$R2"
                StrCpy $R0 1
            ${Else}
                StrCpy $R0 ""
            ${EndIf}
            Delete "$R1"
        ${EndIf}
    ${EndIf}
    Pop $R3
    Pop $R2
    Pop $R1
FunctionEnd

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

; Stops with EXIT_RESTART_FIRST, changing nothing, when Windows is to delete or replace
; $INSTDIR\zorvan.dll at its next start (PendingFileRenameOperations names it, in its "\??\"
; form, as a source or a target). NSIS reads no multi-string value itself: reg.exe prints it, one
; line, into a file of our own, which is searched letter case aside. The file is made in Program
; Files itself, where only administrators can create or change anything: in the user's temporary
; folder another program of the user's could swap it, or put a link in its place for the elevated
; redirection to write through, between our steps.
Function RequireNoPendingDelete
    ClearErrors
    GetTempFileName $R9 "$PROGRAMFILES32"
    ${If} ${Errors}
        Return
    ${EndIf}
    ExecWait '"$SYSDIR\cmd.exe" /d /c ""$SYSDIR\reg.exe" query "HKLM\SYSTEM\CurrentControlSet\Control\Session Manager" /v PendingFileRenameOperations > "$R9""' $R8
    ; The name ends where reg.exe's "\0" between two strings, or the line, ends it: a pending
    ; zorvan.dll.bak is not ours to wait for.
    StrCpy $R7 "\??\$INSTDIR\zorvan.dll"
    StrLen $R6 $R7
    IntOp $R6 $R6 + 1
    StrCpy $R3 "" ; found
    StrCpy $R4 "" ; the end of the last piece, so that a name across two pieces is found too
    ClearErrors
    FileOpen $R5 "$R9" r
    ${IfNot} ${Errors}
        ${Do}
            ClearErrors
            FileRead $R5 $R2 600
            ${If} ${Errors}
                ${Break}
            ${EndIf}
            ${StrStr} $R1 "$R4$R2" "$R7\0"
            ${If} $R1 == ""
                ${StrStr} $R1 "$R4$R2" "$R7$\r"
            ${EndIf}
            ${If} $R1 != ""
                StrCpy $R3 1
                ${Break}
            ${EndIf}
            StrCpy $R4 "$R4$R2" "" -$R6
        ${Loop}
        FileClose $R5
    ${EndIf}
    Delete "$R9"
    ${If} $R3 == 1
        DetailPrint "$INSTDIR\zorvan.dll is to be deleted when Windows restarts; nothing was changed."
        MessageBox MB_OK|MB_ICONSTOP "An earlier uninstall left $INSTDIR\zorvan.dll to be deleted when Windows restarts, and it would take a new one with it. Restart Windows first, then run Setup again. Nothing was changed." /SD IDOK
        !insertmacro StopWith ${EXIT_RESTART_FIRST} "Restart Windows first, then run Setup again."
    ${EndIf}
FunctionEnd

; A step of the rollback that failed: what it could not put back is named in $NotRestored.
!macro RollBackStep what
    ${If} ${Errors}
        DetailPrint "Could not put back ${what}."
        StrCpy $NotRestored "$NotRestored$\r$\n${what}"
    ${EndIf}
!macroend

; Puts back what $INSTDIR, the registration and the entry held before this install, each step
; checked; $NotRestored names what it could not put back ("" when it put back everything). Every
; name it acts on is one this install made or moved, in the folder it checked.
Function RollBack
    StrCpy $NotRestored ""
    ${If} $NewRegistered == 1
    ${AndIf} $PreviousDll == ""
        ClearErrors
        UnRegDLL "$INSTDIR\zorvan.dll"
        !insertmacro RollBackStep "the registration of the new zorvan.dll (it is still registered)"
        ; The copy elsewhere was registered before the new one took its keys, and is not loaded
        ; from its folder again, which others may change: that much is not back.
        ${If} $OldCopy != ""
            StrCpy $NotRestored "$NotRestored$\r$\nthe registration of the copy in $OldCopy (run Setup again to install ${PRODUCT} in $INSTDIR)"
        ${EndIf}
    ${EndIf}
    ${If} $PlacedDll == 1
        ClearErrors
        Delete "$INSTDIR\zorvan.dll"
        !insertmacro RollBackStep "$INSTDIR\zorvan.dll (it is the new one)"
    ${EndIf}
    ${If} $NewDll != ""
        ClearErrors
        Delete "$NewDll"
        !insertmacro RollBackStep "$NewDll (the new zorvan.dll, unpacked)"
    ${EndIf}
    ${If} $PreviousDll != ""
        ClearErrors
        Rename "$PreviousDll" "$INSTDIR\zorvan.dll"
        !insertmacro RollBackStep "$INSTDIR\zorvan.dll (the previous one is $PreviousDll)"
    ${EndIf}
    ${If} $WroteUninstaller == 1
        ClearErrors
        Delete "$INSTDIR\${UNINSTALLER}"
        !insertmacro RollBackStep "$INSTDIR\${UNINSTALLER} (it is the new one)"
    ${EndIf}
    ${If} $PreviousUninst != ""
        ClearErrors
        Rename "$PreviousUninst" "$INSTDIR\${UNINSTALLER}"
        !insertmacro RollBackStep "$INSTDIR\${UNINSTALLER} (the previous one is $PreviousUninst)"
    ${EndIf}
    ; The previous DLL's registration: the failed one wrote nothing (the DLL takes back its own
    ; writes), a successful one wrote the same keys for the new file; the previous DLL writes its
    ; own again.
    ${If} $TriedRegister == 1
    ${AndIf} $PreviousDll != ""
    ${AndIf} $NotRestored == ""
        ClearErrors
        RegDLL "$INSTDIR\zorvan.dll"
        !insertmacro RollBackStep "the registration of the previous zorvan.dll"
    ${EndIf}
    ${If} $WroteEntry == 1
        ClearErrors
        ${If} $HadEntry == 1
            WriteRegStr HKLM "${ENTRY_KEY}" "DisplayName" "$EntryName"
            WriteRegStr HKLM "${ENTRY_KEY}" "DisplayVersion" "$EntryVersion"
            WriteRegStr HKLM "${ENTRY_KEY}" "InstallLocation" "$EntryLocation"
            WriteRegStr HKLM "${ENTRY_KEY}" "UninstallString" "$EntryUninstall"
            WriteRegStr HKLM "${ENTRY_KEY}" "QuietUninstallString" "$EntryQuiet"
            WriteRegDWORD HKLM "${ENTRY_KEY}" "EstimatedSize" "$EntrySize"
        ${Else}
            DeleteRegKey HKLM "${ENTRY_KEY}"
        ${EndIf}
        !insertmacro RollBackStep "the entry of the installed programs"
    ${EndIf}
    ${If} $MadeFolder == 1
        SetOutPath "$TEMP" ; a folder that is the current one cannot go
        RMDir "$INSTDIR"
    ${EndIf}
FunctionEnd

; Rolls back, then stops with code, saying why; or, when the rollback could not put everything
; back, with EXIT_NOT_RESTORED, naming what it could not.
!macro FailWith code why
    Call RollBack
    ${If} $NotRestored == ""
        MessageBox MB_OK|MB_ICONSTOP "${why}" /SD IDOK
        !insertmacro StopWith ${code} "${why}"
    ${Else}
        MessageBox MB_OK|MB_ICONSTOP "${why}$\r$\n$\r$\nSetup could not put back everything as it was:$NotRestored$\r$\n$\r$\nRun Setup again once the cause is gone: it then installs completely." /SD IDOK
        !insertmacro StopWith ${EXIT_NOT_RESTORED} "The previous state could not be put back."
    ${EndIf}
!macroend

; The previous state is back; says why nothing was installed and stops with EXIT_NOT_WRITTEN.
!macro FailNotWritten what
    DetailPrint "${what} could not be written; the previous state is kept."
    !insertmacro FailWith ${EXIT_NOT_WRITTEN} "${what} could not be written, so ${PRODUCT} was not installed and the plug-in is as it was before. The disk may be full, or another program (an antivirus scanner, the chat host) may hold the file: free some space or close it, then run Setup again."
!macroend

; After a step that wrote the file path (errors cleared before it): fails the install, with the
; previous state back, unless the step succeeded and the file is there.
!macro RequireWritten path what
    ${If} ${Errors}
    ${OrIfNot} ${FileExists} "${path}"
        !insertmacro FailNotWritten "${what}"
    ${EndIf}
!macroend

; A name of our own in $INSTDIR, free, into var; or fails the install. (GetTempFileName creates
; the file, so that no one else takes the name; the file is deleted again for a rename onto it.)
!macro NameOfOurOwn var
    ClearErrors
    GetTempFileName ${var} "$INSTDIR"
    ${If} ${Errors}
    ${OrIf} ${var} == ""
        StrCpy ${var} ""
        !insertmacro FailNotWritten "A file in $INSTDIR"
    ${EndIf}
!macroend

; Moves the installed file name aside to a name of our own (var), to be put back by a rollback.
!macro MoveAside name var what
    ${If} ${FileExists} "$INSTDIR\${name}"
        !insertmacro NameOfOurOwn ${var}
        ClearErrors
        Delete "${var}"
        Rename "$INSTDIR\${name}" "${var}"
        ${If} ${Errors}
        ${OrIfNot} ${FileExists} "${var}"
            StrCpy ${var} ""
            !insertmacro FailNotWritten "${what}"
        ${EndIf}
    ${EndIf}
!macroend

; One value of the entry, or fails the install (a rollback puts back the values of the entry
; once one of them has been written).
!macro WriteEntry type name value
    ClearErrors
    WriteReg${type} HKLM "${ENTRY_KEY}" "${name}" `${value}`
    ${If} ${Errors}
        !insertmacro FailNotWritten "The entry of the installed programs (${name})"
    ${EndIf}
    StrCpy $WroteEntry 1
!macroend

Section "Zorvan Now Playing" Main
    SectionIn RO
    SetRegView 32
    StrCpy $Failed 0
    StrCpy $MadeFolder 0
    StrCpy $NewDll ""
    StrCpy $PlacedDll 0
    StrCpy $PreviousDll ""
    StrCpy $PreviousUninst ""
    StrCpy $WroteUninstaller 0
    StrCpy $TriedRegister 0
    StrCpy $NewRegistered 0
    StrCpy $WroteEntry 0

    ; The folder once more, whichever way it was chosen; from here on in its full form.
    Push $INSTDIR
    Call FolderToInstall
    Pop $0
    ${If} $0 == ""
        DetailPrint "$INSTDIR is not a folder Setup installs in; nothing was changed."
        MessageBox MB_OK|MB_ICONSTOP "${NOT_PROGRAM_FILES_TEXT}: $INSTDIR is not one. Nothing was changed." /SD IDOK
        !insertmacro StopWith ${EXIT_NOT_PROGRAM_FILES} "$INSTDIR is not a folder Setup installs in."
    ${EndIf}
    StrCpy $INSTDIR $0

    ; An earlier uninstaller that found the DLL in use left it to Windows to delete at the next
    ; restart by its name: a zorvan.dll installed now would go then, leaving the plug-in
    ; registered without its file.
    Call RequireNoPendingDelete

    ; A copy that an earlier setup program installed in another folder (the host's plug-in
    ; directory, say) is moved here: its files are deleted, never loaded.
    ClearErrors
    ReadRegStr $EntryName HKLM "${ENTRY_KEY}" "DisplayName"
    ${If} ${Errors}
        StrCpy $HadEntry 0
    ${Else}
        StrCpy $HadEntry 1
        ReadRegStr $EntryVersion HKLM "${ENTRY_KEY}" "DisplayVersion"
        ReadRegStr $EntryLocation HKLM "${ENTRY_KEY}" "InstallLocation"
        ReadRegStr $EntryUninstall HKLM "${ENTRY_KEY}" "UninstallString"
        ReadRegStr $EntryQuiet HKLM "${ENTRY_KEY}" "QuietUninstallString"
        ReadRegDWORD $EntrySize HKLM "${ENTRY_KEY}" "EstimatedSize"
    ${EndIf}
    ; (An earlier setup program wrote the folder as it was typed: "..", a trailing backslash.
    ; Compared in one form, the folder of this install is never taken for another's.)
    ReadRegStr $OldCopy HKLM "${ENTRY_KEY}" "InstallLocation"
    ${If} $OldCopy != ""
        Push $OldCopy
        Call NormalFolder
        Pop $OldCopy
    ${EndIf}
    ${If} $OldCopy == "$INSTDIR"
        StrCpy $OldCopy ""
    ${EndIf}
    ${If} $OldCopy != ""
        StrCpy $R0 $OldCopy
        Call IsInstallFolder
        ${If} $R0 == 1
            StrCpy $OldCopy ""
        ${EndIf}
    ${EndIf}

    StrCpy $R0 "$INSTDIR\zorvan.dll"
    Call RequireReplaceable
    ${If} $OldCopy != ""
        StrCpy $R0 "$OldCopy\zorvan.dll"
        Call RequireReplaceable
    ${EndIf}

    ${IfNot} ${FileExists} "$INSTDIR\*.*"
        StrCpy $MadeFolder 1
    ${EndIf}
    ClearErrors
    CreateDirectory "$INSTDIR"
    SetOutPath "$INSTDIR"
    ${If} ${Errors}
        !insertmacro FailNotWritten "$INSTDIR"
    ${EndIf}

    ; The new DLL is unpacked straight into the folder only administrators can change, under a
    ; name of our own, and renamed into place: it never waits where its user could change it. (An
    ; unpacking that fails aborts the section; .onInstFailed then rolls back.)
    !insertmacro NameOfOurOwn $NewDll
    ClearErrors
    File "/oname=$NewDll" "${DLL}"
    !insertmacro RequireWritten "$NewDll" "$INSTDIR\zorvan.dll"

    ; The installed files wait under names of our own until the new ones work.
    !insertmacro MoveAside "zorvan.dll" $PreviousDll "$INSTDIR\zorvan.dll"
    !insertmacro MoveAside "${UNINSTALLER}" $PreviousUninst "$INSTDIR\${UNINSTALLER}"

    ClearErrors
    StrCpy $WroteUninstaller 1
    WriteUninstaller "$INSTDIR\${UNINSTALLER}"
    !insertmacro RequireWritten "$INSTDIR\${UNINSTALLER}" "$INSTDIR\${UNINSTALLER}"
    ClearErrors
    Rename "$NewDll" "$INSTDIR\zorvan.dll"
    ${If} ${Errors}
    ${OrIfNot} ${FileExists} "$INSTDIR\zorvan.dll"
        !insertmacro FailNotWritten "$INSTDIR\zorvan.dll"
    ${EndIf}
    StrCpy $NewDll ""
    StrCpy $PlacedDll 1

    ClearErrors
    StrCpy $TriedRegister 1
    RegDLL "$INSTDIR\zorvan.dll"
    ${If} ${Errors}
        DetailPrint "zorvan.dll could not be registered; the previous state is kept."
        !insertmacro FailWith ${EXIT_NOT_REGISTERED} "zorvan.dll could not be registered, so ${PRODUCT} was not installed. Run Setup again as an administrator; if it fails again, the file may be damaged: download it anew."
    ${EndIf}
    StrCpy $NewRegistered 1

    ; The size of our two files, in KiB (FileFunc's GetSize needs the System plug-in).
    StrCpy $0 0
    ${ForEach} $1 0 1 + 1
        ${If} $1 == 0
            FileOpen $2 "$INSTDIR\zorvan.dll" r
        ${Else}
            FileOpen $2 "$INSTDIR\${UNINSTALLER}" r
        ${EndIf}
        FileSeek $2 0 END $3
        FileClose $2
        IntOp $3 $3 + 1023
        IntOp $3 $3 / 1024
        IntOp $0 $0 + $3
    ${Next}
    !insertmacro WriteEntry Str "DisplayName" "${PRODUCT} ${VERSION_SHORT}"
    !insertmacro WriteEntry Str "DisplayVersion" "${VERSION_SHORT}"
    !insertmacro WriteEntry Str "Publisher" "${PUBLISHER}"
    !insertmacro WriteEntry Str "InstallLocation" "$INSTDIR"
    !insertmacro WriteEntry Str "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
    !insertmacro WriteEntry Str "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
    !insertmacro WriteEntry DWORD "EstimatedSize" $0
    !insertmacro WriteEntry DWORD "NoModify" 1
    !insertmacro WriteEntry DWORD "NoRepair" 1

    ; Installed: the previous files go.
    ${If} $PreviousDll != ""
        Delete "$PreviousDll"
    ${EndIf}
    ${If} $PreviousUninst != ""
        Delete "$PreviousUninst"
    ${EndIf}

    ; The moved copy: the registration and the entry name the new one now. Its folder stays (the
    ; host's plug-in directory holds the template); only our two files go.
    ${If} $OldCopy != ""
        ; (Asked again: the old folder may have been made a link to this one meanwhile.)
        StrCpy $R0 $OldCopy
        Call IsInstallFolder
        ${If} $R0 != 1
            DetailPrint "Removing the copy installed in $OldCopy"
            Delete "$OldCopy\zorvan.dll"
            Delete "$OldCopy\${UNINSTALLER}"
        ${EndIf}
        ${IfNot} ${FileExists} "$INSTDIR\zorvan.dll"
        ${OrIfNot} ${FileExists} "$INSTDIR\${UNINSTALLER}"
            MessageBox MB_OK|MB_ICONSTOP "Removing the copy in $OldCopy also removed files of $INSTDIR, so ${PRODUCT} is registered but not whole. Run Setup again." /SD IDOK
            !insertmacro StopWith ${EXIT_NOT_RESTORED} "${PRODUCT} is not whole: run Setup again."
        ${EndIf}
    ${EndIf}

    ; What the last page says, in the details list: one command or tag to a line, in the
    ; order the host lists them (announce/words.h); the installer tests compare the two.
    DetailPrint "Installed in $INSTDIR and registered."
    DetailPrint "Start the chat host. Its commands:"
    DetailPrint "      /xzvs"
    DetailPrint "      /xzvsettext"
    DetailPrint "      /xzvc"
    DetailPrint "      /xzvad"
    DetailPrint "Its tags:"
    DetailPrint "      (!XZVS)"
    DetailPrint "      (!XZVA)"
    DetailPrint "      (!XZVT)"
SectionEnd

; An unpacking that failed under AllowSkipFiles aborts the section without its own account: the
; rollback is done here.
Function .onInstFailed
    ${If} $Failed != 1
        Call RollBack
        ${If} $NotRestored == ""
            SetErrorLevel ${EXIT_NOT_WRITTEN}
        ${Else}
            SetErrorLevel ${EXIT_NOT_RESTORED}
        ${EndIf}
    ${EndIf}
FunctionEnd

; The uninstaller loads zorvan.dll from its folder as an administrator: only from one under
; Program Files.
Function un.onInit
    Push $INSTDIR
    Call un.FolderUnderProgramFiles
    Pop $0
    ${If} $0 == ""
        MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} is installed only in a folder under Program Files, where only administrators can change it, and this uninstaller removes it only from there: $INSTDIR is not such a folder. Nothing was changed." /SD IDOK
        SetErrorLevel ${EXIT_NOT_PROGRAM_FILES}
        Quit
    ${EndIf}
FunctionEnd

Section "Uninstall"
    SetRegView 32
    ; An uninstaller in another folder than the entry names (a copy left behind) removes its own
    ; files only: the entry is the installed copy's.
    StrCpy $2 1 ; 1: the entry is this copy's
    ReadRegStr $0 HKLM "${ENTRY_KEY}" "InstallLocation"
    ${If} $0 != ""
        Push $INSTDIR
        Call un.FolderUnderProgramFiles
        Pop $1
        StrCpy $R0 $0
        Push $R1
        Push $R2
        Push $R3
        Push $R4
        Push $R5
        Push $R6
        Call un.NormalForm
        Pop $R6
        Pop $R5
        Pop $R4
        Pop $R3
        Pop $R2
        Pop $R1
        ${If} $R0 != $1
            StrCpy $2 0
            DetailPrint "The entry of the installed programs names $0: it stays."
        ${EndIf}
    ${EndIf}
    ; Nothing is removed unless the DLL has taken back its registration: an entry or a file gone
    ; while the CLSID still names the DLL would leave the host a plug-in it cannot load.
    ClearErrors
    UnRegDLL "$INSTDIR\zorvan.dll"
    ${If} ${Errors}
        ; A DLL that took back part of its registration before it failed (a key it may not
        ; delete) writes it again, so that the plug-in works on as before.
        ClearErrors
        RegDLL "$INSTDIR\zorvan.dll"
        StrCpy $3 ""
        ${If} ${Errors}
            DetailPrint "zorvan.dll could not be registered again either."
            StrCpy $3 " It could not be registered again either: if the chat host does not find the plug-in, run Setup again."
        ${EndIf}
        DetailPrint "zorvan.dll could not be unregistered; nothing was removed."
        MessageBox MB_OK|MB_ICONSTOP "$INSTDIR\zorvan.dll could not be unregistered, so nothing was removed: ${PRODUCT} is installed as before.$3 Run the uninstaller again as an administrator; if the file is missing or damaged, run Setup again first." /SD IDOK
        SetErrorLevel ${EXIT_NOT_REGISTERED}
        Abort "zorvan.dll could not be unregistered; nothing was removed."
    ${EndIf}
    ; An entry that stays would name an uninstaller that is gone: the DLL is registered again and
    ; nothing is removed, so that running the uninstaller again can finish.
    ${If} $2 == 1
        DeleteRegKey HKLM "${ENTRY_KEY}"
        ClearErrors
        ReadRegStr $0 HKLM "${ENTRY_KEY}" "DisplayName"
        ${IfNot} ${Errors}
            ClearErrors
            RegDLL "$INSTDIR\zorvan.dll"
            StrCpy $3 ""
            ${If} ${Errors}
                DetailPrint "zorvan.dll could not be registered again."
                StrCpy $3 " zorvan.dll could not be registered again: run Setup again."
            ${EndIf}
            DetailPrint "The entry of the installed programs could not be removed; nothing was removed."
            MessageBox MB_OK|MB_ICONSTOP "The entry of ${PRODUCT} in the installed programs could not be removed, so nothing was removed.$3 Run the uninstaller again as an administrator once the cause (a policy, another program holding the key) is gone." /SD IDOK
            SetErrorLevel ${EXIT_NOT_WRITTEN}
            Abort "The entry could not be removed; nothing was removed."
        ${EndIf}
    ${EndIf}
    StrCpy $4 "${PRODUCT} has been removed from this computer."
    StrCpy $5 ""
    ClearErrors
    Delete "$INSTDIR\zorvan.dll"
    ${If} ${Errors}
        ; The host still has it loaded: it is unregistered now, and deleted when Windows restarts
        ; under a name of its own, so that a setup program run before the restart keeps the
        ; zorvan.dll it installs.
        ClearErrors
        GetTempFileName $1 "$INSTDIR"
        Delete "$1"
        Rename "$INSTDIR\zorvan.dll" "$1"
        ${If} ${Errors}
        ${OrIfNot} ${FileExists} "$1"
            Delete "$1"
            DetailPrint "zorvan.dll is in use and could not be renamed; it stays."
            StrCpy $4 "${PRODUCT} has been unregistered and removed from the installed programs."
            StrCpy $5 "The chat host still has $INSTDIR\zorvan.dll loaded: delete that file once the host is closed."
        ${Else}
            Delete /REBOOTOK "$1"
            DetailPrint "zorvan.dll is in use; it is deleted, as $1, when Windows restarts."
            StrCpy $4 "${PRODUCT} has been unregistered and removed from the installed programs."
            StrCpy $5 "The chat host still has $INSTDIR\zorvan.dll loaded, so that file is deleted when Windows restarts."
        ${EndIf}
        SetErrorLevel ${EXIT_REMOVED_AT_RESTART}
    ${EndIf}
    ; (An uninstaller run in place, _?=, cannot delete itself; the copy Windows starts can.)
    Delete "$INSTDIR\${UNINSTALLER}"
    ; The template zvcustom.txt is the user's, and the host's plug-in directory is the host's:
    ; only a folder of our own goes, and only when nothing else is in it.
    ${If} $INSTDIR == "${OWN_FOLDER}"
        RMDir /REBOOTOK "$INSTDIR"
    ${EndIf}
    ; What a last page would say, in the details list.
    DetailPrint "$4"
    ${If} $5 != ""
        DetailPrint "$5"
    ${EndIf}
    DetailPrint "Your custom announce text (zvcustom.txt) stays in the chat host's plug-in directory."
SectionEnd
