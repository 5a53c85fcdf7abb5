# The configuration document with this build's settings written in. Included from the top
# level before the web build, which copies it into the front end.
set(QEVO_CONFIG_SOURCE ${CMAKE_CURRENT_LIST_DIR}/app_config.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QEVO_CONFIG_SOURCE})
file(READ ${QEVO_CONFIG_SOURCE} QEVO_CONFIG_DOC)

string(JSON _update_host GET "${QEVO_CONFIG_DOC}" build updateHost)
string(JSON _sites GET "${QEVO_CONFIG_DOC}" build hostedSitesDomain)
string(JSON _local_sites GET "${QEVO_CONFIG_DOC}" build localSitesDomain)
string(JSON _pubkey GET "${QEVO_CONFIG_DOC}" plugins updater pubkey)
set(QEVO_UPDATE_HOST "${_update_host}" CACHE STRING "Host of the update server")
set(QEVO_HOSTED_SITES_DOMAIN "${_sites}" CACHE STRING "Domain of the hosted sites (https)")
set(QEVO_LOCAL_SITES_DOMAIN "${_local_sites}" CACHE STRING "Domain of the local development sites (http)")
set(QEVO_UPDATER_PUBKEY "${_pubkey}" CACHE STRING
  "Base64 of the minisign public key file updates are checked against; empty: this build installs no update")

# Development builds (scripts/build turns this on) check updates against a key pair made once in
# the build folder, whose secret half signs the update tests' packages, and let those tests point
# the updater at a server of their own. A plain configure has neither; release builds give their
# own key with -DQEVO_UPDATER_PUBKEY=.
option(QEVO_UPDATER_DEV_KEY "Check updates against a development key pair kept in the build folder" OFF)
if(QEVO_UPDATER_DEV_KEY)
  set(QEVO_UPDATER_DEV_KEY_DIR ${CMAKE_BINARY_DIR}/update-dev-key)
  if(NOT EXISTS ${QEVO_UPDATER_DEV_KEY_DIR}/public.b64)
    try_run(_dev_key_ran _dev_key_built ${CMAKE_BINARY_DIR}/update-dev-key-tool
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/update_dev_key.cpp
              ${CMAKE_CURRENT_LIST_DIR}/../src/lib/update_signing.cpp
              ${CMAKE_CURRENT_LIST_DIR}/../src/lib/update_signature.cpp
      CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${CMAKE_CURRENT_LIST_DIR}/../src"
      LINK_LIBRARIES sodium
      CXX_STANDARD 20
      COMPILE_OUTPUT_VARIABLE _dev_key_log
      ARGS ${QEVO_UPDATER_DEV_KEY_DIR})
    if(NOT _dev_key_built OR NOT _dev_key_ran EQUAL 0)
      message(FATAL_ERROR "Could not make the development update key:\n${_dev_key_log}")
    endif()
  endif()
  file(READ ${QEVO_UPDATER_DEV_KEY_DIR}/public.b64 QEVO_UPDATER_PUBKEY)
endif()

string(LENGTH "${QEVO_UPDATER_PUBKEY}" _pubkey_length)
if(NOT _pubkey_length EQUAL 0 AND NOT _pubkey_length EQUAL 152)
  message(FATAL_ERROR "QEVO_UPDATER_PUBKEY must be the 152-character Base64 of a minisign public key file")
endif()

string(JSON QEVO_CONFIG_DOC SET "${QEVO_CONFIG_DOC}" build updateHost "\"${QEVO_UPDATE_HOST}\"")
string(JSON QEVO_CONFIG_DOC SET "${QEVO_CONFIG_DOC}" build hostedSitesDomain "\"${QEVO_HOSTED_SITES_DOMAIN}\"")
string(JSON QEVO_CONFIG_DOC SET "${QEVO_CONFIG_DOC}" build localSitesDomain "\"${QEVO_LOCAL_SITES_DOMAIN}\"")
string(JSON QEVO_CONFIG_DOC SET "${QEVO_CONFIG_DOC}" plugins updater pubkey "\"${QEVO_UPDATER_PUBKEY}\"")
string(JSON QEVO_CONFIG_DOC SET "${QEVO_CONFIG_DOC}" plugins updater endpoints
  "[\"https://${QEVO_UPDATE_HOST}/download/updates/{{target}}-{{arch}}.json\"]")
# frame-src is the 9th directive of both policies: frames hold the hosted sites only, and in
# development builds (scripts/build turns this on) the local development sites over http, any port.
option(QEVO_LOCAL_SITES "Let frames show the local development sites over http" OFF)
set(_frames "https://*.${QEVO_HOSTED_SITES_DOMAIN}")
if(QEVO_LOCAL_SITES)
  string(APPEND _frames " http://*.${QEVO_LOCAL_SITES_DOMAIN}:*")
endif()
foreach(_policy csp devCsp)
  string(JSON QEVO_CONFIG_DOC SET "${QEVO_CONFIG_DOC}" security ${_policy} 8 1 "\"${_frames}\"")
endforeach()

# The servers the desktop client talks to (a page served over http(s) uses the server it came from).
string(JSON _homeserver GET "${QEVO_CONFIG_DOC}" build defaultHomeserver)
string(JSON _cloud GET "${QEVO_CONFIG_DOC}" build cloudUrl)
set(QEVO_DEFAULT_HOMESERVER "${_homeserver}" CACHE STRING "Homeserver a sign-in uses unless another is chosen (http(s) URL)")
set(QEVO_CLOUD_URL "${_cloud}" CACHE STRING "Base URL of the cloud service (sign-up, workspaces, QR relay); empty for none")
if(NOT QEVO_DEFAULT_HOMESERVER MATCHES "^https?://[^\"\\ ]+$")
  message(FATAL_ERROR "QEVO_DEFAULT_HOMESERVER must be an http or https URL")
endif()
if(NOT QEVO_CLOUD_URL STREQUAL "" AND NOT QEVO_CLOUD_URL MATCHES "^https?://[^\"\\ ]+$")
  message(FATAL_ERROR "QEVO_CLOUD_URL must be an http or https URL, or empty")
endif()
string(JSON QEVO_CONFIG_DOC SET "${QEVO_CONFIG_DOC}" build defaultHomeserver "\"${QEVO_DEFAULT_HOMESERVER}\"")
string(JSON QEVO_CONFIG_DOC SET "${QEVO_CONFIG_DOC}" build cloudUrl "\"${QEVO_CLOUD_URL}\"")

set(QEVO_APP_CONFIG_FILE ${CMAKE_BINARY_DIR}/app_config.json)
file(CONFIGURE OUTPUT ${QEVO_APP_CONFIG_FILE} CONTENT "${QEVO_CONFIG_DOC}\n" @ONLY)
