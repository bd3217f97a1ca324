# vexa_version_strip_credentials(<address> <out variable>)
# A repository address as it may be configured on a build machine, without the credentials that must
# never reach a firmware image: "scheme://user:password@host/..." and "user:password@host:path" lose
# "user:password@"; an http(s) address loses any user part, since there it can only be a token. A plain
# user name of an ssh address ("git@host:path", "ssh://git@host/path") names no secret and stays.
function(vexa_version_strip_credentials address out)
    if(address MATCHES "^([A-Za-z][A-Za-z0-9+.-]*://)([^/]*)@([^/]*)(.*)$")
        set(scheme "${CMAKE_MATCH_1}")
        set(user "${CMAKE_MATCH_2}")
        set(rest "${CMAKE_MATCH_3}${CMAKE_MATCH_4}")
        string(TOLOWER "${scheme}" scheme_lower)
        if(user MATCHES ":" OR scheme_lower MATCHES "^https?://$")
            set(address "${scheme}${rest}")
        endif()
    elseif(address MATCHES "^([^/@]*:[^/]*)@([^/@]+:.*)$")
        set(address "${CMAKE_MATCH_2}")
    endif()
    set(${out} "${address}" PARENT_SCOPE)
endfunction()
