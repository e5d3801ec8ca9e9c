; LumoraSetup.exe: installs Lumora for the current user alone, without asking for administrator
; rights, under %LOCALAPPDATA%\Programs\Lumora, with a Start menu entry and an uninstaller that
; Windows lists under "Apps". "Start Lumora when I sign in" is on unless the user unticks it or
; passes /NOAUTOSTART; it writes the same Run value as the window's switch. A copy of Lumora that
; runs is asked to end through its own window (it stores the segment in progress first), and
; after an update the new one starts in the tray. Without the WebView2 runtime the installer says
; what that means before it finishes. The uninstaller ends a running copy the same way, removes
; the program and every registry entry the program writes, and keeps the user's recordings
; (%APPDATA%\app.lumora.desktop) unless the user ticks their removal or passes /REMOVEDATA; a
; silent uninstall (/S) keeps them. With them goes the web view's cache (%LOCALAPPDATA%\
; app.lumora.desktop).
;
;   makensis -DPROGRAM=<Lumora.exe> -DVERSION=<x.y.z> -DOUTFILE=<LumoraSetup.exe> -DICON=<lumora.ico> lumora.nsi
;
; scripts/package-windows does this for the Windows build.

; A 64-bit installer for the 64-bit program; it needs no 32-bit layer (WOW64) to run.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!ifndef PROGRAM | VERSION | OUTFILE | ICON
  !error "PROGRAM, VERSION, OUTFILE and ICON must be defined"
!endif

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define PRODUCT "Lumora"
!define DATA_FOLDER "app.lumora.desktop"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Lumora"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define NATIVE_HOST "com.lumora.desktop"
!define APPROVED_KEY "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
; The class of the running program's hidden window, and the message that asks it to end as the
; end of the session does (WM_APP + 3).
!define SHELL_WINDOW_CLASS "app.lumora.desktop.shell"
!define END_MESSAGE 0x8003
; How long a running copy gets to store what it holds and end, in milliseconds.
!define END_WAIT 15000
; The WebView2 runtime's client key with Edge Update, whose "pv" names the installed version.
!define RUNTIME_KEY "Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define RUNTIME_DOWNLOAD "https://go.microsoft.com/fwlink/p/?LinkId=2124703"

Var WasRunning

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

; The program's own icon, in every size Explorer draws it at.
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_COMPONENTSPAGE_NODESC

!insertmacro MUI_PAGE_COMPONENTS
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
LangString AutostartSection ${LANG_ENGLISH} "Start Lumora when I sign in"
LangString AutostartSection ${LANG_RUSSIAN} "Запускать Lumora при входе в систему"
LangString NoRuntimeText ${LANG_ENGLISH} "Lumora's window needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer.$\n$\nRecording and the icon in the notification area work meanwhile: the icon's menu switches recording on and off.$\n$\nOpen the download page of the WebView2 Runtime?"
LangString NoRuntimeText ${LANG_RUSSIAN} "Для окна Lumora нужна среда Microsoft Edge WebView2 Runtime, а на этом компьютере она не установлена.$\n$\nЗапись и значок в области уведомлений тем временем работают: меню значка включает и выключает запись.$\n$\nОткрыть страницу загрузки среды WebView2 Runtime?"

; A running program holds its file open and would keep writing to what is being replaced or
; removed: it is asked to end, through its window, and waited for. One that does not end in time
; is left alone, and the installer stops with code 2.
!macro EndRunningProgram
  StrCpy $WasRunning 0
  FindWindow $0 "${SHELL_WINDOW_CLASS}"
  ${If} $0 <> 0
    StrCpy $WasRunning 1
    System::Call 'user32::GetWindowThreadProcessId(p r0, *i 0 r1) i'
    ; SYNCHRONIZE: enough to wait for the process.
    System::Call 'kernel32::OpenProcess(i 0x00100000, i 0, i r1) p .r2'
    SendMessage $0 ${END_MESSAGE} 0 0 /TIMEOUT=${END_WAIT}
    ${If} $2 != 0
      System::Call 'kernel32::WaitForSingleObject(p r2, i ${END_WAIT}) i'
      System::Call 'kernel32::CloseHandle(p r2)'
    ${EndIf}
    FindWindow $0 "${SHELL_WINDOW_CLASS}"
    ${If} $0 <> 0
      MessageBox MB_ICONEXCLAMATION|MB_OK "$(RunningText)" /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
  ${EndIf}
!macroend

; Whether a "pv" value names an installed runtime, per machine (32-bit view) or per user.
!macro CheckRuntimeValue ROOT
  ReadRegStr $0 ${ROOT} "${RUNTIME_KEY}" "pv"
  ${If} $0 != ""
  ${AndIf} $0 != "0.0.0.0"
    StrCpy $1 1
  ${EndIf}
!macroend


Section "Lumora" SectionProgram
  SectionIn RO
  ; Only now, once the user has gone through the pages: cancelled, the setup leaves Lumora running.
  !insertmacro EndRunningProgram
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
  ; Unticked, autostart is off, also where an earlier install or the window had switched it on.
  DeleteRegValue HKCU "${RUN_KEY}" "Lumora"
SectionEnd

; The same value as the window's switch writes: the quoted path and "--hidden". A choice the user
; made in Task Manager's Startup page stays as it is.
Section "$(AutostartSection)" SectionAutostart
  WriteRegStr HKCU "${RUN_KEY}" "Lumora" '"$INSTDIR\Lumora.exe" --hidden'
SectionEnd

; After the sections, whose indices it names.
Function .onInit
  ; A silent install keeps autostart on unless /NOAUTOSTART says otherwise.
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/NOAUTOSTART" $1
  ${IfNot} ${Errors}
    !insertmacro UnselectSection ${SectionAutostart}
  ${EndIf}
FunctionEnd

Function .onInstSuccess
  StrCpy $1 0
  SetRegView 32
  !insertmacro CheckRuntimeValue HKLM
  SetRegView 64
  !insertmacro CheckRuntimeValue HKCU
  ${If} $1 == 0
    MessageBox MB_ICONINFORMATION|MB_YESNO "$(NoRuntimeText)" /SD IDNO IDNO +2
    ExecShell "open" "${RUNTIME_DOWNLOAD}"
  ${EndIf}
  ; The copy that ran before an update runs again, in the tray, as it would at sign-in.
  ${If} $WasRunning == 1
    Exec '"$INSTDIR\Lumora.exe" --hidden'
  ${EndIf}
FunctionEnd

Section "-un.Program"
  !insertmacro EndRunningProgram
  ; What the program itself writes: the autostart value and the native messaging host's keys of
  ; the browsers it registers with.
  DeleteRegValue HKCU "${RUN_KEY}" "Lumora"
  DeleteRegValue HKCU "${APPROVED_KEY}" "Lumora"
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
  ; The web view's profile, kept in the local data: a cache of this computer's.
  RMDir /r "$LOCALAPPDATA\${DATA_FOLDER}"
SectionEnd

; After the sections, whose indices it names.
Function un.onInit
  ; The data go only when asked: ticked on the components page, or /REMOVEDATA on the command line.
  ${un.GetParameters} $0
  ClearErrors
  ${un.GetOptions} $0 "/REMOVEDATA" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SectionData}
  ${EndIf}
FunctionEnd
