# cmake --install build --prefix <P>: the program folder goes to <P>/lib/strimble
# (the program finds its companions beside itself), with a link in <P>/bin and
# the desktop entry, icons and AppStream data under <P>/share.
# The capture helper is installed without its capability: granting it is the
# user's decision (see README, "Install and uninstall").
set(STRIMBLE_INSTALL_DIR lib/strimble)

install(TARGETS strimble strimble_capture strimble_nativehost closeme avformat
        RUNTIME DESTINATION ${STRIMBLE_INSTALL_DIR})
install(TARGETS Core LIBRARY DESTINATION ${STRIMBLE_INSTALL_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/resources/guide.html DESTINATION ${STRIMBLE_INSTALL_DIR})
list(TRANSFORM STRIMBLE_GUIDE_PICTURES PREPEND ${CMAKE_SOURCE_DIR}/resources/pictures/
     OUTPUT_VARIABLE guide_pictures)
install(FILES ${guide_pictures} DESTINATION ${STRIMBLE_INSTALL_DIR}/guide)
install(DIRECTORY DESTINATION ${STRIMBLE_INSTALL_DIR}/uactool)
install(DIRECTORY DESTINATION ${STRIMBLE_INSTALL_DIR}/Download)

install(FILES ${CMAKE_SOURCE_DIR}/resources/pictures/app.svg
        DESTINATION share/icons/hicolor/scalable/apps RENAME strimble.svg)
foreach(size IN LISTS STRIMBLE_ICON_SIZES)
  install(FILES ${STRIMBLE_ICON_DIR}/${size}/strimble.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/resources/io.github.tarnwick.Strimble.metainfo.xml
        DESTINATION share/metainfo)
# The browser extension, to load unpacked from where the guide says.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/extension/ DESTINATION share/strimble/extension)

set(STRIMBLE_SOURCE_DIR ${CMAKE_SOURCE_DIR})
string(CONFIGURE [[
  set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  set(src "@STRIMBLE_SOURCE_DIR@")

  # A reinstall must not overwrite the options of an install the user writes to.
  set(ini "${root}/lib/strimble/setting.ini")
  if(NOT EXISTS "${ini}")
    message(STATUS "Installing: ${ini}")
    file(COPY "${src}/resources/setting.ini" DESTINATION "${root}/lib/strimble")
  endif()
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${ini}")

  file(MAKE_DIRECTORY "${root}/bin")
  message(STATUS "Installing: ${root}/bin/strimble")
  file(CREATE_LINK ../lib/strimble/strimble "${root}/bin/strimble" SYMBOLIC)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${root}/bin/strimble")

  # The entry names the program by its full path: ~/.local/bin is not always on PATH.
  set(STRIMBLE_EXEC "${CMAKE_INSTALL_PREFIX}/bin/strimble")
  set(entry "${root}/share/applications/strimble.desktop")
  message(STATUS "Installing: ${entry}")
  configure_file("${src}/resources/strimble.desktop.in" "${entry}" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")

  # What this install wrote, kept in the prefix: build/install_manifest.txt
  # belongs to whichever prefix was installed last.
  set(list "${root}/lib/strimble/installed-files.txt")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${list}")
  list(REMOVE_DUPLICATES CMAKE_INSTALL_MANIFEST_FILES)
  string(REPLACE ";" "\n" lines "${CMAKE_INSTALL_MANIFEST_FILES}")
  file(WRITE "${list}" "${lines}\n")
]] STRIMBLE_INSTALL_CODE @ONLY)
install(CODE "${STRIMBLE_INSTALL_CODE}")
