# The udev rule for the libusb platform on Linux, one line per vvvv:pppp id.
# Ids are read as NORVANE_USB_IDS reads them (1 to 4 hex digits each side,
# separated by commas, semicolons or blanks) and written as sysfs spells
# idVendor and idProduct: 4 lower-case digits, or the rule would not match.
# A malformed id stops the configuration: the module would skip it, and a
# rule that silently leaves the device out is worse than no build.
#
# Included: norvane_udev_rule(IDS TEMPLATE OUTPUT). As a script:
#   cmake -DIDS=1209:4e56 -DTEMPLATE=... -DOUTPUT=... -P cmake/udev-rule.cmake

function(norvane_udev_id_digits text out)
  string(LENGTH "${text}" n)
  if(n LESS 4)
    math(EXPR pad "4 - ${n}")
    string(REPEAT "0" ${pad} zeros)
    set(text "${zeros}${text}")
  endif()
  string(TOLOWER "${text}" text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(norvane_udev_rule ids template output)
  string(REGEX REPLACE "[,; \t]+" ";" entries "${ids}")
  set(lines "")
  set(named "")
  foreach(entry IN LISTS entries)
    if(entry STREQUAL "")
      continue()
    endif()
    if(NOT entry MATCHES "^([0-9A-Fa-f][0-9A-Fa-f]?[0-9A-Fa-f]?[0-9A-Fa-f]?):([0-9A-Fa-f][0-9A-Fa-f]?[0-9A-Fa-f]?[0-9A-Fa-f]?)$")
      message(FATAL_ERROR "NORVANE_UDEV_IDS: '${entry}' is not a vvvv:pppp pair of hex ids")
    endif()
    norvane_udev_id_digits("${CMAKE_MATCH_1}" vendor)
    norvane_udev_id_digits("${CMAKE_MATCH_2}" product)
    string(APPEND lines "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", "
                        "ATTR{idVendor}==\"${vendor}\", ATTR{idProduct}==\"${product}\", "
                        "TAG+=\"uaccess\"\n")
    list(APPEND named "${vendor}:${product}")
  endforeach()
  if(named STREQUAL "")
    message(FATAL_ERROR "NORVANE_UDEV_IDS names no vvvv:pppp id")
  endif()
  string(STRIP "${lines}" NORVANE_UDEV_LINES)
  list(JOIN named " " NORVANE_UDEV_IDS)
  configure_file("${template}" "${output}" @ONLY)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  norvane_udev_rule("${IDS}" "${TEMPLATE}" "${OUTPUT}")
endif()
