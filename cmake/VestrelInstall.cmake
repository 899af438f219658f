# Installation: `cmake --install build --prefix <dir>` puts the program and
# its assets into libexec/vestrel, a launcher into bin (it starts the program
# in ${XDG_CONFIG_HOME:-~/.config}/vestrel, where "qln.ini" lives), the
# desktop entry into share/applications and the icon set into the hicolor theme.
include(GNUInstallDirs)

set(VESTREL_PROGRAM_DIR ${CMAKE_INSTALL_LIBEXECDIR}/vestrel)
install(TARGETS vestrel RUNTIME DESTINATION ${VESTREL_PROGRAM_DIR})
# The program looks for its sounds and pictures beside itself.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/assets/ DESTINATION ${VESTREL_PROGRAM_DIR}
        PATTERN icons EXCLUDE PATTERN desktop EXCLUDE)

# The launcher finds the program relative to itself, so the tree can move.
file(RELATIVE_PATH VESTREL_PROGRAM_FROM_BIN /p/${CMAKE_INSTALL_BINDIR} /p/${VESTREL_PROGRAM_DIR})
configure_file(${PROJECT_SOURCE_DIR}/assets/desktop/vestrel-launcher.in
               ${PROJECT_BINARY_DIR}/vestrel-launcher @ONLY)
install(PROGRAMS ${PROJECT_BINARY_DIR}/vestrel-launcher DESTINATION ${CMAKE_INSTALL_BINDIR}
        RENAME vestrel)

# The desktop entry names the launcher by its full path, which is only known
# at install time (--prefix may differ from the configured prefix).
install(CODE "
  set(VESTREL_LAUNCHER \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/vestrel\")
  configure_file(\"${PROJECT_SOURCE_DIR}/assets/desktop/vestrel.desktop.in\"
                 \"${PROJECT_BINARY_DIR}/install/vestrel.desktop\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\"
       TYPE FILE FILES \"${PROJECT_BINARY_DIR}/install/vestrel.desktop\")
")

foreach(size 16 32 48 64 128 256)
  install(FILES ${PROJECT_SOURCE_DIR}/assets/icons/vestrel-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME vestrel.png)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/assets/icons/vestrel.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
