# Sourced by the picture scripts. make_office_home DIR: a home folder for one run of
# LibreOffice: a fresh profile that shows no tip or first-start page at its first start,
# and .xlsx files opened by Calc through xdg-open. Exports HOME and the XDG folders.
make_office_home() {
  export HOME=$1 XDG_CONFIG_HOME=$1/.config XDG_DATA_HOME=$1/.local/share
  mkdir -p "$XDG_CONFIG_HOME/libreoffice/4/user"
  cat >"$XDG_CONFIG_HOME/libreoffice/4/user/registrymodifications.xcu" <<'XCU'
<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="ShowTipOfTheDay" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="FirstRun" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Setup/Product"><prop oor:name="ooSetupLastVersion" oor:op="fuse"><value>99.0</value></prop></item>
</oor:items>
XCU
  xdg-mime default libreoffice-calc.desktop \
    application/vnd.openxmlformats-officedocument.spreadsheetml.sheet
}
