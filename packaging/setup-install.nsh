; The install: into its own folder only, each step recorded in the journal before it acts.

!include "${WORDS}" ; the commands and tags the host lists, from announce/words.h

Var HostDir   ; the host's plug-in directory, "" when the host names none
Var NewDll    ; the name the new DLL is unpacked to, in the install folder
Var EntrySize ; the size of the installed files in KiB, for the entry

Function .onInit
    SetRegView 32
    ; The only folder: a /D= naming any other, however it is spelled, changes nothing.
    ${If} $INSTDIR != "${OWN_FOLDER}"
        MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} is installed only in ${OWN_FOLDER}, its own folder, which only administrators can change: $INSTDIR is another. Nothing was changed." /SD IDOK
        SetErrorLevel ${EXIT_NOT_OWN_FOLDER}
        Quit
    ${EndIf}
    ; NSIS takes a /D= only unquoted and last, and cuts it off the command line: one still there
    ; ("/D=...", quoted, or not last) names a folder NSIS did not take.
    StrCpy $0 0
    ${Do}
        StrCpy $1 $CMDLINE 3 $0
        ${If} $1 == ""
            ${Break}
        ${ElseIf} $1 == "/D="
            MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} is installed only in ${OWN_FOLDER}, its own folder, which only administrators can change: the command line names another (/D=). Nothing was changed." /SD IDOK
            SetErrorLevel ${EXIT_NOT_OWN_FOLDER}
            Quit
        ${EndIf}
        IntOp $0 $0 + 1
    ${Loop}
    StrCpy $INSTDIR "${OWN_FOLDER}"
    ReadRegStr $HostDir HKLM "${HOST_KEY}" "PluginDir"
    ExpandEnvStrings $HostDir $HostDir
    ; (Only named on the first page, never opened: users can change that folder.)
    StrCpy $FolderText "This installs ${PRODUCT} ${VERSION_SHORT}, which announces in your chats the song Zorvan2000 is playing. Close the chat host first. It goes into its own folder below, which only administrators can change: Setup and its uninstaller load the plug-in as an administrator, so it is never installed where other users could replace it."
    ${If} $HostDir != ""
        StrCpy $FolderText "$FolderText Your custom announce text (zvcustom.txt) stays where the chat host keeps its plug-ins, in $HostDir."
    ${Else}
        StrCpy $FolderText "$FolderText The chat host was not found on this computer (it names no plug-in directory); your custom announce text will be kept where it keeps its plug-ins."
    ${EndIf}
FunctionEnd

; Push a file of the install folder; pops 1 while the host has it loaded (Windows then refuses to
; open it for writing) and the user chose Cancel (or the run is silent), "" otherwise.
Function InUse
    Exch $0
    Push $1
    StrCpy $1 ""
    ${If} ${FileExists} "$0"
        retry:
        ClearErrors
        FileOpen $1 "$0" a
        ${If} ${Errors}
            MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$0 is in use, most likely by the chat host, so it cannot be replaced.$\r$\n$\r$\nClose the chat host, then choose Retry. Cancel leaves the installed plug-in as it is." /SD IDCANCEL IDRETRY retry
            StrCpy $1 1
        ${Else}
            FileClose $1
            StrCpy $1 ""
        ${EndIf}
    ${EndIf}
    StrCpy $0 $1
    Pop $1
    Exch $0
FunctionEnd

; The end of a line read from a file, taken off $0.
!macro TrimLineEnd
    ${DoUntil} $0 == ""
        StrCpy $1 $0 1 -1
        ${If} $1 != "$\r"
        ${AndIf} $1 != "$\n"
            ${Break}
        ${EndIf}
        StrCpy $0 $0 -1
    ${Loop}
!macroend

