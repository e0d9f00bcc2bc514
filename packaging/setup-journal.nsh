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
    ${ElseIf} $0 == "reregister" ; the previous DLL's registration, once it is back in place
        ; (A failed registration wrote nothing, the DLL takes back its own writes; a successful one
        ; wrote the same keys for the new file. Only the previous DLL itself, back under its name,
        ; writes its own again.)
        ${If} $Registering == 1
        ${AndIf} $NotRestored == ""
            RegDLL "$1"
            !insertmacro UndoChecked "the registration of the previous ${DLL_NAME}"
        ${EndIf}
    ${ElseIf} $0 == "entry" ; a key of the installed programs, $1: exported as it was to $2, or
        ; (with $2 "") not there. Deleted, then imported: each value back with its own type and
        ; bytes, whatever they are.
        Push $4
        DeleteRegKey HKLM "$1"
        ${If} $2 != ""
            ClearErrors
            ExecWait '"$SYSDIR\reg.exe" import "$2" /reg:32' $4
            ${If} $4 != 0
                SetErrors
            ${EndIf}
            !insertmacro UndoChecked "the entry $1 of the installed programs (saved in $2)"
            ${IfNot} ${Errors}
                Delete "$2"
            ${EndIf}
        ${Else}
            Push "$1"
            Call KeyIsThere
            Pop $4
            ClearErrors
            ${If} $4 == 1
                SetErrors
            ${EndIf}
            !insertmacro UndoChecked "the entry $1 of the installed programs (it is still there)"
        ${EndIf}
        Pop $4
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
        ${If} $R9 == "entry"
            Pop $R9
            Pop $R9 ; the saved entry, no longer needed
            ${If} $R9 != ""
                Delete "$R9"
            ${EndIf}
            Pop $R9
        ${Else}
            Pop $R9
            Pop $R9
            Pop $R9
        ${EndIf}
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

; Push a key of the installed programs; pops 1 when it is there (it has a value or a subkey), ""
; when it is not.
Function KeyIsThere
    Exch $0
    Push $1
    ClearErrors
    EnumRegValue $1 HKLM "$0" 0
    ${If} ${Errors}
        ClearErrors
        EnumRegKey $1 HKLM "$0" 0
    ${EndIf}
    ${If} ${Errors}
    ${OrIf} $1 == ""
        StrCpy $0 ""
    ${Else}
        StrCpy $0 1
    ${EndIf}
    ClearErrors
    Pop $1
    Exch $0
FunctionEnd

; Records how to put the key of the installed programs back as it is now: exported (values of
; every type, byte for byte, also an empty key) to a file of our own in the install folder, or that
; it is not there. A key that is there but cannot be exported stops the install, with the
; previous state back.
!macro RecordEntry key
    Call FreeAsideName
    Pop $R1
    ClearErrors
    ExecWait '"$SYSDIR\reg.exe" export "HKLM\${key}" "$R1" /y /reg:32' $R0
    ${If} ${Errors}
    ${OrIf} $R0 != 0
    ${OrIfNot} ${FileExists} "$R1"
        Delete "$R1"
        StrCpy $R1 ""
        Push "${key}"
        Call KeyIsThere
        Pop $R0
        ${If} $R0 == 1
            !insertmacro FailNotWritten "A copy of the entry of the installed programs (${key})"
        ${EndIf}
    ${EndIf}
    !insertmacro Record entry "${key}" "$R1" ""
!macroend

; Writes one value of the entry, which RecordEntry has saved. A write that failed wrote nothing,
; and the install stops with the previous state back.
!macro WriteEntryValue type name value
    ClearErrors
    WriteReg${type} HKLM "${ENTRY_KEY}" "${name}" `${value}`
    ${If} ${Errors}
        !insertmacro FailNotWritten "The entry of the installed programs (${name})"
    ${EndIf}
!macroend
