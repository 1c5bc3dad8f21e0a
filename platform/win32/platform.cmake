# The Win32 part: Windows' own kernel32, user32 and winmm, with the virtual MIDI devices after the
# system's in winmm's lists, the time scale in the kernel's waits, and the reports that tests
# observe (probe.h). The program's calls to these functions are direct (not through import
# pointers), so the linker's --wrap hands them to platform/win32/src/*_wraps.cpp, which call the
# system as __real_*; the system's own libraries still call Windows directly.
target_compile_definitions(q8_platform_headers INTERFACE _KERNEL32_ _WINMM_ NOMINMAX)
set(_wrapped
    Sleep WaitForSingleObject GetTickCount HeapAlloc HeapFree
    midiInGetNumDevs midiInGetDevCapsA midiInOpen midiInClose midiInStart midiInStop midiInReset
    midiInPrepareHeader midiInUnprepareHeader midiInAddBuffer
    midiOutGetNumDevs midiOutGetDevCapsA midiOutOpen midiOutClose midiOutPrepareHeader
    midiOutUnprepareHeader midiOutLongMsg midiOutReset
    timeGetDevCaps timeBeginPeriod timeEndPeriod timeSetEvent timeKillEvent)
list(TRANSFORM _wrapped PREPEND "LINKER:--wrap=")
target_link_options(q8_platform_headers INTERFACE ${_wrapped})
target_link_libraries(q8_platform_headers INTERFACE winmm comctl32)

add_library(q8_host_win32 STATIC
            ${_win32}/hostconsole.cpp ${_win32}/hostfile.cpp ${_win32}/kernel_wraps.cpp
            ${_win32}/process.cpp ${_win32}/winmm_wraps.cpp)
target_include_directories(q8_host_win32 PRIVATE ${_shared} ${_win32})
target_link_libraries(q8_host_win32 PUBLIC q8_platform_headers)

# The class library over the system's own windows: the dialogs of the resource script that
# windres compiled, run by the system's dialog manager.
add_library(q8_mfc_win32_classes STATIC ${_win32}/mfc_win32.cpp)
target_include_directories(q8_mfc_win32_classes PRIVATE ${_shared})
target_link_libraries(q8_mfc_win32_classes PUBLIC q8_platform)
add_library(q8_mfc_win32 INTERFACE)
target_link_libraries(q8_mfc_win32 INTERFACE
                      "$<LINK_GROUP:RESCAN,q8_mfc_win32_classes,q8_class_core>")

# The desktop program's host: a windowed program with the system's dialogs.
add_library(q8_desktop STATIC ${_win32}/desktop_main.cpp)
target_link_libraries(q8_desktop PUBLIC q8_mfc_win32)
target_link_options(q8_desktop INTERFACE -mwindows)
