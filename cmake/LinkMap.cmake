# The linker's map of a shipped binary's link, beside the binary as
# <binary>.map: it names every archive member and object the link took, from
# which scripts/third-party-notices.sh derives the third-party notices. It
# changes nothing in the binary's bytes.
#
#   korvat_link_map(<target>)
#
# Lists <target> in the global property KORVAT_SHIPPED_TARGETS, which the test
# third_party_notices walks; the map's path is its property KORVAT_LINK_MAP.

function(korvat_link_map target)
  set(map $<TARGET_FILE:${target}>.map)
  target_link_options(${target} PRIVATE -Wl,-Map=${map})
  set_target_properties(${target} PROPERTIES KORVAT_LINK_MAP ${map})
  set_property(TARGET ${target} APPEND PROPERTY ADDITIONAL_CLEAN_FILES ${map})
  set_property(GLOBAL APPEND PROPERTY KORVAT_SHIPPED_TARGETS ${target})
endfunction()
