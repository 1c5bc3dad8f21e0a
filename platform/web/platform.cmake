# The web part: the program compiled to WebAssembly, run in a browser tab. The Windows API
# stand-in of posix/ over the C++ thread library serves here too (its headers, kernel objects,
# timer, resources and system metrics); what the browser gives differently is web/'s own: the
# threads' ids, the instance slots as Web Locks, the MIDI services over Web MIDI and the screen
# in HTML. The page itself (web/page/) talks to the program through a few exported functions.
target_include_directories(q8_platform_headers INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/posix/include)

add_library(q8_host_web STATIC
            ${_posix}/format_message.cpp ${_posix}/hostfile.cpp ${_posix}/kernel.cpp
            ${_posix}/mmtimer.cpp ${_posix}/resources.cpp ${_posix}/user32.cpp
            ${_posix}/winmm_midi.cpp
            ${_web}/process.cpp ${_web}/instance_locks.cpp ${_web}/webmidi.cpp)
target_include_directories(q8_host_web PRIVATE ${_shared} ${_posix} ${_web})
target_link_libraries(q8_host_web PUBLIC q8_platform_headers)

# The program runs main on a thread of its own (the browser's main thread must stay free for Web
# MIDI and the page), with threads from a pool made as the page loads.
target_link_options(q8_platform_headers INTERFACE -pthread)
# A resource name or type is an integer id when its value is below 0x10000 (IS_INTRESOURCE), as
# no object of a Windows program lies in the first 64 KB of its address space. A module's static
# data starts at 1 KB unless it is told otherwise: there, "BIN" would be taken for an id.
target_link_options(q8_platform_headers INTERFACE -sGLOBAL_BASE=65536)

# The desktop program's host: the window model on the HTML screen.
add_library(q8_desktop STATIC ${_web}/desktop_main.cpp ${_web}/screen_web.cpp)
target_include_directories(q8_desktop PRIVATE ${_shared} ${_web})
target_link_libraries(q8_desktop PUBLIC q8_window_model PRIVATE nlohmann_json::nlohmann_json)
target_link_options(q8_desktop INTERFACE
                    -sPROXY_TO_PTHREAD -sPTHREAD_POOL_SIZE=16 -sINITIAL_MEMORY=134217728
                    -sEXIT_RUNTIME=1 -sENVIRONMENT=web,worker
                    "-sEXPORTED_RUNTIME_METHODS=['UTF8ToString','stringToUTF8','lengthBytesUTF8','FS']")
