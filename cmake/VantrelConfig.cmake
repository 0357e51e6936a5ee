# Build-time configuration compiled into AppConfig. The defaults describe the local environment,
# which talks to the local service that scripts/run starts on 127.0.0.1:18080.
#
# Every value is a plain text; AppConfig interprets it (trimming, parsing, defaults), so a release
# pipeline only sets -DVANTREL_...=... and never edits code. src/core/config turns these into a
# generated header that only one translation unit includes, so changing a value rebuilds one file.

set(VANTREL_API_BASE_URL "http://127.0.0.1:18080" CACHE STRING "Service API origin")
set(VANTREL_WS_URL "ws://127.0.0.1:18080" CACHE STRING "Socket origin of every socket.io namespace")
set(VANTREL_ENVIRONMENT "local" CACHE STRING "local, staging, production or release")
set(VANTREL_APP_VERSION "${PROJECT_VERSION}" CACHE STRING "Release version")
set(VANTREL_BUILD_NUMBER "1" CACHE STRING "Decimal build number")
set(VANTREL_SOURCE_COMMIT "" CACHE STRING "40-digit lower-case hexadecimal source commit id")
set(VANTREL_PLATFORM "windows" CACHE STRING "Client platform wire name")
set(VANTREL_SCENE_CONTRACT_VERSION "3" CACHE STRING "Scene contract version understood by this build")
set(VANTREL_AUTH_PROVIDER "supabase" CACHE STRING "Hosted authentication provider (\"supabase\" or empty)")
set(VANTREL_SUPABASE_URL "http://127.0.0.1:18080" CACHE STRING "Hosted authentication project address")
set(VANTREL_SUPABASE_PUBLISHABLE_KEY "local-publishable-key" CACHE STRING "Hosted authentication publishable key")
set(VANTREL_SUPABASE_PROJECT_DOMAIN "supabase.co" CACHE STRING "Domain under which hosted-auth projects are trusted")
set(VANTREL_TRUSTED_AUTH_ORIGINS "" CACHE STRING "Comma-separated further trusted hosted-auth origins")
set(VANTREL_DEV_LOGIN_ALLOWED "true" CACHE STRING "Developer sign-in: true/1/yes, other text forbids, empty follows the auth provider")
set(VANTREL_DEV_USER_KEY "local-dev" CACHE STRING "User key of the seeded developer account (compiled in only where developer sign-in is allowed)")
set(VANTREL_DEV_ISLAND_NAME "本地开发岛" CACHE STRING "Name of the seeded developer island shown in the developer sign-in hint")
set(VANTREL_AUTH_WEB_SESSION_MODE "bearer" CACHE STRING "Web-session mode; the desktop client works in bearer mode")
set(VANTREL_AUTH_REDIRECT_URL "" CACHE STRING "Account callback URL")
set(VANTREL_WEB_APP_ORIGIN "" CACHE STRING "Web application origin; its root with ?auth_callback=1 is the canonical account callback")
set(VANTREL_LIVEKIT_URL "ws://127.0.0.1:18080" CACHE STRING "Conferencing service address")
set(VANTREL_MEDIA_STORAGE_ORIGIN "http://127.0.0.1:18080" CACHE STRING "The one origin presigned uploads may go to")
set(VANTREL_PRODUCTION_API_ORIGIN "" CACHE STRING "The production API origin the direct voice-entry route requires")
set(VANTREL_VOICE_MESH_HOST "" CACHE STRING "Host of the direct voice-entry route")

set(VANTREL_CONFIG_KEYS
  API_BASE_URL WS_URL ENVIRONMENT APP_VERSION BUILD_NUMBER SOURCE_COMMIT PLATFORM
  SCENE_CONTRACT_VERSION AUTH_PROVIDER SUPABASE_URL SUPABASE_PUBLISHABLE_KEY
  SUPABASE_PROJECT_DOMAIN TRUSTED_AUTH_ORIGINS DEV_LOGIN_ALLOWED DEV_USER_KEY DEV_ISLAND_NAME
  AUTH_WEB_SESSION_MODE AUTH_REDIRECT_URL WEB_APP_ORIGIN LIVEKIT_URL MEDIA_STORAGE_ORIGIN
  PRODUCTION_API_ORIGIN VOICE_MESH_HOST)

# The generated header holds every value as a raw string literal with this delimiter.
foreach(key IN LISTS VANTREL_CONFIG_KEYS)
  string(FIND "${VANTREL_${key}}" ")vcfg\"" delimiter_at)
  if(NOT delimiter_at EQUAL -1)
    message(FATAL_ERROR "VANTREL_${key} must not contain the text )vcfg\"")
  endif()
endforeach()

# A development build (the local environment) may be pointed at other packaged assets and finds
# the modules and assets of its own build tree; a release reads only what ships beside the client.
string(STRIP "${VANTREL_ENVIRONMENT}" vantrel_environment)
string(TOLOWER "${vantrel_environment}" vantrel_environment)
if(vantrel_environment STREQUAL "local")
  set(VANTREL_DEVELOPMENT_BUILD ON)
else()
  set(VANTREL_DEVELOPMENT_BUILD OFF)
endif()

# The developer user key must not be inside binaries that forbid developer sign-in. This is the
# same rule AppConfig applies at run time (which also empties the key there).
string(STRIP "${VANTREL_DEV_LOGIN_ALLOWED}" vantrel_dev_login)
string(TOLOWER "${vantrel_dev_login}" vantrel_dev_login)
string(STRIP "${VANTREL_AUTH_PROVIDER}" vantrel_auth_provider)
string(TOLOWER "${vantrel_auth_provider}" vantrel_auth_provider)
if(vantrel_dev_login STREQUAL "")
  if(vantrel_auth_provider STREQUAL "supabase")
    set(vantrel_dev_login_allowed OFF)
  else()
    set(vantrel_dev_login_allowed ON)
  endif()
elseif(vantrel_dev_login STREQUAL "true" OR vantrel_dev_login STREQUAL "1"
       OR vantrel_dev_login STREQUAL "yes")
  set(vantrel_dev_login_allowed ON)
else()
  set(vantrel_dev_login_allowed OFF)
endif()
if(vantrel_dev_login_allowed)
  set(VANTREL_COMPILED_DEV_USER_KEY "${VANTREL_DEV_USER_KEY}")
else()
  set(VANTREL_COMPILED_DEV_USER_KEY "")
endif()
