# The five firmware images: file name and exact size, which is the size of the flash region
# that each one fills.
set(Q8_FIRMWARE_IMAGES
    boot.bin 307200
    preset.bin 110592
    system.bin 1089536
    system-version.bin 4096
    submcu.bin 20480)

# Stops configuration unless DIR holds each image with its exact size. Every wrong or missing
# file is named with the size expected and the size found.
function(q8_check_firmware_dir dir)
  set(_list ${Q8_FIRMWARE_IMAGES})
  set(_problems "")
  while(_list)
    list(POP_FRONT _list _name _size)
    set(_file "${dir}/${_name}")
    if(NOT EXISTS "${_file}" OR IS_DIRECTORY "${_file}")
      string(APPEND _problems "\n  ${_file}: expected ${_size} bytes, actual: missing")
      continue()
    endif()
    file(SIZE "${_file}" _actual)
    if(NOT _actual EQUAL _size)
      string(APPEND _problems "\n  ${_file}: expected ${_size} bytes, actual ${_actual} bytes")
    endif()
  endwhile()
  if(_problems)
    message(FATAL_ERROR "Q8_FIRMWARE_DIR=${dir} does not hold the five firmware images:${_problems}")
  endif()
endfunction()

# Script mode: cmake -DQ8_FIRMWARE_DIR=DIR -P cmake/Firmware.cmake checks a folder by itself.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  q8_check_firmware_dir("${Q8_FIRMWARE_DIR}")
  message(STATUS "${Q8_FIRMWARE_DIR} holds the five firmware images")
endif()
