; The Windows setup program of Zorvan Now Playing: puts zorvan.dll and its uninstaller in its own
; folder, "$PROGRAMFILES32\Zorvan Now Playing", which only administrators can change, registers the
; DLL and adds one entry to the installed programs; its uninstaller takes back exactly that and
; never the user's template zvcustom.txt, which stays in the host's plug-in directory, where the
; plug-in finds it through the host's key. Nothing outside its own folder is opened, moved, created
; or deleted: the setup program runs elevated, and what a standard user can change must never
; steer what it loads or deletes.
;
;   makensis -DDLL=path\zorvan.dll -DOUTFILE=setup.exe -DWORDS=words.nsh -DVERSION_MAJOR=1
;            -DVERSION_MINOR=5 -DVERSION_RESOURCE=1.05 -DVERSION_SHORT=1.5
;            [-DSIGN_COMMAND=command] setup.nsi
;
; (packaging/release.sh writes words.nsh, the commands and tags of announce/words.h.)
;
; The parts, one concern each:
;   setup-settings.nsh   names, exit codes, pages
;   setup-journal.nsh    the undo journal and the rollback that replays it
;   setup-install.nsh    the install
;   setup-uninstall.nsh  the uninstall
; Functions take their arguments on the stack and leave their results there, to be popped; they
; keep the registers they use.
;
; Silent: setup.exe /S; the uninstaller takes /S as well.
; Exit codes:
;   0  installed (uninstalled) completely
;   1  cancelled by the user
;   3  zorvan.dll is in use by the host: nothing was changed
;   4  zorvan.dll could not be registered (unregistered): the previous state is back (is kept)
;   5  a file or the entry could not be written (disk full, access denied, held by another
;      program): the previous state is back; (uninstaller) the entry could not be removed:
;      nothing was removed, the DLL is registered again; run it again
;   6  (uninstaller) uninstalled, but zorvan.dll was in use: it goes when Windows restarts
;   7  not its own folder: /D= named another folder, or the uninstaller runs from (or _?= names)
;      another folder: nothing was changed, nothing was loaded
;   8  the install failed and so did putting the previous state back: the message names what
;      could not be put back
;   9  an earlier uninstall left zorvan.dll to be deleted when Windows restarts: restart Windows
;      first; nothing was changed
;  10  the file operations Windows is to carry out at its next start could not be read, so
;      Setup cannot tell whether they would delete the new zorvan.dll: nothing was changed
; (The uninstaller gives its codes only when run in place, /S _?=FOLDER; a plain /S runs a copy of
; it and exits 0 whatever that copy does.)

!include "${__FILEDIR__}/setup-settings.nsh"
!include "${__FILEDIR__}/setup-journal.nsh"
!include "${__FILEDIR__}/setup-install.nsh"
!include "${__FILEDIR__}/setup-uninstall.nsh"
