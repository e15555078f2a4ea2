; Tiklo's Windows installer: per-machine into Program Files, a Start-menu
; entry and an uninstaller. Built by data/windows/windows.cmake with
;   makensis -INPUTCHARSET UTF8 -DVERSION=x.y.z.w -DCOPYRIGHT=<line> -DICON=<tiklo.ico>
;            -DSTAGE=<folder with the programs> -DOUTFILE=<setup.exe>
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma

!include "MUI2.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tiklo"

Name "Tiklo ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Tiklo"
InstallDirRegKey HKLM "Software\Tiklo" "InstallDir"
RequestExecutionLevel admin
VIProductVersion "${VERSION}"
VIAddVersionKey /LANG=0 "ProductName" "Tiklo"
VIAddVersionKey /LANG=0 "FileDescription" "Tiklo installer"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${COPYRIGHT}"

; The line along the bottom of every page and the icon (of setup.exe, of the
; uninstaller, in the pages' header): this program's, not the tool's.
BrandingText "Tiklo ${VERSION}"
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"

; The licence first, as copyright.txt in the folder has it. The GPL needs no
; acceptance to use the program: the button goes on, as on other pages.
!define MUI_LICENSEPAGE_TEXT_BOTTOM "Tiklo je svobodný software: licence GNU GPL dává právo jej šířit a měnit. K jeho používání ji přijímat nemusíte."
!define MUI_LICENSEPAGE_BUTTON "$(^NextBtn)"
!insertmacro MUI_PAGE_LICENSE "${STAGE}/copyright.txt"
!define MUI_FINISHPAGE_RUN "$INSTDIR\tiklo.exe"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Czech"

Function .onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "Tiklo" SecTiklo
  SetOutPath "$INSTDIR"
  File /r "${STAGE}/*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Tiklo.lnk" "$INSTDIR\tiklo.exe"
  WriteRegStr HKLM "Software\Tiklo" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Tiklo"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Tiklo developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tiklo.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  ; The README beside the programs: there is no web page to point at.
  WriteRegStr HKLM "${UNINSTALL_KEY}" "URLInfoAbout" "$INSTDIR\README.txt"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "HelpLink" "$INSTDIR\README.txt"
  ; In KB, as Apps & features shows it: the files above, as makensis counted
  ; them (what else the folder holds is not Tiklo's).
  SectionGetSize ${SecTiklo} $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  ; Only what the installer put there: the folder may have been chosen by hand.
  Delete "$SMPROGRAMS\Tiklo.lnk"
  Delete "$INSTDIR\tiklo.exe"
  Delete "$INSTDIR\tiklo-cli.exe"
  Delete "$INSTDIR\copyright.txt"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\Qt6*.dll"
  Delete "$INSTDIR\libstdc++-6.dll"
  Delete "$INSTDIR\libgcc_s_seh-1.dll"
  Delete "$INSTDIR\libwinpthread-1.dll"
  Delete "$INSTDIR\platforms\qwindows.dll"
  Delete "$INSTDIR\styles\qwindowsvistastyle.dll"
  Delete "$INSTDIR\translations\*.qm"
  RMDir "$INSTDIR\translations"
  RMDir "$INSTDIR\platforms"
  RMDir "$INSTDIR\styles"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "Software\Tiklo"
SectionEnd
