; The uninstall: from the install folder only, and nothing is removed unless the DLL has taken
; back its registration.

; The uninstaller loads zorvan.dll from its folder as an administrator: only from its own, and
; only when it runs from there. (Run from elsewhere, or with _?= naming elsewhere, $INSTDIR names
; that folder.)
; A plain run (not in place) has NSIS copy the uninstaller to $TEMP\~nsu<number>.tmp\Un.exe (as
; NSIS 3.08 names it) and start that copy with _?= its own folder: that
; copy may run from there.
Function un.onInit
    StrCpy $0 ""
    ${If} $EXEDIR != $INSTDIR
        StrCpy $0 1
        GetFullPathName $1 "$EXEDIR\.."
        GetFullPathName $2 "$TEMP"
        StrLen $3 $1
        StrCpy $3 $EXEDIR "" $3 ; "\~nsu<number>.tmp"
        StrCpy $4 $3 5
        StrCpy $3 $3 "" -4
        StrCpy $5 $EXEFILE 2
        StrCpy $6 $EXEFILE "" -4
        ${If} $1 == $2
        ${AndIf} $4 == "\~nsu"
        ${AndIf} $3 == ".tmp"
        ${AndIf} $5 == "Un"
        ${AndIf} $6 == ".exe"
            StrCpy $0 ""
        ${EndIf}
    ${EndIf}
    ${If} $INSTDIR != "${OWN_FOLDER}"
    ${OrIf} $0 == 1
        MessageBox MB_OK|MB_ICONSTOP "This uninstaller removes ${PRODUCT} only from its own folder, ${OWN_FOLDER}, where only administrators can change it, and only when it runs from there: it runs from $EXEDIR, for $INSTDIR. Nothing was changed." /SD IDOK
        SetErrorLevel ${EXIT_NOT_OWN_FOLDER}
        Quit
    ${EndIf}
    StrCpy $INSTDIR "${OWN_FOLDER}"
FunctionEnd

; Registers the DLL again after a step that removed nothing failed; $0 says so when that fails too.
!macro un.RegisterAgain failedText
    ClearErrors
    RegDLL "$INSTDIR\${DLL_NAME}"
    StrCpy $0 ""
    ${If} ${Errors}
        DetailPrint "${DLL_NAME} could not be registered again."
        StrCpy $0 "${failedText}"
    ${EndIf}
!macroend

Section "Uninstall"
    SetRegView 32
    ; Nothing is removed unless the DLL has taken back its registration: an entry or a file gone
    ; while the CLSID still names the DLL would leave the host a plug-in it cannot load.
    ClearErrors
    UnRegDLL "$INSTDIR\${DLL_NAME}"
    ${If} ${Errors}
        ; A DLL that took back part of its registration before it failed (a key it may not
        ; delete) writes it again, so that the plug-in works on as before.
        !insertmacro un.RegisterAgain " It could not be registered again either: if the chat host does not find the plug-in, run Setup again."
        DetailPrint "${DLL_NAME} could not be unregistered; nothing was removed."
        MessageBox MB_OK|MB_ICONSTOP "$INSTDIR\${DLL_NAME} could not be unregistered, so nothing was removed: ${PRODUCT} is installed as before.$0 Run the uninstaller again as an administrator; if the file is missing or damaged, run Setup again first." /SD IDOK
        SetErrorLevel ${EXIT_NOT_REGISTERED}
        Abort "${DLL_NAME} could not be unregistered; nothing was removed."
    ${EndIf}
    ; An entry that stays would name an uninstaller that is gone: the DLL is registered again and
    ; nothing is removed, so that running the uninstaller again can finish.
    DeleteRegKey HKLM "${ENTRY_KEY}"
    ClearErrors
    ReadRegStr $0 HKLM "${ENTRY_KEY}" "DisplayName"
    ${IfNot} ${Errors}
        !insertmacro un.RegisterAgain " ${DLL_NAME} could not be registered again: run Setup again."
        DetailPrint "The entry of the installed programs could not be removed; nothing was removed."
        MessageBox MB_OK|MB_ICONSTOP "The entry of ${PRODUCT} in the installed programs could not be removed, so nothing was removed.$0 Run the uninstaller again as an administrator once the cause (a policy, another program holding the key) is gone." /SD IDOK
        SetErrorLevel ${EXIT_NOT_WRITTEN}
        Abort "The entry could not be removed; nothing was removed."
    ${EndIf}
    ; What a killed setup run left under names of our own.
    Call un.RemoveLeftAside
    StrCpy $4 "${PRODUCT} has been removed from this computer."
    StrCpy $5 ""
    ClearErrors
    Delete "$INSTDIR\${DLL_NAME}"
    ${If} ${Errors}
        ; The host still has it loaded: it is unregistered now, and deleted when Windows restarts
        ; under a name of our own, so that a setup program run before the restart keeps the
        ; zorvan.dll it installs.
        Call un.FreeAsideName
        Pop $1
        ClearErrors
        Rename "$INSTDIR\${DLL_NAME}" "$1"
        ${If} ${Errors}
        ${OrIfNot} ${FileExists} "$1"
            DetailPrint "${DLL_NAME} is in use and could not be renamed; it stays."
            StrCpy $4 "${PRODUCT} has been unregistered and removed from the installed programs."
            StrCpy $5 "The chat host still has $INSTDIR\${DLL_NAME} loaded: delete that file once the host is closed."
        ${Else}
            Delete /REBOOTOK "$1"
            DetailPrint "${DLL_NAME} is in use; it is deleted, as $1, when Windows restarts."
            StrCpy $4 "${PRODUCT} has been unregistered and removed from the installed programs."
            StrCpy $5 "The chat host still has $INSTDIR\${DLL_NAME} loaded, so that file is deleted when Windows restarts."
        ${EndIf}
        SetErrorLevel ${EXIT_REMOVED_AT_RESTART}
    ${EndIf}
    ; (An uninstaller run in place, _?=, cannot delete itself; the copy Windows starts can.)
    Delete "$INSTDIR\${UNINSTALLER}"
    ; The folder is our own: it goes once it is empty (at the restart, when a file in use stays),
    ; so that an install afterwards finds no folder and makes it again.
    SetOutPath "$PROGRAMFILES32"
    RMDir /REBOOTOK "$INSTDIR"
    ; What a last page would say, in the details list.
    DetailPrint "$4"
    ${If} $5 != ""
        DetailPrint "$5"
    ${EndIf}
    DetailPrint "Your custom announce text (zvcustom.txt) stays in the chat host's plug-in directory."
SectionEnd
