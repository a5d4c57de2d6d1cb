#!/usr/bin/env bash
# Builds and starts the configuration program on the person's display, in the
# machine root $TARVEL_ROOT (default: .tarvel-root in the clone). On first use
# it makes the embedded default organisation, the service account with its
# mailbox (its password is read once from standard input and never kept) and
# installs the service under it.
#   tools/wizard.sh                    the first-cycle wizard, later the maintenance sheet
#   tools/wizard.sh --screenshots DIR  render every page of what it would show into DIR instead
# TARVEL_BIN=build/ci/bin uses an already built tree instead of building.
set -euo pipefail
cd "$(dirname "$0")/.."
usage() { echo "usage: tools/wizard.sh [--screenshots DIR]" >&2; exit 2; }
shots=()
while [ $# -gt 0 ]; do
  case "$1" in
    --screenshots) [ $# -ge 2 ] || usage; shots=(--screenshots "$(realpath -m "$2")"); shift 2 ;;
    *) usage ;;
  esac
done
if [ ${#shots[@]} -eq 0 ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] &&
  [ "${QT_QPA_PLATFORM:-}" != offscreen ]; then
  echo "wizard: there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set). Run it" >&2
  echo "wizard: under a virtual one:  xvfb-run -a tools/wizard.sh" >&2
  echo "wizard: or render its pages to image files:  QT_QPA_PLATFORM=offscreen tools/wizard.sh --screenshots DIR" >&2
  exit 1
fi

source tools/setup.sh
tarvel_build QnTarv QnTarvConfig tarvel-ctl tarvel-admin tarvel-reg tarvel-sc QnTarvel Ledgerline Fennick \
  qn_zip qn_collection qn_cdo
tarvel_prepare_root
# The program runs as the machine's administrator, whose mailbox the logging
# page offers as the status mail's recipient. Nobody logs on as it here: its
# password is random and kept nowhere.
if ! "$bin/tarvel-admin" list | grep -q '(Administrator,'; then
  head -c 24 /dev/urandom | base64 | "$bin/tarvel-admin" add-mailbox "$server" Administrator Administrator >/dev/null
fi

if ! tarvel_service_installed; then
  if tarvel_account_exists; then
    echo "wizard: the service account exists but the service is not installed; its password is not kept." >&2
    echo "wizard: install it with: $bin/tarvel-ctl install --account '$tarvel_account' (password on standard input)" >&2
    exit 1
  fi
  if [ -t 0 ]; then
    echo "Password for the service account $tarvel_account (you give it again on the wizard's service account page):" >&2
    stty -echo
    trap 'stty echo' EXIT
  fi
  tarvel_install_service
  if [ -t 0 ]; then stty echo; trap - EXIT; echo >&2; fi
fi
# Where the configuration program finds the service to install.
tarvel_place_service

echo "Starting the configuration program."
status=0
"$bin/QnTarvConfig" "${shots[@]}" || status=$?
if [ "$status" -ne 0 ]; then
  echo "wizard: the configuration program ended with $status" >&2
  exit "$status"
fi
