# SPDX-License-Identifier: MIT
# The version has one home: the newest entry of debian/changelog, which `dch -v` writes. The
# project's version (and so both programs' --version), the manual pages, the Windows version
# block and the AppStream metainfo's list of releases are made from it here.
#
# Sets KEYWARDEN_VERSION (one to four numbers: 1.0.0.1), KEYWARDEN_RELEASE_DATE (2026-12-22),
# KEYWARDEN_MANUAL_DATE ("December 22, 2026", the manual pages' date, as both man-db and mandoc
# read it) and KEYWARDEN_RELEASES (the metainfo's <release> elements, newest first, one for each
# version of the changelog, with its entry's date and items). The dates are the entries' own,
# not the build's, so that a rebuild makes the same files.
set(changelog ${CMAKE_CURRENT_LIST_DIR}/../debian/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog})
file(STRINGS ${changelog} changelog_header LIMIT_COUNT 1)
file(STRINGS ${changelog} changelog_trailer REGEX "^ -- " LIMIT_COUNT 1)

# keywarden (EPOCH:UPSTREAM-REVISION) ...: the upstream part, up to a suffix such as a binNMU's
# +b1, which the programs do not carry.
if(NOT changelog_header MATCHES "^keywarden \\(([0-9]+:)?([^ )]+)\\)")
  message(FATAL_ERROR "${changelog}: the first line names no version of keywarden: "
                      "${changelog_header}")
endif()
string(REGEX REPLACE "-[^-]*$" "" upstream "${CMAKE_MATCH_2}")
if(NOT upstream MATCHES "^([0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?)([+~].*)?$")
  message(FATAL_ERROR "${changelog}: the version ${upstream} is not one to four numbers "
                      "(1.0.0.1), which the program's version needs")
endif()
set(KEYWARDEN_VERSION ${CMAKE_MATCH_1})

#  -- NAME <ADDRESS>  Tue, 22 Dec 2026 06:00:00 +0000: sets `iso` (2026-12-22) and `manual`
# (December 22, 2026) in the caller.
function(keywarden_entry_date trailer iso manual)
  if(NOT trailer MATCHES ">  [A-Z][a-z][a-z], ([0-9]?[0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
    message(FATAL_ERROR "${changelog}: an entry's last line holds no date: ${trailer}")
  endif()
  set(day ${CMAKE_MATCH_1})
  set(year ${CMAKE_MATCH_3})
  set(months Jan January Feb February Mar March Apr April May May Jun June Jul July Aug August
             Sep September Oct October Nov November Dec December)
  list(FIND months ${CMAKE_MATCH_2} at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${changelog}: no month is called ${CMAKE_MATCH_2}")
  endif()
  math(EXPR number "${at} / 2 + 1")
  math(EXPR at "${at} + 1")
  list(GET months ${at} month)
  math(EXPR day "${day}") # without a leading zero
  set(${manual} "${month} ${day}, ${year}" PARENT_SCOPE)
  foreach(part number day)
    string(LENGTH "${${part}}" length)
    if(length EQUAL 1)
      set(${part} 0${${part}})
    endif()
  endforeach()
  set(${iso} ${year}-${number}-${day} PARENT_SCOPE)
endfunction()
keywarden_entry_date("${changelog_trailer}" KEYWARDEN_RELEASE_DATE KEYWARDEN_MANUAL_DATE)

# Every entry: its version's numbers, its items (each "  * " line with the lines that carry it
# on) and its date. A version that several entries share (Debian revisions) is released once,
# with its newest entry.
function(keywarden_xml_text text out)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
file(READ ${changelog} entries)
string(ASCII 1 semicolon) # a list of lines cannot hold ";"
string(REPLACE ";" "${semicolon}" entries "${entries}")
string(REPLACE "\n" ";" lines "${entries}")
set(releases "")
set(released "")
set(release_version "")
set(items "")
foreach(line IN LISTS lines)
  if(line MATCHES "^keywarden \\(([0-9]+:)?([^ )]+)\\)")
    string(REGEX REPLACE "-[^-]*$" "" release_version "${CMAKE_MATCH_2}")
    string(REGEX MATCH "^[0-9]+(\\.[0-9]+)*" release_version "${release_version}")
    set(items "")
  elseif(line MATCHES "^  \\* (.*)$")
    list(APPEND items "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^    +([^ ].*)$" AND NOT items STREQUAL "")
    list(POP_BACK items item)
    list(APPEND items "${item} ${CMAKE_MATCH_1}")
  elseif(line MATCHES "^ -- ")
    if(release_version STREQUAL "" OR release_version IN_LIST released)
      continue()
    endif()
    list(APPEND released ${release_version})
    keywarden_entry_date("${line}" date unused)
    string(APPEND releases
           "    <release version=\"${release_version}\" "
           "date=\"${date}\">\n"
           "      <description>\n")
    foreach(item IN LISTS items)
      string(REPLACE "${semicolon}" ";" item "${item}")
      keywarden_xml_text("${item}" item)
      string(APPEND releases "        <p>${item}</p>\n")
    endforeach()
    string(APPEND releases "      </description>\n    </release>\n")
    set(release_version "")
  endif()
endforeach()
string(STRIP "${releases}" KEYWARDEN_RELEASES)
