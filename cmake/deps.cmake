# lwIP and mbedTLS, built from the sources that scripts/bootstrap unpacks into the cache folder,
# with our own configuration headers. Third-party code gets no -Werror and keeps its own warnings quiet.

set(VEXA_LWIP_DIR "${VEXA_CACHE_DIR}/src/lwip" CACHE PATH "lwIP 2.1.3 source tree")
set(VEXA_MBEDTLS_DIR "${VEXA_CACHE_DIR}/src/mbedtls" CACHE PATH "mbedTLS 2.28 source tree")

foreach(dep_dir IN ITEMS "${VEXA_LWIP_DIR}/src/core/init.c" "${VEXA_MBEDTLS_DIR}/library/sha256.c")
    if(NOT EXISTS "${dep_dir}")
        message(FATAL_ERROR "Dependency sources missing (${dep_dir}); run scripts/bootstrap first")
    endif()
endforeach()

# --- lwIP: IPv6 only, tcpip thread with core locking, no netconn or socket API.
file(GLOB VEXA_LWIP_SOURCES
    "${VEXA_LWIP_DIR}/src/core/*.c"
    "${VEXA_LWIP_DIR}/src/core/ipv6/*.c")
list(APPEND VEXA_LWIP_SOURCES
    "${VEXA_LWIP_DIR}/src/netif/ethernet.c"
    "${VEXA_LWIP_DIR}/src/api/tcpip.c")
add_library(lwip STATIC ${VEXA_LWIP_SOURCES})
# Our port headers come first; lwIP's own contrib/Debian port folders are never on the path.
target_include_directories(lwip SYSTEM PUBLIC
    "${CMAKE_SOURCE_DIR}/targets/m52/lwip/include"
    "${VEXA_LWIP_DIR}/src/include")
target_compile_options(lwip PRIVATE -w)
vexa_fuzz_coverage(lwip)

# --- mbedTLS: crypto and X.509 with our configuration file.
file(GLOB VEXA_MBEDTLS_SOURCES "${VEXA_MBEDTLS_DIR}/library/*.c")
list(FILTER VEXA_MBEDTLS_SOURCES EXCLUDE REGEX "/(ssl_[a-z_]*|net_sockets|timing|psa_its_file|debug)\\.c$")
add_library(mbedtls STATIC ${VEXA_MBEDTLS_SOURCES})
target_include_directories(mbedtls SYSTEM PUBLIC
    "${CMAKE_SOURCE_DIR}/targets/m52/mbedtls"
    "${VEXA_MBEDTLS_DIR}/include")
target_include_directories(mbedtls PRIVATE "${VEXA_MBEDTLS_DIR}/library")
target_compile_definitions(mbedtls PUBLIC "MBEDTLS_CONFIG_FILE=\"vexa_mbedtls_config.h\"")
target_compile_options(mbedtls PRIVATE -w)
vexa_fuzz_coverage(mbedtls)
