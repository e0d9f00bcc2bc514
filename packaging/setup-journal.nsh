; The undo journal of an install: each step records how to undo itself just before it acts, and
; a failed install replays the records newest first, each undo checked. Every name a record acts
; on is one this install made or moved in its own folder, or a value of its own entry.
;
; The records lie on NSIS's stack, above JOURNAL_START, which the install pushes first (a string
; holds 1024 characters at most, the stack any number): a record is its kind on top of three
; fields. Functions leave the stack as they found it, so the journal stays below them; only the
; install's section records, rolls back or forgets, and no function stops the install.

!define JOURNAL_START "(the start of the journal)"

Var NotRestored ; what the rollback could not put back, "" when it put back everything
Var Registering ; 1 once the new DLL's registration has been tried: the previous one is replaced
Var OldCopy     ; the folder of a copy elsewhere whose registration this install replaces, or ""

; Records how to undo the next step: kind, then its three fields.
!macro Record kind a b c
    Push `${c}`
    Push `${b}`
    Push `${a}`
    Push `${kind}`
!macroend

; One undo that failed: what it could not put back is named in $NotRestored.
!macro UndoChecked what
    ${If} ${Errors}
        DetailPrint "Could not put back ${what}."
        StrCpy $NotRestored "$NotRestored$\r$\n${what}"
    ${EndIf}
!macroend

; Undoes one record: its kind on top of its three fields, all taken off the stack.
Function Undo
    Exch $0
    Exch
    Exch $1
    Exch 2
    Exch $2
    Exch 3
    Exch $3
    ClearErrors
    ${If} $0 == "delete" ; a file this install wrote: $1, which $2 describes
        Delete "$1"
        ${If} ${FileExists} "$1"
            SetErrors
        ${EndIf}
        !insertmacro UndoChecked "$1 ($2)"
    ${ElseIf} $0 == "rename" ; a file this install moved from $1 to $2
        ${If} ${FileExists} "$2"
            Rename "$2" "$1"
            !insertmacro UndoChecked "$1 (the previous one is $2)"
        ${EndIf}
    ${ElseIf} $0 == "folder" ; the folder this install made
        SetOutPath "$PROGRAMFILES32" ; a folder that is the current one cannot go
        RMDir "$1"
    ${ElseIf} $0 == "unregister" ; the new DLL's registration, where no DLL was registered before
        UnRegDLL "$1"
        !insertmacro UndoChecked "the registration of the new ${DLL_NAME} (it is still registered)"
        ; The copy elsewhere was registered before the new one took its keys, and is never loaded
        ; from its folder, which others may change: that much is not back.
        ${If} $OldCopy != ""
            StrCpy $NotRestored "$NotRestored$\r$\nthe registration of the copy in $OldCopy (run Setup again to install ${PRODUCT} in $INSTDIR)"
        ${EndIf}
    ${ElseIf} $0 == "reregister" ; the previous DLL's registration, once it is back in place
        ; (A failed registration wrote nothing, the DLL takes back its own writes; a successful one
        ; wrote the same keys for the new file. Only the previous DLL itself, back under its name,
        ; writes its own again.)
        ${If} $Registering == 1
        ${AndIf} $NotRestored == ""
            RegDLL "$1"
            !insertmacro UndoChecked "the registration of the previous ${DLL_NAME}"
        ${EndIf}
    ${ElseIf} $0 == "value" ; a value of the entry: $1 of type $2 was $3
        ${If} $2 == "DWORD"
            WriteRegDWORD HKLM "${ENTRY_KEY}" "$1" "$3"
        ${Else}
            WriteRegStr HKLM "${ENTRY_KEY}" "$1" "$3"
        ${EndIf}
        !insertmacro UndoChecked "the value $1 of the entry of the installed programs"
    ${ElseIf} $0 == "novalue" ; a value of the entry that was not there
        DeleteRegValue HKLM "${ENTRY_KEY}" "$1"
        !insertmacro UndoChecked "the value $1 of the entry of the installed programs (it is still there)"
    ${ElseIf} $0 == "nokey" ; the entry, which was not there (its values are gone by now)
        DeleteRegKey /ifempty HKLM "${ENTRY_KEY}"
        !insertmacro UndoChecked "the entry of the installed programs (it is still there)"
    ${EndIf}
    Pop $3
    Pop $0
    Pop $1
    Pop $2
FunctionEnd

; Replays the journal, newest first, taking it off the stack; $NotRestored names what it could
; not put back. ($R9 is the journal's own register: the journal lies on top of the stack here.)
Function RollBack
    StrCpy $NotRestored ""
    SetRegView 32
    ${Do}
        ClearErrors
        Pop $R9
        ${If} ${Errors}
        ${OrIf} $R9 == "${JOURNAL_START}"
            ${Break}
        ${EndIf}
        Push $R9
        Call Undo
    ${Loop}
FunctionEnd

; Takes the journal off the stack once the install is done: there is nothing left to undo.
Function ForgetJournal
    ${Do}
        ClearErrors
        Pop $R9
        ${If} ${Errors}
        ${OrIf} $R9 == "${JOURNAL_START}"
            ${Break}
        ${EndIf}
        Pop $R9
        Pop $R9
        Pop $R9
    ${Loop}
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

; The entry's values, written and recorded (and so restored) from this one list: macro is
; inserted with each value's type, name and the value this install writes.
!macro EntryValues macro
    !insertmacro ${macro} Str "DisplayName" "${PRODUCT} ${VERSION_SHORT}"
    !insertmacro ${macro} Str "DisplayVersion" "${VERSION_SHORT}"
    !insertmacro ${macro} Str "Publisher" "${PUBLISHER}"
    !insertmacro ${macro} Str "InstallLocation" "${OWN_FOLDER}"
    !insertmacro ${macro} Str "UninstallString" '"${OWN_FOLDER}\${UNINSTALLER}"'
    !insertmacro ${macro} Str "QuietUninstallString" '"${OWN_FOLDER}\${UNINSTALLER}" /S'
    !insertmacro ${macro} DWORD "EstimatedSize" "$EntrySize"
    !insertmacro ${macro} DWORD "NoModify" 1
    !insertmacro ${macro} DWORD "NoRepair" 1
!macroend

; Writes one value of the entry, then records how to put it back as it was: its value and type,
; or that it was not there. (NSIS reads a value of the other type too, and says so by the error
; flag.) A write that failed wrote nothing, and the install stops with the previous state back.
!macro WriteEntryValue type name value
    ClearErrors
    ReadReg${type} $R0 HKLM "${ENTRY_KEY}" "${name}"
    ${IfNot} ${Errors}
        StrCpy $R1 "${type}"
    ${ElseIf} $R0 != ""
        !if "${type}" == "DWORD"
            StrCpy $R1 "Str"
        !else
            StrCpy $R1 "DWORD"
        !endif
    ${Else}
        StrCpy $R1 ""
    ${EndIf}
    ClearErrors
    WriteReg${type} HKLM "${ENTRY_KEY}" "${name}" `${value}`
    ${If} ${Errors}
        !insertmacro FailNotWritten "The entry of the installed programs (${name})"
    ${EndIf}
    ${If} $R1 == ""
        !insertmacro Record novalue "${name}" "" ""
    ${Else}
        !insertmacro Record value "${name}" "$R1" "$R0"
    ${EndIf}
!macroend
