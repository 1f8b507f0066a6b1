# SPDX-License-Identifier: MIT
# The version has one home: the newest entry of debian/changelog, which `dch -v` writes. The
# project's version (and so both programs' --version), the manual pages and the Windows version
# block are made from it here; the AppStream release notes are checked against it by a test.
#
# Sets KEYWARDEN_VERSION (one to four numbers: 1.0.0.1), KEYWARDEN_RELEASE_DATE (2026-12-22) and
# KEYWARDEN_RELEASE_MONTH ("December 2026", as the manual pages' date). The date is the entry's
# own, not the build's, so that a rebuild makes the same files.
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

#  -- NAME <ADDRESS>  Tue, 22 Dec 2026 06:00:00 +0000
if(NOT changelog_trailer MATCHES ">  [A-Z][a-z][a-z], ([0-9]?[0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "${changelog}: the newest entry's last line holds no date: "
                      "${changelog_trailer}")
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
string(LENGTH "${number}" length)
if(length EQUAL 1)
  set(number 0${number})
endif()
string(LENGTH "${day}" length)
if(length EQUAL 1)
  set(day 0${day})
endif()
set(KEYWARDEN_RELEASE_DATE ${year}-${number}-${day})
set(KEYWARDEN_RELEASE_MONTH "${month} ${year}")
