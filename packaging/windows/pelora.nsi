; pelora-setup.exe: installs the agent for the current Windows user, without administrator
; rights, into %LOCALAPPDATA%\Programs\Pelora, where the self-update can replace pelora.exe and
; the "data" folder beside it is writable. Built by CMake (packaging/windows/CMakeLists.txt):
;   makensis -INPUTCHARSET UTF8 -DVERSION=1.0.0 -DSOURCE=<folder with pelora.exe and
;            pelora.json> -DICON=<pelora.ico> -DOUTFILE=<pelora-setup.exe> pelora.nsi
; Silent use: "pelora-setup.exe /S" installs or upgrades in place (a running agent is ended
; first and started again afterwards); "uninstall.exe /S" removes the program but keeps the
; data folder.

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!ifndef VERSION
  !error "VERSION is not defined"
!endif
!ifndef SOURCE
  !error "SOURCE is not defined"
!endif
!ifndef ICON
  !error "ICON is not defined"
!endif
!ifndef OUTFILE
  !error "OUTFILE is not defined"
!endif

!define PRODUCT "Pelora"
!define PUBLISHER "Pelora"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Pelora"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Pelora"
BrandingText "${PRODUCT} ${VERSION}"

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

!define MUI_WELCOMEPAGE_TEXT "Pelora ${VERSION}을(를) 이 PC의 현재 사용자용으로 설치합니다.$\r$\n$\r$\n설치 폴더: $LOCALAPPDATA\Programs\Pelora$\r$\n$\r$\n이미 설치되어 있으면 실행 중인 Pelora를 닫고 새 버전으로 바꿉니다. 가게 정보가 든 data 폴더는 그대로 둡니다.$\r$\n$\r$\n창을 보려면 Microsoft Edge WebView2 런타임이 필요합니다(Windows 10/11에는 기본으로 들어 있습니다)."
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\pelora.exe"
!define MUI_FINISHPAGE_RUN_TEXT "지금 Pelora 실행"
; The second box of the finish page is the start with Windows; the entry itself is written by
; the install and removed in finishLeave when the owner unticks the box.
!define MUI_FINISHPAGE_SHOWREADME ""
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Windows를 시작할 때 Pelora 자동 실행"
!define MUI_FINISHPAGE_SHOWREADME_FUNCTION startWithWindowsTicked
!define MUI_PAGE_CUSTOMFUNCTION_SHOW finishShow
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE finishLeave
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "Korean"

Var startWithWindows  ; 1: the Run entry is wanted
Var wasRunning        ; 1: an agent was ended before the files were replaced

; Ends every running pelora.exe of this user (the agent, or its update swap) and waits up to
; ten seconds until the program file can go.
!macro defineStopAgent un
Function ${un}stopAgent
  StrCpy $wasRunning 0
  nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM pelora.exe'
  Pop $0
  ${If} $0 == 0
    StrCpy $wasRunning 1
  ${EndIf}
  StrCpy $1 0
  ${Do}
    ClearErrors
    Delete "$INSTDIR\pelora.exe"
    ${IfNot} ${FileExists} "$INSTDIR\pelora.exe"
      ${Break}
    ${EndIf}
    IntOp $1 $1 + 1
    ${If} $1 >= 100
      ${Break}
    ${EndIf}
    Sleep 100
  ${Loop}
FunctionEnd
!macroend
!insertmacro defineStopAgent ""
!insertmacro defineStopAgent "un."

Function .onInit
  SetShellVarContext current
  StrCpy $startWithWindows 1
  ; An earlier install: the same folder, and the owner's choice about the start with Windows.
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
    StrCpy $INSTDIR $0
    ReadRegStr $1 HKCU "${RUN_KEY}" "${PRODUCT}"
    ${If} $1 == ""
      StrCpy $startWithWindows 0
    ${EndIf}
  ${EndIf}
FunctionEnd

Function startWithWindowsTicked
FunctionEnd

Function finishShow
  ${If} $startWithWindows == 1
    SendMessage $mui.FinishPage.ShowReadme 0x00F1 1 0  ; BM_SETCHECK, checked
  ${Else}
    SendMessage $mui.FinishPage.ShowReadme 0x00F1 0 0  ; unchecked
  ${EndIf}
FunctionEnd

Function finishLeave
  SendMessage $mui.FinishPage.ShowReadme 0x00F0 0 0 $0  ; BM_GETCHECK
  ${If} $0 == 1
    WriteRegStr HKCU "${RUN_KEY}" "${PRODUCT}" '"$INSTDIR\pelora.exe"'
  ${Else}
    DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  ${EndIf}
FunctionEnd

Section "Pelora"
  SetOutPath "$INSTDIR"
  Call stopAgent
  File "${SOURCE}/pelora.exe"
  File "${SOURCE}/pelora.json"
  ; Left by the self-update of the version replaced here.
  Delete "$INSTDIR\pelora.exe.new"
  Delete "$INSTDIR\pelora.exe.bak"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\pelora.exe" "" "$INSTDIR\pelora.exe" 0
  ${If} $startWithWindows == 1
    WriteRegStr HKCU "${RUN_KEY}" "${PRODUCT}" '"$INSTDIR\pelora.exe"'
  ${Else}
    DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  ${EndIf}

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\pelora.exe",0'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ; The program's files alone (KB), not the data folder.
  ${GetSize} "$INSTDIR" "/M=*.* /S=0K /G=0" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"

  ; A silent upgrade leaves the agent running as it found it; the finish page asks otherwise.
  ${If} $wasRunning == 1
  ${AndIf} ${Silent}
    Exec '"$INSTDIR\pelora.exe"'
  ${EndIf}
SectionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Uninstall"
  Call un.stopAgent
  Delete "$INSTDIR\pelora.exe"
  Delete "$INSTDIR\pelora.exe.new"
  Delete "$INSTDIR\pelora.exe.bak"
  Delete "$INSTDIR\pelora.json"
  Delete "$INSTDIR\uninstall.exe"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"

  ${If} ${FileExists} "$INSTDIR\data\*.*"
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "가게 정보와 암호화된 계정이 든 data 폴더도 지울까요?$\r$\n$\r$\n$INSTDIR\data$\r$\n$\r$\n[아니요]를 누르면 남겨 두고, 다시 설치하면 그대로 이어서 씁니다." /SD IDNO IDNO keepData
    RMDir /r "$INSTDIR\data"
  keepData:
  ${EndIf}
  RMDir "$INSTDIR"
  ; Last, so that the key's absence means the uninstall has finished.
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
