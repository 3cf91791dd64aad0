#!/usr/bin/env bash
# on_x11.sh PROGRAM [ARGUMENTS...]: runs a widget test program on a private
# Xvfb display through Qt's xcb platform, with the installer's image
# transfer (over the display connection, no shared memory). The offscreen
# platform keeps the whole backing store in client memory; on X11 part of
# it lives in the server, and what a program draws there only shows here.
set -euo pipefail
. "$(dirname "$0")/../e2e/lib/common.sh"

work=$(mktemp -d)
xvfb_pid=
cleanup() {
    stop_display
    rm -rf "$work"
}
trap cleanup EXIT
start_display "$work" || { display_report; exit 1; }
# In a sanitizer build: D-Bus keeps a buffer of its own until exit.
export LSAN_OPTIONS=suppressions=$(cd "$(dirname "$0")" && pwd)/x11-leaks.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}
QT_XCB_NO_MITSHM=1 "$@"
