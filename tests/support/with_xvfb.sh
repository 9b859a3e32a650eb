#!/bin/sh
# Runs a command on a virtual X screen of its own (Xvfb picks a free display number): DISPLAY names it
# and QT_QPA_PLATFORM is "xcb". The screen is $QUORLAN_XVFB_SCREEN (WxHxD), else 1024x768x24. It ends
# with the command; its exit code is the command's.
set -u
number=$(mktemp)
Xvfb -displayfd 3 -screen 0 "${QUORLAN_XVFB_SCREEN:-1024x768x24}" -nolisten tcp 3>"$number" >/dev/null 2>&1 &
xvfb=$!
tries=0
while [ ! -s "$number" ] && [ $tries -lt 300 ]; do
    sleep 0.05
    tries=$((tries + 1))
done
if [ ! -s "$number" ]; then
    echo "Xvfb did not start" >&2
    kill $xvfb 2>/dev/null
    rm -f "$number"
    exit 1
fi
DISPLAY=":$(cat "$number")" QT_QPA_PLATFORM=xcb "$@"
rc=$?
kill $xvfb 2>/dev/null
wait $xvfb 2>/dev/null
rm -f "$number"
exit $rc
