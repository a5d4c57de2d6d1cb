#!/usr/bin/env bash
# Checks the names in the C++ files against .clang-tidy (the table in
# CONTRIBUTING.md): every file of the tree, or with --changed the files
# changed since the branch left main, or the files given. A header is checked
# with the source of its name. Uses the ci build's compile commands and
# generated headers, so it runs after that build; a file the build does not
# compile is left out, with a message (over the whole tree, a count).
# tools/naming-kept.txt lists the names kept in the files it names, in the
# style their owners give; each run of clang-tidy lets pass the ones listed
# for the files it checks, and only those.
set -euo pipefail
cd "$(dirname "$0")/.."
whole=0
if [ "${1:-}" = --changed ]; then
  if ! base=$(git merge-base HEAD main 2>/dev/null); then
    echo "naming: no branch main to compare with; nothing checked"
    exit 0
  fi
  mapfile -t files < <({ git diff --name-only --diff-filter=AMR "$base" -- '*.cpp' '*.h'
                         git ls-files --others --exclude-standard -- '*.cpp' '*.h'; } | sort -u)
elif [ $# -gt 0 ]; then
  files=("$@")
else
  whole=1
  mapfile -t files < <({ git ls-files -- '*.cpp' '*.h'
                         git ls-files --others --exclude-standard -- '*.cpp' '*.h'; } | sort -u)
fi
[ ${#files[@]} -gt 0 ] || { echo "naming: no changed C++ file"; exit 0; }

QN_WHOLE=$whole QN_JOBS=${QN_JOBS:-$(nproc)} python3 - build/ci/compile_commands.json "${files[@]}" <<'EOF'
import concurrent.futures, json, os, re, shlex, subprocess, sys

database, names = sys.argv[1], sys.argv[2:]
if not os.path.exists(database):
    sys.exit("naming: %s is missing: configure and build the ci preset first" % database)

# Each source's compile command: its own, or that of the unity batch that
# includes it.
commands = {}
for entry in json.load(open(database)):
    path, command = entry["file"], entry["command"]
    if "/Unity/" in path and path.endswith(".cxx"):
        for line in open(path):
            m = re.match(r'#include "(.+)"', line)
            if m:
                commands[m.group(1)] = command
    else:
        commands[path] = command

def clang_arguments(command):
    # The gcc command less its output, its precompiled header and what makes
    # clang's own warnings errors.
    out, skip = [], False
    for a in shlex.split(command)[1:]:
        if skip:
            skip = False
        elif a in ("-o", "-c", "-include"):
            skip = True
        elif not (a.startswith("-Werror") or a in ("-Winvalid-pch", "-Wno-subobject-linkage")):
            out.append(a)
    return out + ["-Wno-unknown-warning-option"]

# A header is checked with the compiled source of its name in its area
# (beside it, or src/ beside its include/).
def source_of_header(header):
    stem = os.path.splitext(os.path.basename(header))[0] + ".cpp"
    folder = os.path.dirname(header)
    for area in (folder, os.path.dirname(folder)):
        for candidate in sorted(commands):
            if os.path.basename(candidate) == stem and candidate.startswith(area + "/"):
                return candidate
    return None

checks = {}  # source -> the headers checked with it
unchecked = []
for name in names:
    if not os.path.exists(name):
        continue
    path = os.path.abspath(name)
    if name.endswith(".h"):
        source = source_of_header(path)
        if source is None:
            unchecked.append("%s has no compiled source of its name" % name)
            continue
        checks.setdefault(source, []).append(path)
    elif path in commands:
        checks.setdefault(path, [])
    else:
        unchecked.append("%s is not compiled in the ci build" % name)
if os.environ["QN_WHOLE"] == "1":
    if unchecked:
        print("naming: %d file(s) not checked (no compiled source of a header's name, or not in the ci build)"
              % len(unchecked))
else:
    for reason in unchecked:
        print("naming: %s; not checked" % reason)

# .clang-tidy's settings, which each run extends with the kept names.
settings = open(".clang-tidy").read()
options = {m.group(1): m.group(2).strip("'") for m in
           re.finditer(r"\{ key: ([\w.-]+), value: ('[^']*'|[^ }]*) \}", settings)}
base = {key: re.search(r"^%s: '([^']*)'" % key, settings, re.M).group(1)
        for key in ("Checks", "WarningsAsErrors")}

# The kept names: (path, kind, name); a path ending in / is a folder.
option_kinds = {"member": ("PrivateMember", "ProtectedMember", "PublicMember"), "function": ("Function",),
                "method": ("Method",), "class": ("Class", "Struct"), "parameter": ("Parameter",),
                "constant": ("GlobalConstant",)}
kept, stale = [], []
for number, line in enumerate(open("tools/naming-kept.txt"), 1):
    words = line.split("#")[0].split()
    if not words:
        continue
    if len(words) < 3 or words[1] not in option_kinds:
        sys.exit("naming: tools/naming-kept.txt:%d: expected <path> <kind> <name>..." % number)
    path, kind = words[0], words[1]
    if not os.path.exists(path):
        stale.append("%s: no such file or folder" % path)
        continue
    text = "" if path.endswith("/") else open(path).read()
    for name in words[2:]:
        if text and re.fullmatch(r"\w+", name) and not re.search(r"\b%s\b" % name, text):
            stale.append("%s: %s is not in it" % (path, name))
        kept.append((path, kind, name))
if stale:
    sys.exit("naming: tools/naming-kept.txt lists names no longer there:\n  " + "\n  ".join(stale))

def configuration(files):
    extra = {}
    for path, kind, name in kept:
        if any(f == os.path.abspath(path) or (path.endswith("/") and f.startswith(os.path.abspath(path) + "/"))
               for f in files):
            for option in option_kinds[kind]:
                extra.setdefault("readability-identifier-naming.%sIgnoredRegexp" % option, []).append(name)
    merged = dict(options)
    for key, names in extra.items():
        own = "^(" + "|".join(sorted(set(names))) + ")$"
        merged[key] = merged[key] + "|" + own if key in merged else own
    return json.dumps(dict(base, CheckOptions=[{"key": k, "value": v} for k, v in merged.items()]))

def check(item):
    source, headers = item
    header_filter = "^(" + "|".join(re.escape(h) for h in headers) + ")$" if headers else "^$"
    run = subprocess.run(["clang-tidy", "--quiet", "--config=" + configuration([source] + headers),
                          "--header-filter=" + header_filter, source, "--"] +
                         clang_arguments(commands[source]), capture_output=True, text=True)
    return source, run.returncode, run.stdout

failed = 0
with concurrent.futures.ThreadPoolExecutor(int(os.environ["QN_JOBS"])) as pool:
    for source, code, output in pool.map(check, sorted(checks.items())):
        if code != 0:
            failed += 1
            print(output, end="")
print("naming: %d source(s) checked, %d with names out of style" % (len(checks), failed))
sys.exit(1 if failed else 0)
EOF
