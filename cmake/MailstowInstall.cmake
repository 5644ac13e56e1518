# What `cmake --install` puts beside the programs, and the Debian package built from
# the same rules (`cmake --build build --target package`).
#
# The package is made by CPack rather than from a debian/ folder: the version comes
# from project() alone (a debian/changelog would be a second place to bump), the
# package is built from the build folder that the tests ran on, with the same install
# rules `cmake --install` uses, and it needs no debhelper, only dpkg-dev for
# dpkg-shlibdeps.
include(GNUInstallDirs)

set(MAILSTOW_SHARE ${PROJECT_SOURCE_DIR}/share)
set(MAILSTOW_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/mailstow)
set(MAILSTOW_METAINFO ${MAILSTOW_SHARE}/metainfo/org.example.mailstow.metainfo.xml)

# One version: the changelog's and the metainfo's newest release must be project()'s.
# An "## Unreleased" section above it gathers what the next release will bring.
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md heading REGEX "^## [0-9]" LIMIT_COUNT 1)
if(NOT heading MATCHES "^## ([^ ]+) \\(([0-9-]+)\\)")
    message(FATAL_ERROR "CHANGELOG.md: no \"## VERSION (YYYY-MM-DD)\" heading")
endif()
set(changelog_version ${CMAKE_MATCH_1})
set(MAILSTOW_RELEASE_DATE ${CMAKE_MATCH_2})
file(STRINGS ${MAILSTOW_METAINFO} release REGEX "<release " LIMIT_COUNT 1)
string(REGEX MATCH "version=\"([^\"]*)\"" release "${release}")
foreach(source "CHANGELOG.md:${changelog_version}" "metainfo:${CMAKE_MATCH_1}")
    if(NOT source MATCHES ":${PROJECT_VERSION}$")
        message(FATAL_ERROR "The newest release in ${source} is not the project's "
                            "version ${PROJECT_VERSION}: add it there")
    endif()
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md
                                                               ${MAILSTOW_METAINFO})

# Compressed as Debian wants them (gzip -n: no name or time, so the same sources give
# the same bytes); man and less read them as they are.
set(MAILSTOW_GZIPPED)
function(mailstow_gzip source output)
    add_custom_command(OUTPUT ${output} COMMAND gzip -9nc ${source} > ${output}
                       DEPENDS ${source} VERBATIM)
    set(MAILSTOW_GZIPPED ${MAILSTOW_GZIPPED} ${output} PARENT_SCOPE)
endfunction()

# The manuals carry the version in their title line.
foreach(page mailstow.1 mailstow-cli.1)
    if(page STREQUAL "mailstow.1" AND NOT TARGET mailstow)
        continue()
    endif()
    file(READ ${PROJECT_SOURCE_DIR}/man/${page} text)
    string(REGEX REPLACE "^(\\.TH [^\n]* \"\") \"Mailstow\"" "\\1 \"Mailstow ${PROJECT_VERSION}\""
                         text "${text}")
    set(out ${PROJECT_BINARY_DIR}/man/${page})
    set(old "")
    if(EXISTS ${out})
        file(READ ${out} old)
    endif()
    # Written only when it changes, so that a new configure rebuilds nothing.
    if(NOT old STREQUAL text)
        file(WRITE ${out} "${text}")
    endif()
    mailstow_gzip(${out} ${out}.gz)
    install(FILES ${PROJECT_BINARY_DIR}/man/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/mailstow.1
                                                               ${PROJECT_SOURCE_DIR}/man/mailstow-cli.1)

mailstow_gzip(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_BINARY_DIR}/doc/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/doc/changelog.gz ${MAILSTOW_SHARE}/doc/copyright
        DESTINATION ${MAILSTOW_DOC_DIR})

if(TARGET mailstow)
    install(FILES ${MAILSTOW_SHARE}/applications/mailstow.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${MAILSTOW_SHARE}/mime/packages/mailstow.xml
            DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
    install(FILES ${MAILSTOW_SHARE}/icons/hicolor/scalable/apps/mailstow.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
    install(FILES ${MAILSTOW_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
    # The user guide and its pictures: on Windows beside the program, elsewhere with
    # the data files, where the program looks for them from its own folder. Not in
    # share/doc: Debian lets a system leave that folder out (container images do),
    # and Help should still work there.
    if(WIN32)
        set(help_dir ${CMAKE_INSTALL_BINDIR})
    else()
        set(help_dir ${CMAKE_INSTALL_DATADIR}/mailstow)
    endif()
    install(FILES ${MAILSTOW_SHARE}/help.html DESTINATION ${help_dir})
    file(GLOB screenshots CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/screenshots/*.png)
    install(FILES ${screenshots} DESTINATION ${help_dir}/screenshots)
endif()

if(WIN32 OR CMAKE_CROSSCOMPILING OR NOT TARGET mailstow)
    add_custom_target(mailstow_doc_files ALL DEPENDS ${MAILSTOW_GZIPPED})
    return()
endif()

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mailstow)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(MAILSTOW_DEB_VERSION ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGE_CONTACT "The Mailstow developers <mailstow@example.org>")
set(CPACK_PACKAGE_VENDOR "The Mailstow developers")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://mailstow.example.org/")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "back up and restore Outlook Express and Windows Messenger data")
set(CPACK_PACKAGE_DESCRIPTION
    "Mailstow backs up the mail data that Outlook Express and Windows Messenger keep
for a user (identities, message stores, accounts, the address book, rules,
blocked senders and signatures) into one ZIP archive (.msw), optionally with a
password, and restores it onto the identities of another user. A wizard leads
through each task; mailstow-cli does the same from a terminal. Mail kept in a
Wine prefix, or on the disk of an old Windows machine, is read from its own
files.")
# The libraries come from dpkg-shlibdeps. Qt finds a display through a platform
# plugin, which no program links: without one the wizard cannot open a window.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# Help and links open with xdg-open; the per-user file type is registered with the
# databases' own tools.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, shared-mime-info, desktop-file-utils")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Debian's record of the package's own changes, dated as the release.
execute_process(COMMAND date -u -R -d "${MAILSTOW_RELEASE_DATE} 12:00"
                OUTPUT_VARIABLE MAILSTOW_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.Debian.in ${PROJECT_BINARY_DIR}/doc/changelog.Debian
               @ONLY)
mailstow_gzip(${PROJECT_BINARY_DIR}/doc/changelog.Debian ${PROJECT_BINARY_DIR}/doc/changelog.Debian.gz)
install(FILES ${PROJECT_BINARY_DIR}/doc/changelog.Debian.gz DESTINATION ${MAILSTOW_DOC_DIR})
add_custom_target(mailstow_doc_files ALL DEPENDS ${MAILSTOW_GZIPPED})
# What lintian may say of the package and why it stands (reasons in the file).
install(FILES ${MAILSTOW_SHARE}/lintian/mailstow DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides)

include(CPack)