; Whether Windows is to delete or replace $INSTDIR\zorvan.dll at its next start: an earlier
; uninstaller that found the DLL in use left it so by its name, and a zorvan.dll installed now
; would go then. PendingFileRenameOperations is a list of UTF-16 names; reg.exe exports it as the
; hexadecimal bytes of that list into a UTF-16 file of our own, in the install folder, which is
; read name by name. Pops "" when no operation names the DLL (as a source, or a target "!..."),
; "pending" when one does, or what could not be read: then nobody can tell.
Function PendingOperationOnOurDll
    Push $0 ; a line
    Push $1
    Push $2 ; the file
    Push $3 ; the result
    Push $4 ; the keys seen
    Push $5 ; the value's bytes still to read
    Push $6
    Push $7 ; the low byte of a character, or ""
    Push $8 ; the name being read
    Push $9 ; the scratch file
    Push $R0 ; the name of the DLL as Windows names it there
    Push $R1 ; 1 while the last read ended its line
    Push $R2 ; the same, short
    StrCpy $3 ""
    StrCpy $R0 "\??\$INSTDIR\${DLL_NAME}"
    GetFullPathName /SHORT $R2 "$INSTDIR"
    StrCpy $R2 "\??\$R2\${DLL_NAME}"
    ; The key's value names first, through the registry itself: most often none is pending, and
    ; then nothing needs the export (of the key with its subkeys, one of which may be unreadable;
    ; Windows clears the values when it restarts).
    StrCpy $9 ""
    StrCpy $4 0
    ${Do}
        ClearErrors
        EnumRegValue $0 HKLM "${SESSION_KEY_PATH}" $4
        ${If} ${Errors}
        ${OrIf} $0 == ""
            ${Break}
        ${EndIf}
        ${If} $0 == "PendingFileRenameOperations"
        ${OrIf} $0 == "PendingFileRenameOperations2"
            StrCpy $9 1
        ${EndIf}
        IntOp $4 $4 + 1
    ${Loop}
    ${If} $4 == 0
        StrCpy $3 "the values of the key ${SESSION_KEY} could not be read"
    ${ElseIf} $9 == 1
        Call FreeAsideName
        Pop $9
        ClearErrors
        ExecWait '"$SYSDIR\reg.exe" export "${SESSION_KEY}" "$9" /y' $1
        ${If} ${Errors}
        ${OrIf} $1 != 0
            StrCpy $3 "reg.exe could not export the key ${SESSION_KEY} (exit code $1)"
        ${Else}
            ClearErrors
            FileOpen $2 "$9" r
            ${If} ${Errors}
                StrCpy $3 "the export of ${SESSION_KEY} could not be opened"
            ${EndIf}
        ${EndIf}
    ${Else}
        StrCpy $3 none
    ${EndIf}
    ${If} $3 == ""
        ClearErrors
        FileReadUTF16LE $2 $0
        StrCpy $1 $0 1
        ${If} $1 == "${U+FEFF}"
            StrCpy $0 $0 "" 1
        ${EndIf}
        !insertmacro TrimLineEnd
        ${If} $0 != "Windows Registry Editor Version 5.00"
            StrCpy $3 "the export of ${SESSION_KEY} is not a registry file"
        ${EndIf}
        StrCpy $4 0
        StrCpy $5 ""
        StrCpy $7 ""
        StrCpy $8 ""
        StrCpy $R1 1
        ${DoWhile} $3 == ""
            ClearErrors
            FileReadUTF16LE $2 $0
            ${If} ${Errors}
                ${Break}
            ${EndIf}
            ; (A line longer than a string is read in pieces: only a piece that starts a line is
            ; a line.)
            StrCpy $6 $R1
            StrCpy $1 $0 1 -1
            StrCpy $R1 ""
            ${If} $1 == "$\n"
                StrCpy $R1 1
            ${EndIf}
            ${If} $6 != 1
                ${Continue}
            ${EndIf}
            !insertmacro TrimLineEnd
            ${If} $5 == ""
                StrCpy $1 $0 1
                ${If} $1 == "["
                    IntOp $4 $4 + 1
                    ${If} $4 > 1 ; the key's own values are done, its subkeys follow
                        ${Break}
                    ${EndIf}
                    ${Continue}
                ${EndIf}
                ${If} $4 != 1
                    ${Continue}
                ${EndIf}
                StrCpy $1 $0 30
                StrCpy $6 30
                ${If} $1 != '"PendingFileRenameOperations"='
                    StrCpy $1 $0 31
                    StrCpy $6 31
                    ${If} $1 != '"PendingFileRenameOperations2"='
                        ${Continue}
                    ${EndIf}
                ${EndIf}
                StrCpy $1 $0 7 $6
                ${If} $1 != "hex(7):"
                    StrCpy $3 "a value of pending operations is not a list of names (REG_MULTI_SZ)"
                    ${Break}
                ${EndIf}
                IntOp $6 $6 + 7
                StrCpy $5 $0 "" $6
            ${Else}
                ; A line that goes on with the value's bytes, after two blanks.
                ${DoWhile} $0 != ""
                    StrCpy $1 $0 1
                    ${If} $1 != " "
                        ${Break}
                    ${EndIf}
                    StrCpy $0 $0 "" 1
                ${Loop}
                StrCpy $5 $0
            ${EndIf}
            ; The bytes "5c,00,3f,00," of this line, two to a UTF-16 character; "\" at its end
            ; says the value goes on in the next line.
            ${DoWhile} $5 != ""
                StrCpy $1 $5 1
                ${If} $1 == "\"
                    ${Break}
                ${EndIf}
                StrCpy $1 $5 2
                StrCpy $5 $5 "" 3
                IntOp $1 0x$1 + 0
                ${If} $7 == ""
                    StrCpy $7 $1
                    ${Continue}
                ${EndIf}
                IntOp $1 $1 << 8
                IntOp $1 $1 | $7
                StrCpy $7 ""
                ${If} $1 == 0
                    ; (== ignores the letter case, as Windows does in a name.)
                    ${If} $8 == $R0
                    ${OrIf} $8 == "!$R0"
                    ${OrIf} $8 == $R2
                    ${OrIf} $8 == "!$R2"
                        StrCpy $3 pending
                    ${EndIf}
                    StrCpy $8 ""
                ${Else}
                    ; A name longer than ours is another, however it goes on.
                    StrLen $6 $8
                    StrLen $0 $R0
                    IntOp $0 $0 + 2
                    ${If} $6 < $0
                        IntFmt $6 "%c" $1
                        StrCpy $8 "$8$6"
                    ${EndIf}
                ${EndIf}
            ${Loop}
            ${If} $3 == pending
                ${Break}
            ${EndIf}
        ${Loop}
        FileClose $2
        ${If} $3 == ""
        ${AndIf} $4 == 0
            StrCpy $3 "the export of ${SESSION_KEY} holds no such key"
        ${EndIf}
    ${EndIf}
    ${If} $3 == none
        StrCpy $3 ""
    ${ElseIf} $9 != ""
        Delete "$9"
    ${EndIf}
    StrCpy $0 $3
    Pop $R2
    Pop $R1
    Pop $R0
    Pop $9
    Pop $8
    Pop $7
    Pop $6
    Pop $5
    Pop $4
    Pop $3
    Pop $2
    Pop $1
    Exch $0
