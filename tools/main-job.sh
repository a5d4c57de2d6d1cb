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
                # tarvel-admin's own range, checked here as well: a root that
                # has its organisation already never passes the number on.
                [[ "$2" =~ ^0*[0-9]{1,7}$ ]] && [ "$((10#$2))" -le 1000000 ] ||
                  { echo "main-job: --messages takes a number from 0 to 1000000" >&2; exit 2; }
                messages=(--messages "$2"); shift 2 ;;
    *) echo "usage: tools/main-job.sh [--messages N]" >&2; exit 2 ;;
  esac
done
source tools/setup.sh
# The service, what it loads, the client and the tools the README names.
tarvel_build QnTarv tarvel-ctl tarvel-admin tarvel-reg tarvel-sc QnTarvel Ledgerline Fennick qn_zip qn_collection qn_cdo
tarvel_prepare_root "${messages[@]}"
account=$tarvel_account

if ! tarvel_service_installed; then
  if tarvel_account_exists; then
    echo "main-job: the service account exists but the service is not installed; its password is not kept." >&2
    echo "main-job: install it with: $bin/tarvel-ctl install --account '$account' (password on standard input)" >&2
    exit 1
  fi
  # A random password that nobody keeps.
  head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n' | { cat; echo; } | tarvel_install_service
fi

ctl="$bin/tarvel-ctl"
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

# The mail's stored size and the database files' size on disk, as
# tarvel-admin's `sizes` gives them.
store_sizes() {
  "$bin/tarvel-admin" sizes | awk '/^Organisation total/ { mail = $NF } /^Database files on disk/ { files = $NF }
                                   END { print mail, files }'
}
read -r mail_before files_before < <(store_sizes)
"$ctl" analyse
"$ctl" process
read -r mail_after files_after < <(store_sizes)
# The mail shrinks at once; the database files keep their size until the
# stores are defragmented, as the configuration program offers after a pass.
"$ctl" defragment
read -r mail_defragmented files_defragmented < <(store_sizes)
awk -v mb="$mail_before" -v fb="$files_before" -v ma="$mail_after" -v fa="$files_after" \
    -v md="$mail_defragmented" -v fd="$files_defragmented" '
  function grouped(n,   s, out) {
    s = sprintf("%d", n); out = ""
    while (length(s) > 3) { out = "," substr(s, length(s) - 2) out; s = substr(s, 1, length(s) - 3) }
    return s out
  }
  function row(label, mail, files) { printf "  %-24s %16s %24s\n", label, grouped(mail), grouped(files) }
  BEGIN {
    printf "%-26s %16s %24s\n", "Store size", "bytes of mail", "database files (bytes)"
    row("before the passes", mb, fb)
    row("after processing", ma, fa)
    row("after defragmenting", md, fd)
    change = mb - ma
    size = change < 0 ? -change : change
    percent = mb > 0 ? 100 * size / mb : 0
    printf "Processing made the mail %s bytes (%.1f%%) %s.\n", grouped(size), percent, (change < 0 ? "larger" : "smaller")
  }'
echo "Event log: $TARVEL_ROOT/logs/eventlog/ (tarvel-sc eventlog Application shows it)"
"$ctl" stop
