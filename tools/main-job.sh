#!/usr/bin/env bash
# Sets up, builds and runs the main job through the service on the embedded
# default organisation: the service installed under its own account, an
# analysis pass and a processing pass driven by tarvel-ctl, what they
# predicted and saved, the store's size before and after.
# The machine root is $TARVEL_ROOT (default: .tarvel-root in the clone).
# --messages N is the number of items per mailbox when the organisation is made.
set -euo pipefail
cd "$(dirname "$0")/.."
messages=()
while [ $# -gt 0 ]; do
  case "$1" in
    --messages) [ $# -ge 2 ] || { echo "usage: tools/main-job.sh [--messages N]" >&2; exit 2; }
                messages=(--messages "$2"); shift 2 ;;
    *) echo "usage: tools/main-job.sh [--messages N]" >&2; exit 2 ;;
  esac
done
bash tools/install-deps.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export TARVEL_ROOT="${TARVEL_ROOT:-$PWD/.tarvel-root}"
mkdir -p "$TARVEL_ROOT"
cmake --preset default >/dev/null
# The service, what it loads, the client and the tools the README names.
cmake --build --preset default -j "$(nproc)" \
  --target QnTarv tarvel-ctl tarvel-admin tarvel-reg tarvel-sc QnTarvel Ledgerline Fennick qn_zip qn_collection qn_cdo
bin=build/default/bin
account='TARVEL\svc-tarvel'

echo "Machine root: $TARVEL_ROOT"
if ! "$bin/tarvel-admin" list >/dev/null 2>&1; then
  "$bin/tarvel-admin" default-org "${messages[@]}"
fi
server=$("$bin/tarvel-admin" list | sed -n 's/^Server \([^ ]*\) .*/\1/p' | head -n 1)

if ! "$bin/tarvel-sc" query QnTarv >/dev/null 2>&1; then
  if "$bin/tarvel-admin" list | grep -q '(svc-tarvel,'; then
    echo "main-job: the service account exists but the service is not installed; its password is not kept." >&2
    echo "main-job: install it with: $bin/tarvel-ctl install --account '$account' (password on standard input)" >&2
    exit 1
  fi
  # A random password that nobody keeps: it passes only through the pipes of
  # the two commands that need it, never a command line or the environment.
  password=$(head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n')
  printf '%s\n' "$password" |
    "$bin/tarvel-admin" add-mailbox "$server" 'Tarvel Service' svc-tarvel --profile 'Quenmar Tarvel'
  printf '%s\n' "$password" | "$bin/tarvel-ctl" install --account "$account"
  unset password
fi

ctl="$bin/tarvel-ctl"
# The log folder, which the loggers do not make themselves.
mkdir -p "$TARVEL_ROOT/drive_c/Quenmar Tarvel/Logs"
"$ctl" start
"$ctl" profile
"$ctl" select all
# Every attachment and housekeeping rule on, with ages the sample's items
# reach, so that every line of the figures shows work (sent items are kept a
# year, so that the removal of their attachments has some to remove).
"$ctl" option 'Logging.Location=C:\Quenmar Tarvel\Logs\' Attachments.ZipAttachments=on Attachments.AttachmentRetention=7 \
  Attachments.DeleteInternetHeaders=on Attachments.InternetHeaderRetention=7 \
  Attachments.DeleteHTMLFormatting=on Attachments.HTMLFormattingRetention=7 \
  Housekeeping.RemoveSentAttachments=on Housekeeping.RemoveSentItems=on Housekeeping.RemoveDeletedItems=on \
  Housekeeping.RemoveJunkEmail=on Housekeeping.RemoveOldAppointments=on Housekeeping.RemoveCompletedTasks=on \
  Retention.SentItems=365 Retention.DeletedItems=7 Retention.Junk=7 Retention.OldAppointments=7 \
  Retention.CompletedTasks=7

store_bytes() { "$bin/tarvel-admin" sizes | awk '/^Organisation total/ { print $NF }'; }
before=$(store_bytes)
"$ctl" analyse
"$ctl" process
after=$(store_bytes)
echo "Store size before: $before bytes of mail"
echo "Store size after:  $after bytes of mail ($((before - after)) bytes smaller)"
echo "Event log: $TARVEL_ROOT/logs/eventlog/ (tarvel-sc eventlog Application shows it)"
"$ctl" stop
