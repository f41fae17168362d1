# The release verification key built into Quenlow: a minisign public key.
# Release builds embed QUENLOW_RELEASE_KEY (the makers' public key; its secret
# half never enters the repository). Test builds make their own key pair when
# they are configured, so the whole update flow can be signed and tested, and
# a test CA with a loopback server certificate for the release client.
set(QUENLOW_RELEASE_KEY "" CACHE FILEPATH "minisign public key that verifies Quenlow releases (empty: data/release-key.pub, or a generated key in test builds)")

set(_release_key_file "${QUENLOW_RELEASE_KEY}")
set(_release_test_ca "")
if(QUENLOW_TESTS)
  set(_update_test_dir "${CMAKE_BINARY_DIR}/update-test")
  file(MAKE_DIRECTORY "${_update_test_dir}")
  if(NOT _release_key_file)
    find_program(QUENLOW_MINISIGN minisign REQUIRED)
    if(NOT EXISTS "${_update_test_dir}/release.pub" OR NOT EXISTS "${_update_test_dir}/release.key")
      file(REMOVE "${_update_test_dir}/release.pub" "${_update_test_dir}/release.key")
      execute_process(COMMAND ${QUENLOW_MINISIGN} -G -W -p "${_update_test_dir}/release.pub" -s "${_update_test_dir}/release.key"
        RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_VARIABLE _err)
      if(NOT _rc EQUAL 0)
        message(FATAL_ERROR "Could not make the test release key: ${_err}")
      endif()
    endif()
    set(_release_key_file "${_update_test_dir}/release.pub")
  endif()
  find_program(QUENLOW_OPENSSL openssl REQUIRED)
  if(NOT EXISTS "${_update_test_dir}/server.pem")
    set(_ssl ${QUENLOW_OPENSSL})
    execute_process(COMMAND ${_ssl} req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3650
        -subj "/CN=Quenlow update test CA" -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign"
        -keyout "${_update_test_dir}/ca.key" -out "${_update_test_dir}/ca.pem"
      RESULT_VARIABLE _rc1 OUTPUT_QUIET ERROR_QUIET)
    execute_process(COMMAND ${_ssl} req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=127.0.0.1"
        -keyout "${_update_test_dir}/server.key" -out "${_update_test_dir}/server.csr"
      RESULT_VARIABLE _rc2 OUTPUT_QUIET ERROR_QUIET)
    file(WRITE "${_update_test_dir}/server.ext" "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    execute_process(COMMAND ${_ssl} x509 -req -in "${_update_test_dir}/server.csr" -CA "${_update_test_dir}/ca.pem"
        -CAkey "${_update_test_dir}/ca.key" -CAcreateserial -days 3650 -extfile "${_update_test_dir}/server.ext"
        -out "${_update_test_dir}/server.pem.tmp"
      RESULT_VARIABLE _rc3 OUTPUT_QUIET ERROR_QUIET)
    if(NOT _rc1 EQUAL 0 OR NOT _rc2 EQUAL 0 OR NOT _rc3 EQUAL 0)
      message(FATAL_ERROR "Could not make the update test certificates")
    endif()
    file(RENAME "${_update_test_dir}/server.pem.tmp" "${_update_test_dir}/server.pem")
  endif()
  set(_release_test_ca "${_update_test_dir}/ca.pem")
endif()
if(NOT _release_key_file)
  set(_release_key_file "${CMAKE_SOURCE_DIR}/data/release-key.pub")
endif()

file(READ "${_release_key_file}" _release_key_text)
set(_release_ca_text "")
if(_release_test_ca)
  file(READ "${_release_test_ca}" _release_ca_text)
endif()
set(_release_key_cpp "${CMAKE_BINARY_DIR}/generated/release_key_text.cpp")
file(CONFIGURE OUTPUT "${_release_key_cpp}" CONTENT
"// Generated at configure time from the release key file.
#include \"updates/release_key_text.hpp\"
namespace quenlow {
std::string_view release_key_text() { return R\"quenlow_key(${_release_key_text})quenlow_key\"; }
std::string_view release_test_ca_pem() { return R\"quenlow_ca(${_release_ca_text})quenlow_ca\"; }
}  // namespace quenlow
")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_release_key_file}")
target_sources(quenlow_lib PRIVATE "${_release_key_cpp}")
