# Set-up shared by the commands for a person (sourced, not run): the build,
# the machine root with its organisation, the service under its own account.
# The caller has `set -euo pipefail` and is in the clone's top folder.

# Builds the named targets with the default preset, or, when TARVEL_BIN names
# an already built bin folder, uses that one as it is.
tarvel_build() {
  if [ -n "${TARVEL_BIN:-}" ]; then
    bin=$TARVEL_BIN
    [ -x "$bin/QnTarv" ] || { echo "$0: TARVEL_BIN=$bin holds no built QnTarv" >&2; exit 1; }
    return
  fi
  bash tools/install-deps.sh
  export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
  # Clones in other folders share the cache, as in tools/test.sh.
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
  cmake --preset default >/dev/null
  cmake --build --preset default -j "$(nproc)" --target "$@"
  bin=build/default/bin
}

# The machine root ($TARVEL_ROOT, default .tarvel-root in the clone), with the
# embedded default organisation when it has none; sets `server`.
tarvel_prepare_root() {
  export TARVEL_ROOT="${TARVEL_ROOT:-$PWD/.tarvel-root}"
  mkdir -p "$TARVEL_ROOT"
  echo "Machine root: $TARVEL_ROOT"
  if ! "$bin/tarvel-admin" list >/dev/null 2>&1; then
    "$bin/tarvel-admin" default-org "$@"
  elif [ $# -gt 0 ]; then
    echo "The machine root has its organisation already: $* applies only when one is made." >&2
  fi
  server=$("$bin/tarvel-admin" list | sed -n 's/^Server \([^ ]*\) .*/\1/p' | head -n 1)
  # The log folder, which the loggers do not make themselves.
  mkdir -p "$TARVEL_ROOT/drive_c/Quenmar Tarvel/Logs"
}

tarvel_account='TARVEL\svc-tarvel'

# True when the service is installed in the root.
tarvel_service_installed() { "$bin/tarvel-sc" query QnTarv >/dev/null 2>&1; }

# True when the service account's mailbox exists already.
tarvel_account_exists() { "$bin/tarvel-admin" list | grep -q '(svc-tarvel,'; }

# Makes the service account with its mailbox and installs the service under
# it. The password is read from standard input and passes only through the
# pipes of the two commands that need it, never a command line, the
# environment or a file.
tarvel_install_service() {
  local password
  IFS= read -r password || { echo "$0: no password on standard input" >&2; exit 1; }
  [ -n "$password" ] || { echo "$0: the password is empty" >&2; exit 1; }
  printf '%s\n' "$password" |
    "$bin/tarvel-admin" add-mailbox "$server" 'Tarvel Service' svc-tarvel --profile 'Quenmar Tarvel'
  printf '%s\n' "$password" | "$bin/tarvel-ctl" install --account "$tarvel_account"
}

# The service executable where the setup installs it (a link to the built one
# in the root's drive C:) and the product key's "Service" value naming it by
# its Windows path, as the setup writes it: the configuration program installs
# the service from there.
tarvel_place_service() {
  local folder="$TARVEL_ROOT/drive_c/Program Files/Quenmar Tarvel"
  mkdir -p "$folder"
  ln -sfn "$(realpath "$bin/QnTarv")" "$folder/QnTarv.exe"
  "$bin/tarvel-reg" add 'HKLM\Software\Quenmar Ltd\Tarvel' /v Service /t REG_SZ \
    /d 'C:\Program Files\Quenmar Tarvel\QnTarv.exe' /f >/dev/null
}
