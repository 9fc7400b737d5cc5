# Reads the maker's public signing keys, which every program carries: a
# signature by any of them verifies a manifest. Only the text of Ed25519
# public keys as `openssl pkey -pubout` writes them is taken, so a file
# that holds anything else (a private key above all, which would then ship
# to every kiosk) fails here rather than in a kiosk's install.

# An Ed25519 key in SubjectPublicKeyInfo form is 44 bytes, of which the
# first 12 name the algorithm; in base64 they are this fixed prefix.
set(_vesmar_ed25519_prefix "MCowBQYDK2VwAyEA")

# Sets VESMAR_SIGNING_KEYS_PEM in the caller: the keys' PEM blocks, one after
# another; empty when the setting is.
function(vesmar_read_signing_keys)
  set(VESMAR_SIGNING_KEYS_PEM "" PARENT_SCOPE)
  set(file "${VESMAR_SIGNING_PUBLIC_KEY}")
  if(file STREQUAL "")
    return()
  endif()
  set(setting "VESMAR_SIGNING_PUBLIC_KEY (${file})")
  if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
    message(FATAL_ERROR "${setting} names no file: give the PEM file of the maker's Ed25519 "
      "public keys, as `openssl pkey -pubout` writes one.")
  endif()
  # A key added for a rotation reaches the programs at the next build.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
  file(READ "${file}" text)
  string(REPLACE "\r" "" text "${text}")
  if(text MATCHES "PRIVATE KEY")
    message(FATAL_ERROR "${setting} holds a private key. Only the public keys are built in; "
      "the private key stays on the maker's build machine. Write the public one with "
      "`openssl pkey -in maker.pem -pubout -out maker.pub.pem`.")
  endif()

  set(blocks "")
  set(rest "${text}")
  while(rest MATCHES "^[ \t\n]*-----BEGIN ([A-Z0-9 ]+)-----\n([A-Za-z0-9+/=\n]*)-----END ([A-Z0-9 ]+)-----(.*)$")
    set(label "${CMAKE_MATCH_1}")
    set(body "${CMAKE_MATCH_2}")
    set(end_label "${CMAKE_MATCH_3}")
    set(rest "${CMAKE_MATCH_4}")
    if(NOT label STREQUAL end_label)
      message(FATAL_ERROR "${setting} is malformed: a block begins as ${label} and ends as ${end_label}.")
    endif()
    if(NOT label STREQUAL "PUBLIC KEY")
      message(FATAL_ERROR "${setting} holds a ${label}, not a PUBLIC KEY: give Ed25519 public "
        "keys, as `openssl pkey -pubout` writes them.")
    endif()
    string(REPLACE "\n" "" joined "${body}")
    if(NOT joined MATCHES "^${_vesmar_ed25519_prefix}[A-Za-z0-9+/]")
      message(FATAL_ERROR "${setting} holds a key that is not an Ed25519 key: only Ed25519 "
        "signatures are verified (make the key pair with `openssl genpkey -algorithm ed25519`).")
    endif()
    string(LENGTH "${joined}" length)
    if(NOT length EQUAL 60 OR NOT joined MATCHES "^${_vesmar_ed25519_prefix}[A-Za-z0-9+/]+[AEIMQUYcgkosw048]=$")
      message(FATAL_ERROR "${setting} is malformed: an Ed25519 public key block must hold "
        "exactly the 44 bytes `openssl pkey -pubout` writes.")
    endif()
    string(APPEND blocks "-----BEGIN PUBLIC KEY-----\n${joined}\n-----END PUBLIC KEY-----\n")
  endwhile()
  if(NOT rest MATCHES "^[ \t\n]*$")
    message(FATAL_ERROR "${setting} is malformed: it must hold PEM blocks of Ed25519 public keys "
      "and nothing else, as `openssl pkey -pubout` writes them.")
  endif()
  if(blocks STREQUAL "")
    message(FATAL_ERROR "${setting} is malformed: it holds no public key.")
  endif()
  set(VESMAR_SIGNING_KEYS_PEM "${blocks}" PARENT_SCOPE)
endfunction()