FunctionEnd

; Push a folder as an entry names it; pops 1 when it is the install folder, long or short, in
; any letter case, with or without "\\?\", "." and ".." or a "\" at its end, "" otherwise. Decided
; from the strings alone: that folder may be one a user can change (a link to a share, say), so
; nothing there is opened (NSIS's GetFullPathName would look its long name up there). A folder it
; cannot decide on is another, whose files are merely named.
Function IsInstallFolder
    Exch $0
    Push $1 ; the folder, its "." and ".." gone
    Push $2 ; the part being read
    Push $3
    Push $4
    StrCpy $1 $0 4
    ${If} $1 == "\\?\"
        StrCpy $0 $0 "" 4
    ${EndIf}
    StrCpy $0 "$0\"
    StrCpy $1 ""
    StrCpy $2 ""
    StrCpy $4 0
    ${Do}
        StrCpy $3 $0 1 $4
        ${If} $3 == ""
            ${Break}
        ${EndIf}
        IntOp $4 $4 + 1
        ${If} $3 != "\"
        ${AndIf} $3 != "/"
            StrCpy $2 "$2$3"
            ${Continue}
        ${EndIf}
        ${If} $2 == ".."
            ; The last part goes (never the drive).
            StrLen $3 $1
            ${Do}
                IntOp $3 $3 - 1
                ${If} $3 < 1
                    ${Break}
                ${EndIf}
                StrCpy $2 $1 1 $3
                ${If} $2 == "\"
                    StrCpy $1 $1 $3
                    ${Break}
                ${EndIf}
            ${Loop}
        ${ElseIf} $2 != "."
        ${AndIf} $2 != ""
            ${If} $1 == ""
                StrCpy $1 $2
            ${Else}
                StrCpy $1 "$1\$2"
            ${EndIf}
        ${EndIf}
        StrCpy $2 ""
    ${Loop}
    GetFullPathName /SHORT $2 $INSTDIR
    ${If} $1 == $INSTDIR ; (== ignores the letter case)
    ${OrIf} $1 == $2
        StrCpy $0 1
    ${Else}
        StrCpy $0 ""
    ${EndIf}
    Pop $4
    Pop $3
    Pop $2
    Pop $1
    Exch $0
FunctionEnd

; After a step that wrote the file path (errors cleared before it): fails the install, with the
; previous state back, unless the step succeeded and the file is there.
!macro RequireWritten path what
    ${If} ${Errors}
    ${OrIfNot} ${FileExists} "${path}"
        !insertmacro FailNotWritten "${what}"
    ${EndIf}
!macroend

; Moves the installed file name aside to a name of our own, recording how to put it back first;
; an undo step to run once it is back in place (or "") is recorded beneath.
; $0: the name it now has, or "" when there was none to move.
!macro MoveAside name undoOnceBack
    StrCpy $0 ""
    ${If} ${FileExists} "$INSTDIR\${name}"
        !if "${undoOnceBack}" != ""
            !insertmacro Record ${undoOnceBack} "$INSTDIR\${name}" "" ""
        !endif
        Call FreeAsideName
        Pop $0
        !insertmacro Record rename "$INSTDIR\${name}" "$0" ""
        ClearErrors
        Rename "$INSTDIR\${name}" "$0"
        !insertmacro RequireWritten "$0" "$INSTDIR\${name}"
    ${EndIf}
!macroend

; Adds the size of a file in KiB to $EntrySize.
!macro AddSize path
    FileOpen $0 "${path}" r
    FileSeek $0 0 END $1
    FileClose $0
    IntOp $1 $1 + 1023
    IntOp $1 $1 / 1024
    IntOp $EntrySize $EntrySize + $1
!macroend

Section "Zorvan Now Playing" Main
    SectionIn RO
    SetRegView 32
    StrCpy $Failed 0
    StrCpy $Registering 0
    ; The folder once more, whichever way the run began.
    ${If} $INSTDIR != "${OWN_FOLDER}"
        DetailPrint "$INSTDIR is not ${OWN_FOLDER}; nothing was changed."
        !insertmacro StopWith ${EXIT_NOT_OWN_FOLDER} "${PRODUCT} is installed only in ${OWN_FOLDER}."
    ${EndIf}
    StrCpy $INSTDIR "${OWN_FOLDER}"

    Push "${JOURNAL_START}"
    ${IfNot} ${FileExists} "$INSTDIR\*.*"
        !insertmacro Record folder "$INSTDIR" "" ""
    ${EndIf}
    ClearErrors
    CreateDirectory "$INSTDIR"
    SetOutPath "$INSTDIR"
    ${If} ${Errors}
        !insertmacro FailNotWritten "$INSTDIR"
    ${EndIf}
    ; What a killed run left under names of our own.
    Call RemoveLeftAside

    Call PendingOperationOnOurDll
    Pop $0
    ${If} $0 == pending
        DetailPrint "$INSTDIR\${DLL_NAME} is to be deleted when Windows restarts; nothing was changed."
        !insertmacro FailWith ${EXIT_RESTART_FIRST} "An earlier uninstall left $INSTDIR\${DLL_NAME} to be deleted when Windows restarts, and it would take a new one with it. Restart Windows first, then run Setup again. Nothing was changed."
    ${ElseIf} $0 != ""
        DetailPrint "The pending file operations could not be read: $0; nothing was changed."
        !insertmacro FailWith ${EXIT_PENDING_UNREADABLE} "Setup could not read the file operations Windows is to carry out when it restarts (PendingFileRenameOperations): $0. So it cannot tell whether they would delete the new ${DLL_NAME}, and nothing was changed. Restart Windows, then run Setup again."
    ${EndIf}

    Push "$INSTDIR\${DLL_NAME}"
    Call InUse
    Pop $0
    ${If} $0 == 1
        DetailPrint "$INSTDIR\${DLL_NAME} is in use; nothing was changed."
        !insertmacro FailWith ${EXIT_IN_USE} "${DLL_NAME} is in use; nothing was changed."
    ${EndIf}

    ; A copy that an earlier setup program put in another folder (the host's plug-in directory,
    ; say) stays there, unopened: users may change that folder, and this program runs as an
    ; administrator. Its registration and its entry are keys, which the new ones replace.
    ReadRegStr $OldCopy HKLM "${EARLIER_ENTRY_KEY}" "InstallLocation"
    ${If} $OldCopy != ""
        Push $OldCopy
        Call IsInstallFolder
        Pop $0
        ${If} $0 == 1
            StrCpy $OldCopy ""
        ${EndIf}
    ${EndIf}

    ; The new DLL is unpacked straight into the folder only administrators can change, under a
    ; name of our own, and renamed into place: it never waits where its user could change it. (An
    ; unpacking that fails aborts the section; .onInstFailed then rolls back.)
    Call FreeAsideName
    Pop $NewDll
    !insertmacro Record delete "$NewDll" "the new ${DLL_NAME}, unpacked" ""
    ClearErrors
    File "/oname=$NewDll" "${DLL}"
    !insertmacro RequireWritten "$NewDll" "$INSTDIR\${DLL_NAME}"

    ; The installed files wait under names of our own until the new ones work; the previous DLL,
    ; once back, registers itself again.
    !insertmacro MoveAside "${DLL_NAME}" reregister
    StrCpy $R7 $0
    !insertmacro MoveAside "${UNINSTALLER}" ""
    StrCpy $R6 $0

    !insertmacro Record delete "$INSTDIR\${UNINSTALLER}" "the new uninstaller" ""
    ClearErrors
    WriteUninstaller "$INSTDIR\${UNINSTALLER}"
    !insertmacro RequireWritten "$INSTDIR\${UNINSTALLER}" "$INSTDIR\${UNINSTALLER}"
    !insertmacro Record delete "$INSTDIR\${DLL_NAME}" "the new one" ""
    ClearErrors
    Rename "$NewDll" "$INSTDIR\${DLL_NAME}"
    !insertmacro RequireWritten "$INSTDIR\${DLL_NAME}" "$INSTDIR\${DLL_NAME}"

    ; The entry: each value written, and recorded as it was.
    StrCpy $EntrySize 0
    !insertmacro AddSize "$INSTDIR\${DLL_NAME}"
    !insertmacro AddSize "$INSTDIR\${UNINSTALLER}"
    ; The entry, saved as it is, and the previous release's entry, saved and removed: each value
    ; then written.
    !insertmacro RecordEntry "${ENTRY_KEY}"
    !insertmacro RecordEntry "${EARLIER_ENTRY_KEY}"
    ${If} $R1 != ""
        ClearErrors
        DeleteRegKey HKLM "${EARLIER_ENTRY_KEY}"
        Push "${EARLIER_ENTRY_KEY}"
        Call KeyIsThere
        Pop $0
        ${If} $0 == 1
            !insertmacro FailNotWritten "The removal of the previous release's entry of the installed programs"
        ${EndIf}
    ${EndIf}
    !insertmacro EntryValues WriteEntryValue

    ; (Nothing after the registration can fail: it is the last step to record.)
    ClearErrors
    StrCpy $Registering 1
    RegDLL "$INSTDIR\${DLL_NAME}"
    ${If} ${Errors}
        DetailPrint "${DLL_NAME} could not be registered; the previous state is kept."
        !insertmacro FailWith ${EXIT_NOT_REGISTERED} "${DLL_NAME} could not be registered, so ${PRODUCT} was not installed. Run Setup again as an administrator; if it fails again, the file may be damaged: download it anew."
    ${EndIf}

    ; Installed: the previous files go, and there is nothing left to undo.
    Call ForgetJournal
    ${If} $R7 != ""
        Delete "$R7"
    ${EndIf}
    ${If} $R6 != ""
        Delete "$R6"
    ${EndIf}

    ; What the last page says, in the details list: one command or tag to a line, in the
    ; order the host lists them (announce/words.h); the installer tests compare the two.
    DetailPrint "Installed in $INSTDIR and registered."
    ${If} $OldCopy != ""
        DetailPrint "The copy an earlier setup program installed in $OldCopy is no longer registered or listed: this one is. Its ${DLL_NAME} and ${UNINSTALLER} there were left as they are: delete those two files, and do not run that uninstaller, whose ${DLL_NAME} may take this one's registration with it (your custom announce text, zvcustom.txt, stays in use)."
    ${EndIf}
    DetailPrint "Start the chat host. Its commands:"
    !insertmacro ListCommands
    DetailPrint "Its tags:"
    !insertmacro ListTags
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
