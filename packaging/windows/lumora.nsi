; LumoraSetup.exe: installs Lumora for the current user alone, without asking for administrator
; rights, under %LOCALAPPDATA%\Programs\Lumora, with a Start menu entry and an uninstaller that
; Windows lists under "Apps". The uninstaller removes the program and every registry entry the
; program writes, and keeps the user's recordings (%APPDATA%\app.lumora.desktop) unless the user
; ticks their removal or passes /REMOVEDATA; a silent uninstall (/S) keeps them.
;
;   makensis -DPROGRAM=<Lumora.exe> -DVERSION=<x.y.z> -DOUTFILE=<LumoraSetup.exe> lumora.nsi
;
; scripts/package-windows does this for the Windows build.

; A 64-bit installer for the 64-bit program; it needs no 32-bit layer (WOW64) to run.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!ifndef PROGRAM | VERSION | OUTFILE
  !error "PROGRAM, VERSION and OUTFILE must be defined"
!endif

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define PRODUCT "Lumora"
!define DATA_FOLDER "app.lumora.desktop"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Lumora"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define NATIVE_HOST "com.lumora.desktop"
; The class of the running program's hidden window.
!define SHELL_WINDOW_CLASS "app.lumora.desktop.shell"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Lumora"
BrandingText "${PRODUCT} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Lumora"

!define MUI_ICON "${NSISDIR}\Contrib\Graphics\Icons\modern-install.ico"
!define MUI_UNICON "${NSISDIR}\Contrib\Graphics\Icons\modern-uninstall.ico"
!define MUI_COMPONENTSPAGE_NODESC

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\Lumora.exe"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Russian"

LangString RunningText ${LANG_ENGLISH} "Lumora is running. Quit it from its tray menu, then try again."
LangString RunningText ${LANG_RUSSIAN} "Lumora запущена. Закройте ее через меню в трее и повторите."
LangString DataSection ${LANG_ENGLISH} "My recordings and settings"
LangString DataSection ${LANG_RUSSIAN} "Мои записи и настройки"

; A running program holds its file open and would keep writing to what is being removed.
!macro RefuseWhileRunning
  FindWindow $0 "${SHELL_WINDOW_CLASS}"
  ${If} $0 <> 0
    MessageBox MB_ICONEXCLAMATION|MB_OK "$(RunningText)" /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
!macroend

Function .onInit
  !insertmacro RefuseWhileRunning
FunctionEnd

Section "Lumora" SectionProgram
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "/oname=Lumora.exe" "${PROGRAM}"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Lumora.lnk" "$INSTDIR\Lumora.exe"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Lumora.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "-un.Program"
  ; What the program itself writes: the autostart value and the native messaging host's keys of
  ; the browsers it registers with.
  DeleteRegValue HKCU "${RUN_KEY}" "Lumora"
  DeleteRegKey HKCU "Software\Google\Chrome\NativeMessagingHosts\${NATIVE_HOST}"
  DeleteRegKey HKCU "Software\Microsoft\Edge\NativeMessagingHosts\${NATIVE_HOST}"
  DeleteRegKey HKCU "Software\Chromium\NativeMessagingHosts\${NATIVE_HOST}"
  DeleteRegKey HKCU "Software\BraveSoftware\Brave-Browser\NativeMessagingHosts\${NATIVE_HOST}"
  DeleteRegKey HKCU "Software\Yandex\YandexBrowser\NativeMessagingHosts\${NATIVE_HOST}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"

  ; The program's folder goes last: its absence says the rest is done.
  Delete "$SMPROGRAMS\Lumora.lnk"
  Delete "$INSTDIR\Lumora.exe"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd

Section /o "un.$(DataSection)" SectionData
  RMDir /r "$APPDATA\${DATA_FOLDER}"
SectionEnd

; After the sections, whose indices it names.
Function un.onInit
  !insertmacro RefuseWhileRunning
  ; The data go only when asked: ticked on the components page, or /REMOVEDATA on the command line.
  ${un.GetParameters} $0
  ClearErrors
  ${un.GetOptions} $0 "/REMOVEDATA" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SectionData}
  ${EndIf}
FunctionEnd
