# The Win32 part: Windows' own kernel32, user32 and winmm, with the virtual MIDI devices after the
# system's in winmm's lists, the time scale in the kernel's waits, and the hooks that tests use.
# The program's calls to these functions are direct (not through import pointers), so the
# linker's --wrap hands them to platform/win32/src/*_wraps.cpp, which call the system as
# __real_*; the system's own libraries still call Windows directly.
target_compile_definitions(q8_platform PUBLIC _KERNEL32_ _WINMM_ NOMINMAX)
set(_wrapped
    Sleep WaitForSingleObject GetTickCount HeapAlloc HeapFree
    midiInGetNumDevs midiInGetDevCapsA midiInOpen midiInClose midiInStart midiInStop midiInReset
    midiInPrepareHeader midiInUnprepareHeader midiInAddBuffer
    midiOutGetNumDevs midiOutGetDevCapsA midiOutOpen midiOutClose midiOutPrepareHeader
    midiOutUnprepareHeader midiOutLongMsg midiOutReset
    timeGetDevCaps timeBeginPeriod timeEndPeriod timeSetEvent timeKillEvent)
list(TRANSFORM _wrapped PREPEND "LINKER:--wrap=")
target_link_options(q8_platform INTERFACE ${_wrapped})
target_link_libraries(q8_platform PUBLIC winmm comctl32)
