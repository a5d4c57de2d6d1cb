#!/usr/bin/env bash
# tools/wizard.sh in a fresh machine root without a display: it refuses with
# the ways to run it, then, offscreen with --screenshots, sets the root up with
# the password given on standard input, places the service executable as the
# setup does and renders every page of the first-cycle wizard; once the wizard
# is recorded as completed with the service's account, every tab of the
# maintenance sheet. The images go to the folder given; each must draw something.
# Arguments: the clone's top folder, the built bin folder (not rebuilt) and
# the folder of the images.
set -euo pipefail
source_dir=$1
export TARVEL_BIN=$2
shots=$3
work=$(mktemp -d)
export TARVEL_ROOT=$work/root
# The program started the root's service; it goes with the root.
trap '"$TARVEL_BIN/tarvel-ctl" stop >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
rm -rf "$shots"

if "$source_dir/tools/wizard.sh" </dev/null >"$work/out" 2>&1; then
  echo "FAIL: ran without a display" >&2; exit 1
fi
grep -q 'xvfb-run' "$work/out" || { echo "FAIL: no advice on running it" >&2; cat "$work/out" >&2; exit 1; }

# The PNG files given that draw nothing, one line each: a picture drawn with
# text shows sharp steps of brightness between neighbouring pixels along its
# rows, a blank or flat one none (8-bit RGB or RGBA, as Qt writes them).
undrawn_images() {
  python3 - "$@" <<'PY'
import struct, sys, zlib

def rows(path):
    data = open(path, 'rb').read()
    pos, idat = 8, b''
    while pos < len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        if kind == b'IHDR':
            width, height, depth, colour = struct.unpack('>IIBB', data[pos + 8:pos + 18])
        elif kind == b'IDAT':
            idat += data[pos + 8:pos + 8 + length]
        pos += 12 + length
    bpp = {2: 3, 6: 4}[colour]
    raw, stride, prev = zlib.decompress(idat), width * bpp, bytearray(width * bpp)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b, c = prev[x], (prev[x - bpp] if x >= bpp else 0)
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                near = a if abs(p - a) <= abs(p - b) and abs(p - a) <= abs(p - c) else b if abs(p - b) <= abs(p - c) else c
                line[x] = (line[x] + near) & 255
        yield line[1::bpp]  # green stands for the brightness
        prev = line

for path in sys.argv[1:]:
    steps = sum(sum(1 for a, b in zip(g, g[1:]) if abs(a - b) >= 32) for g in rows(path))
    if steps < 1000:
        print(f"{path}: {steps} steps of brightness, a blank picture")
PY
}

# The check refuses a flat picture.
flat="$work/flat.png"
python3 - "$flat" <<'PY'
import struct, sys, zlib
def chunk(kind, body):
    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))
rows = b''.join(bytes([1]) + bytes([239, 239, 239]) + bytes(3 * 99) for _ in range(60))
with open(sys.argv[1], 'wb') as f:
    f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 100, 60, 8, 2, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))
PY
[ -n "$(undrawn_images "$flat")" ] || { echo "FAIL: a flat picture passes as drawn" >&2; exit 1; }

expect_images() {
  local missing=0 name
  for name in "$@"; do
    [ -s "$shots/$name.png" ] || { echo "FAIL: no image of $name" >&2; missing=1; }
  done
  [ "$missing" -eq 0 ] || { ls "$shots" >&2; exit 1; }
  local undrawn
  undrawn=$(cd "$shots" && undrawn_images "${@/%/.png}")
  [ -z "$undrawn" ] || { echo "FAIL: $undrawn" >&2; exit 1; }
}

password='Wizard-Test-1'
echo "$password" | QT_QPA_PLATFORM=offscreen "$source_dir/tools/wizard.sh" --screenshots "$shots"
# Intro, service account, logging, analysis choice, mailboxes, attachments, housekeeping,
# the analysis run and its result, the mailboxes to process, the processing run
# and its result, Outro.
expect_images dlg136 dlg148 dlg149 dlg151 dlg138 dlg144 dlg146 dlg154-analysis dlg156-analysis dlg158 \
  dlg154-processing dlg156-processing dlg162
# Each is the wizard as it runs: one size on every page (a PNG's width and
# height are the 8 bytes from its 17th).
png_size() { od -An -tu1 -j16 -N8 "$1" | tr -s ' \n' ' '; }
first=$(png_size "$shots/dlg136.png")
for image in "$shots"/dlg*.png; do
  [ "$(png_size "$image")" = "$first" ] || { echo "FAIL: $image is not the size of dlg136.png" >&2; exit 1; }
done
if grep -rqF "$password" "$TARVEL_ROOT"; then
  echo "FAIL: the password is stored in clear in the machine root" >&2; exit 1
fi

# The service executable where the setup installs it, named by its Windows path.
key='HKLM\Software\Quenmar Ltd\Tarvel'
service=$("$TARVEL_BIN/tarvel-reg" query "$key" /v Service | sed -n 's/^ *Service  *REG_SZ  *//p')
[ "$service" = 'C:\Program Files\Quenmar Tarvel\QnTarv.exe' ] || { echo "FAIL: Service is '$service'" >&2; exit 1; }
placed="$TARVEL_ROOT/drive_c/Program Files/Quenmar Tarvel/QnTarv.exe"
[ "$(realpath "$placed")" = "$(realpath "$TARVEL_BIN/QnTarv")" ] || { echo "FAIL: $placed is not the service" >&2; exit 1; }

"$TARVEL_BIN/tarvel-reg" add "$key" /v WizardComplete /t REG_DWORD /d 0xffffffff /f >/dev/null
"$TARVEL_BIN/tarvel-reg" add "$key" /v SAMDomain /t REG_SZ /d TARVEL /f >/dev/null
"$TARVEL_BIN/tarvel-reg" add "$key" /v sAMAccount /t REG_SZ /d svc-tarvel /f >/dev/null
QT_QPA_PLATFORM=offscreen "$source_dir/tools/wizard.sh" --screenshots "$shots" </dev/null
# Status, account, logging, mailboxes, message options, best practices, statistics, test, about.
expect_images sheet-dlg164 sheet-dlg148 sheet-dlg149 sheet-dlg138 sheet-dlg144 sheet-dlg146 sheet-dlg172 sheet-dlg154 \
  sheet-dlg166
echo "PASS"
