# What `cmake --install` puts under the prefix, and the Debian package built from it by CPack
# (scripts/package): the three programs, the desktop entry, the icon at each of its sizes, the
# AppStream metadata, a manual page for each program, bash completion for q8updater-cli, and the
# copyright and changelog.
include(GNUInstallDirs)

set(Q8_APP_ID io.github.q8updater.q8updater)
set(Q8_MAINTAINER "The q8updater developers <q8updater@example.org>"
    CACHE STRING "Maintainer of the Debian package, as Name <address>")
set(_pkg ${PROJECT_SOURCE_DIR}/packaging/linux)
set(_out ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${_out}/man ${_out}/icons)

if(Q8_FIRMWARE_DIR)
  set(Q8_IMAGES_TEXT "The supplied firmware images, for real devices.")
else()
  set(Q8_IMAGES_TEXT "TEST IMAGES. This build updates only the built-in device simulator
and refuses every real device.")
endif()

install(TARGETS q8updater q8updater-cli q8sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages from each program's --help, with the sections of its .h2m file.
find_program(Q8_HELP2MAN help2man REQUIRED)
find_program(Q8_GZIP gzip REQUIRED)
# The updater's two pages also say which images this build carries.
file(CONFIGURE OUTPUT ${_out}/man/firmware.h2m CONTENT "[FIRMWARE]\n${Q8_IMAGES_TEXT}\n")
set(_pages "")
foreach(_program q8updater q8updater-cli q8sim)
  set(_page ${_out}/man/${_program}.1)
  set(_includes --include ${_pkg}/man/${_program}.h2m)
  if(NOT _program STREQUAL q8sim)
    list(APPEND _includes --include ${_out}/man/firmware.h2m)
  endif()
  add_custom_command(
    OUTPUT ${_page}.gz
    COMMAND ${Q8_HELP2MAN} --no-info --version-string=${PROJECT_VERSION} ${_includes}
            --output ${_page} $<TARGET_FILE:${_program}>
    COMMAND ${Q8_GZIP} -9nf ${_page}
    DEPENDS ${_program} ${_pkg}/man/${_program}.h2m ${_out}/man/firmware.h2m
    COMMENT "Generating the manual page of ${_program}")
  list(APPEND _pages ${_page}.gz)
endforeach()
install(FILES ${_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The icon as PNG files, one per size of the .ico (its deepest image of each size).
find_program(Q8_ICOTOOL icotool REQUIRED)
set(_ico ${PROJECT_SOURCE_DIR}/res/q8updater.ico)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_ico})
execute_process(COMMAND ${Q8_ICOTOOL} -l ${_ico} OUTPUT_VARIABLE _listing COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "--width=[0-9]+" _widths "${_listing}")
list(REMOVE_DUPLICATES _widths)
set(_icons "")
foreach(_w ${_widths})
  string(REPLACE "--width=" "" _size ${_w})
  string(REGEX MATCHALL "--width=${_size} --height=${_size} --bit-depth=[0-9]+" _depths
               "${_listing}")
  set(_depth 0)
  foreach(_d ${_depths})
    string(REGEX REPLACE ".*=" "" _d ${_d})
    if(_d GREATER _depth)
      set(_depth ${_d})
    endif()
  endforeach()
  set(_png ${_out}/icons/${_size}x${_size}/q8updater.png)
  add_custom_command(
    OUTPUT ${_png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_out}/icons/${_size}x${_size}
    COMMAND ${Q8_ICOTOOL} -x -w ${_size} -b ${_depth} -o ${_png} ${_ico}
    DEPENDS ${_ico}
    COMMENT "Extracting the ${_size}x${_size} icon")
  list(APPEND _icons ${_png})
  install(FILES ${_png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps)
endforeach()
add_custom_target(q8_install_files ALL DEPENDS ${_pages} ${_icons})

install(FILES ${_pkg}/${Q8_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
set(Q8_METAINFO_IMAGES "Firmware: ${Q8_IMAGES_TEXT}")
configure_file(${_pkg}/${Q8_APP_ID}.metainfo.xml.in ${_out}/${Q8_APP_ID}.metainfo.xml @ONLY)
install(FILES ${_out}/${Q8_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${_pkg}/q8updater-cli.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME q8updater-cli)

# The copyright file and the changelog, gzipped without a time stamp as Debian wants it.
configure_file(${_pkg}/changelog.in ${_out}/changelog @ONLY)
execute_process(COMMAND ${Q8_GZIP} -9nf ${_out}/changelog COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${_pkg}/copyright ${_out}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package: q8updater_VERSION_amd64.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME q8updater)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${Q8_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware updater for the KORU Q8 USB MIDI device")
# CPack puts the summary first; lines of at most 80 characters.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Rewrites the flash of a KORU Q8 over MIDI System Exclusive in acknowledged
blocks, and reads and shows the versions the device carries: q8updater, a
window for the desktop, and q8updater-cli for scripts, which can also read
back what it wrote and save the flash to a file. q8sim simulates the device on
virtual MIDI ports.
.
Firmware: ${Q8_IMAGES_TEXT}")
include(CPack)
