#!/usr/bin/env bash
# tools/wizard.sh in a fresh machine root without a display: it refuses with
# the ways to run it, then, offscreen with --screenshots, sets the root up with
# the password given on standard input and renders the wizard's Intro page.
# Arguments: the clone's top folder and the built bin folder (not rebuilt).
set -euo pipefail
source_dir=$1
export TARVEL_BIN=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TARVEL_ROOT=$work/root
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM

if "$source_dir/tools/wizard.sh" </dev/null >"$work/out" 2>&1; then
  echo "FAIL: ran without a display" >&2; exit 1
fi
grep -q 'xvfb-run' "$work/out" || { echo "FAIL: no advice on running it" >&2; cat "$work/out" >&2; exit 1; }

password='Wizard-Test-1'
echo "$password" | QT_QPA_PLATFORM=offscreen "$source_dir/tools/wizard.sh" --screenshots "$work/shots"
# The Intro page is dialog 136.
[ -s "$work/shots/dlg136.png" ] || { echo "FAIL: the Intro page's image is missing" >&2; exit 1; }
if grep -rqF "$password" "$TARVEL_ROOT"; then
  echo "FAIL: the password is stored in clear in the machine root" >&2; exit 1
fi
echo "PASS"
