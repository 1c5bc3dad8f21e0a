# The stand-in for the Windows API on Linux: its headers stand where windows.h and mmsystem.h
# would be.
target_include_directories(q8_platform_headers INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/posix/include)

add_library(q8_host_posix STATIC
            ${_posix}/format_message.cpp ${_posix}/hostconsole.cpp ${_posix}/hostfile.cpp
            ${_posix}/jack_midi_port.cpp ${_posix}/kernel.cpp ${_posix}/mmtimer.cpp
            ${_posix}/named_mutex.cpp ${_posix}/process.cpp ${_posix}/resources.cpp
            ${_posix}/rtmidi_backend.cpp ${_posix}/user32.cpp ${_posix}/winmm_midi.cpp)
target_include_directories(q8_host_posix PRIVATE ${_shared} ${_posix})
target_link_libraries(q8_host_posix PUBLIC q8_platform_headers)

# RtMidi, alsa-lib and libjack are looked up here only, GLOBAL for the test and benchmark drivers
# that act as other MIDI programs over JACK.
find_package(PkgConfig REQUIRED)
pkg_check_modules(RTMIDI REQUIRED IMPORTED_TARGET GLOBAL rtmidi)
target_link_libraries(q8_host_posix PRIVATE PkgConfig::RTMIDI)

# alsa-lib and libjack directly, to give both a silent error handler and to look for a JACK
# server before RtMidi does (RtMidi and the libraries print to stderr otherwise).
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
pkg_check_modules(JACK REQUIRED IMPORTED_TARGET GLOBAL jack)
target_link_libraries(q8_host_posix PRIVATE PkgConfig::ALSA PkgConfig::JACK)

# A pair of ports on the machine's MIDI system for any MIDI program to connect to (system_ports.h),
# which the simulator's program shows itself through until a stop signal (stop_signals.h). A host
# that offers them has this library.
add_library(q8_system_ports STATIC ${_posix}/stop_signals.cpp ${_posix}/system_ports.cpp)
target_include_directories(q8_system_ports PRIVATE ${_posix})
target_link_libraries(q8_system_ports PUBLIC q8_platform PRIVATE PkgConfig::RTMIDI PkgConfig::JACK)

# The desktop screen, a library of its own so that only the desktop program and its test link
# FLTK and X11.
find_library(FLTK_LIBRARY fltk REQUIRED)
find_path(FLTK_INCLUDE_DIR FL/Fl.H REQUIRED)
find_package(PNG REQUIRED)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
add_library(q8_screen_fltk STATIC
            ${_posix}/screen_fltk.cpp ${_posix}/screen_fltk_queries.cpp
            ${_posix}/screen_fltk_views.cpp ${_posix}/screen_fltk_widgets.cpp)
target_include_directories(q8_screen_fltk PRIVATE ${FLTK_INCLUDE_DIR})
target_link_libraries(q8_screen_fltk PUBLIC q8_window_model PRIVATE ${FLTK_LIBRARY} PNG::PNG PkgConfig::FONTCONFIG PkgConfig::X11)

# The desktop program's host: the window model on the FLTK screen.
add_library(q8_desktop STATIC ${_posix}/desktop_main.cpp)
target_link_libraries(q8_desktop PUBLIC q8_screen_fltk)
