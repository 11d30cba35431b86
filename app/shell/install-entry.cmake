# Run by `cmake --install`: the program's name in bin/ and its entry in the desktop's application menu,
# both naming the installed program.
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
file(MAKE_DIRECTORY "${root}/bin" "${root}/share/applications")
file(CREATE_LINK "../lib/arkel/arkel" "${root}/bin/arkel" SYMBOLIC)

# Exec quoting: `"`, `` ` ``, `$` and `\` escaped inside double quotes, then `\` doubled again as every
# string value's own escape, and `%` doubled for the field codes.
set(program "${CMAKE_INSTALL_PREFIX}/bin/arkel")
string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" exec "${program}")
string(REPLACE "\\" "\\\\" exec "${exec}")
string(REPLACE "%" "%%" exec "${exec}")
# StartupWMClass: the X11 class of the program's windows, its name in every language, by which panels
# and docks know the windows for this entry's.
file(WRITE "${root}/share/applications/app.delmar.arkel.desktop"
"[Desktop Entry]
Type=Application
Name=Holdwell
Name[ru]=Аркел
Comment=Encrypted backups, passwords and environment keys
Comment[ru]=Шифрованные копии, пароли и ключи окружения
Exec=\"${exec}\"
Icon=app.delmar.arkel
StartupWMClass=Holdwell
Categories=Utility;Archiving;
StartupNotify=false
")
message(STATUS "Installing: ${root}/share/applications/app.delmar.arkel.desktop")
