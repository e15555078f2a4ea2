#!/bin/sh
# Installs the Debian 12 packages Tiklo needs, when any is missing.
# Usage: scripts/deps.sh build|run|package|fuzz|windows|a11y
set -eu

# qt6-l10n-tools: lrelease and lupdate for the translations; Qt's own
# translations (qtbase_cs.qm) for its dialogs and menus. qt6-base-private-dev:
# the tests turn accessibility on without a screen reader. libsqlite3-dev: the
# clock's history (history/).
packages="cmake g++ make pkg-config qt6-base-dev qt6-base-private-dev qt6-l10n-tools qt6-translations-l10n fonts-dejavu-core libsqlite3-dev"
if [ "${1:-build}" = run ]; then
    packages="$packages qt6-qpa-plugins"
fi
# The Debian package: manual pages, icons, shlibs, and the checks on the result.
if [ "${1:-build}" = package ]; then
    packages="$packages scdoc librsvg2-bin gzip dpkg-dev file binutils lintian desktop-file-utils appstream"
fi
if [ "${1:-build}" = fuzz ]; then
    # clang with libFuzzer and the sanitizers' runtimes; llvm for symbolized reports
    packages="$packages clang-14 libclang-rt-14-dev llvm-14"
fi

if [ "${1:-build}" = a11y ]; then
    # The accessibility bus and a listener for scripts/a11y-events; Xvfb and
    # xdotool drive the window there. Orca (with speech-dispatcher, which it
    # needs to start) for scripts/a11y-orca: what a screen reader speaks.
    packages="$packages qt6-qpa-plugins at-spi2-core python3-pyatspi dbus xvfb x11-utils xdotool orca speech-dispatcher"
fi

if [ "${1:-build}" = windows ]; then
    # The mingw-w64 cross compilers, what the Qt source build needs (apt-get
    # source, perl for syncqt, ninja), wine and Xvfb for the tests, NSIS for the
    # installer; tcl (tclsh) makes SQLite's amalgamation from its source.
    packages="$packages g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 dpkg-dev perl ninja-build xz-utils tcl"
    # xdotool types into tiklo.exe's port dialog; xwd and netpbm keep
    # screenshots of it. openbox: a window manager, without which wine waits
    # 2 s for each window it hides.
    packages="$packages wine wine64 xvfb x11-utils x11-apps xdotool netpbm nsis openbox"
    # The programs' icon: rsvg-convert draws the SVG in each size, icotool
    # puts them in one .ico; wrestool reads the resources back in the tests,
    # xmllint the manifest.
    packages="$packages librsvg2-bin icoutils libxml2-utils"
fi

missing=""
for p in $packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

echo "Installing:$missing" >&2
if [ "$(id -u)" -eq 0 ]; then
    sudo=""
elif command -v sudo >/dev/null 2>&1; then
    sudo="sudo"
else
    echo "tiklo: packages missing ($missing) and no root rights to install them" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
# shellcheck disable=SC2086
$sudo apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=600 $missing
