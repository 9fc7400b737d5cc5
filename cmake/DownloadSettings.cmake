# Validates the build settings: the download host and key, which only the
# build tree's header carries (the sources never hold the key), and the
# program size limit.

function(vesmar_check_download_settings)
  set(host "${VESMAR_DOWNLOAD_HOST}")
  set(key "${VESMAR_DOWNLOAD_KEY}")

  if(host STREQUAL "")
    message(FATAL_ERROR
      "VESMAR_DOWNLOAD_HOST is not set. Pass -DVESMAR_DOWNLOAD_HOST=<host>[:port], "
      "for example downloads.example.com or downloads.example.com:8443.")
  endif()
  if(NOT host MATCHES "^[A-Za-z0-9.-]+(:[0-9]+)?$")
    message(FATAL_ERROR
      "VESMAR_DOWNLOAD_HOST is malformed: it must be a host name of letters, digits, "
      "dots and hyphens, optionally followed by :port, and nothing else (no scheme, "
      "no slash, no query).")
  endif()

  if(key STREQUAL "")
    message(FATAL_ERROR
      "VESMAR_DOWNLOAD_KEY is not set. Pass -DVESMAR_DOWNLOAD_KEY=<key>, "
      "a string of exactly 32 ASCII letters and digits.")
  endif()
  string(LENGTH "${key}" key_length)
  if(NOT key_length EQUAL 32 OR NOT key MATCHES "^[A-Za-z0-9]+$")
    message(FATAL_ERROR
      "VESMAR_DOWNLOAD_KEY is malformed: it must be exactly 32 ASCII letters and "
      "digits (the value given has ${key_length} characters).")
  endif()

  if(NOT VESMAR_PROGRAM_SIZE_LIMIT_MIB MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR
      "VESMAR_PROGRAM_SIZE_LIMIT_MIB must be a whole number of MiB, at least 1 "
      "(the value given is '${VESMAR_PROGRAM_SIZE_LIMIT_MIB}').")
  endif()
endfunction()
