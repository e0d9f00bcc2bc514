; The Windows setup program of Zorvan Now Playing: puts zorvan.dll where the chat host keeps its
; plug-ins, registers it and adds one entry to the installed programs; its uninstaller takes back
; exactly that and never the user's template zvcustom.txt.
;
;   makensis -DDLL=path\zorvan.dll -DOUTFILE=setup.exe -DVERSION_MAJOR=1 -DVERSION_MINOR=5
;            -DVERSION_RESOURCE=1.05 -DVERSION_SHORT=1.5 setup.nsi
;
; Silent: setup.exe /S [/D=folder]; the uninstaller takes /S as well.

Unicode true
ManifestDPIAware true
RequestExecutionLevel admin
SetCompressor /SOLID lzma
; The installed files carry the time of their install, not of the build, so that two builds of one
; commit give the same setup program.
SetDateSave off

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!define PRODUCT "Zorvan Now Playing"
!define PUBLISHER "Varnock"
!define HOST_KEY "SOFTWARE\Varnock\Quibbel2"
!define ENTRY_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Zorvan Now Playing"
!define UNINSTALLER "Uninstall Zorvan Now Playing.exe"
!define OWN_FOLDER "$PROGRAMFILES32\Zorvan Now Playing"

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

Var FolderText   ; the folder page's words: where the host keeps its plug-ins, or that it is not there
Var Upgrading    ; 1 when a zorvan.dll is already in the folder

!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TEXT "This installs ${PRODUCT} ${VERSION_SHORT}, the plug-in that announces in your chats the song Zorvan2000 is playing.$\r$\n$\r$\nClose the chat host before you go on, so that the plug-in can be replaced.$\r$\n$\r$\n$_CLICK"
!insertmacro MUI_PAGE_WELCOME
!define MUI_DIRECTORYPAGE_TEXT_TOP "$FolderText"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TEXT "${PRODUCT} ${VERSION_SHORT} is installed in $INSTDIR and registered. Start the chat host: the commands /xzvs, /xzvc, /xzvsettext and /xzvad and the tags (!XZVS), (!XZVA) and (!XZVT) are there."
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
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

Function .onInit
    SetRegView 32
    ; /D= has set the folder already when it differs from the default.
    ${If} $INSTDIR == "${OWN_FOLDER}"
        ReadRegStr $0 HKLM "${ENTRY_KEY}" "InstallLocation"
        ${If} $0 != ""
        ${AndIf} ${FileExists} "$0\zorvan.dll"
            StrCpy $INSTDIR $0 ; an installed copy is upgraded where it is
        ${EndIf}
    ${EndIf}
    !insertmacro HostPluginDir $1
    ${If} $1 != ""
        ${If} $INSTDIR == "${OWN_FOLDER}"
            StrCpy $INSTDIR $1
        ${EndIf}
        StrCpy $FolderText "The chat host keeps its plug-ins in $1; Setup installs ${PRODUCT} there, where the host finds its custom announce text. To install it elsewhere, choose another folder."
    ${Else}
        StrCpy $FolderText "The chat host was not found on this computer (it names no plug-in directory), so Setup installs ${PRODUCT} in a folder of its own. If the host is installed later, install the plug-in again to put it where the host keeps its plug-ins."
    ${EndIf}
FunctionEnd

Section "Zorvan Now Playing" Main
    SectionIn RO
    SetRegView 32
    InitPluginsDir
    SetOutPath "$INSTDIR"
    StrCpy $Upgrading 0
    ${If} ${FileExists} "$INSTDIR\zorvan.dll"
        StrCpy $Upgrading 1
        ; A DLL the host has loaded cannot be opened for writing: ask for the host to be closed.
        retry:
        ClearErrors
        FileOpen $0 "$INSTDIR\zorvan.dll" a
        ${If} ${Errors}
            MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$INSTDIR\zorvan.dll is in use, most likely by the chat host, so it cannot be replaced.$\r$\n$\r$\nClose the chat host, then choose Retry. Cancel leaves the installed plug-in as it is." /SD IDCANCEL IDRETRY retry
            DetailPrint "zorvan.dll is in use; nothing was changed."
            SetErrorLevel 3
            Abort "zorvan.dll is in use; nothing was changed."
        ${EndIf}
        FileClose $0
        CopyFiles /SILENT "$INSTDIR\zorvan.dll" "$PLUGINSDIR\zorvan.dll.previous"
    ${EndIf}

    File "/oname=zorvan.dll" "${DLL}"
    ClearErrors
    RegDLL "$INSTDIR\zorvan.dll"
    ${If} ${Errors}
        ; Leave the computer as it was: the previous plug-in back in place, or nothing at all.
        ${If} $Upgrading == 1
            CopyFiles /SILENT "$PLUGINSDIR\zorvan.dll.previous" "$INSTDIR\zorvan.dll"
            RegDLL "$INSTDIR\zorvan.dll"
        ${Else}
            Delete "$INSTDIR\zorvan.dll"
            ${If} $INSTDIR == "${OWN_FOLDER}"
                SetOutPath "$TEMP" ; a folder that is the current one cannot go
                RMDir "$INSTDIR"
            ${EndIf}
        ${EndIf}
        MessageBox MB_OK|MB_ICONSTOP "zorvan.dll could not be registered, so ${PRODUCT} was not installed. Run Setup again as an administrator; if it fails again, the file may be damaged: download it anew." /SD IDOK
        SetErrorLevel 4
        Abort "zorvan.dll could not be registered."
    ${EndIf}

    WriteUninstaller "$INSTDIR\${UNINSTALLER}"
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
SectionEnd

Section "Uninstall"
    SetRegView 32
    ClearErrors
    UnRegDLL "$INSTDIR\zorvan.dll"
    Delete /REBOOTOK "$INSTDIR\zorvan.dll"
    Delete "$INSTDIR\${UNINSTALLER}"
    DeleteRegKey HKLM "${ENTRY_KEY}"
    ; The template zvcustom.txt is the user's, and the host's plug-in directory is the host's:
    ; only a folder of our own goes, and only when nothing else is in it.
    ${If} $INSTDIR == "${OWN_FOLDER}"
        RMDir "$INSTDIR"
    ${EndIf}
SectionEnd
