# `cpack -G DEB`: one Debian package with everything `cmake --install` puts in place. The shared
# libraries' packages are found by dpkg-shlibdeps; the QML modules and Qt plugins the screens load
# at run time are named here, since no linker sees them.
set(CPACK_PACKAGE_NAME "kestrivane-authenticator")
set(CPACK_PACKAGE_VENDOR "Kestrivane")
set(CPACK_PACKAGE_CONTACT "Kestrivane <authenticator@kestrivane.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "One-time password codes and Kestrivane Broker sign-in approvals")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-templates, qml6-module-qtquick-layouts, qml6-module-qtquick-window, qml6-module-qtqml-workerscript, qml6-module-qtqml-models, qt6-qpa-plugins, libqt6svg6, fonts-dejavu-core")
# The keychain the app prefers, and the tools that register the link handler and open links.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, desktop-file-utils, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libtpm2-pkcs11-1, softhsm2")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "One-time password codes and Kestrivane Broker sign-in approvals
 Kestrivane Authenticator keeps time-based and counter-based one-time password tokens in the
 desktop keychain and shows their live codes. It is also the companion of the Kestrivane
 Broker: it enrols the computer from a kestrivaneauth link and shows every workspace sign-in
 for review, to approve or deny with a signed answer. Includes the kestrivane-auth command line.")
include(CPack)
