#!/usr/bin/env bash
# Checks the names in the C++ files against .clang-tidy (the table in
# CONTRIBUTING.md): every file of the tree, or with --changed the files
# changed since the branch left main, or the files given.
#
# Uses the ci build's compile commands, dependency log and generated headers,
# so it runs after that build. clang-tidy parses each of the build's
# translation units once (a unity batch as a whole): the parse is most of the
# cost, and a batch parses the headers its sources share once. Each file is
# checked in one unit: a source in the unit that compiles it, a header in the
# unit of the source of its name when that unit includes it, else in the
# first unit that does. A file no unit reaches is left out, with a message.
#
# A unit's result is kept under build/ci/naming-cache, keyed by clang-tidy's
# version, the settings, the unit's command and the contents of every file it
# included at the last build, so a second run parses only what changed.
#
# tools/naming-kept.txt lists the names kept in the files it names, in the
# style their owners give; a listed name passes only in the files it is listed
# for, and only as the kind of name it is listed as.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=files
if [ "${1:-}" = --changed ]; then
  mode=changed
  if ! base=$(git merge-base HEAD main 2>/dev/null); then
    echo "naming: no branch main to compare with; nothing checked"
    exit 0
  fi
  mapfile -t files < <({ git diff --name-only --diff-filter=AMR "$base" -- '*.cpp' '*.h'
                         git ls-files --others --exclude-standard -- '*.cpp' '*.h'; } | sort -u)
  [ ${#files[@]} -gt 0 ] || { echo "naming: no changed C++ file"; exit 0; }
elif [ $# -gt 0 ]; then
  files=("$@")
else
  mode=whole
  files=()
fi
[ -f build/ci/compile_commands.json ] ||
  { echo "naming: build/ci/compile_commands.json is missing: configure and build the ci preset first" >&2; exit 2; }

QN_MODE=$mode QN_JOBS=${QN_JOBS:-$(nproc)} python3 - build/ci "${files[@]}" <<'EOF'
import concurrent.futures, hashlib, json, os, re, shlex, subprocess, sys

build, chosen = os.path.abspath(sys.argv[1]), sys.argv[2:]
whole = os.environ["QN_MODE"] == "whole"
root = os.getcwd()
listed = subprocess.run(["git", "ls-files", "--cached", "--others", "--exclude-standard", "--", "*.cpp", "*.h"],
                        capture_output=True, text=True, check=True).stdout.split()
tree = {os.path.abspath(f) for f in listed if os.path.exists(f)}

# The translation units: each entry of the compile commands, with the sources
# it compiles (a unity batch's are the ones it includes).
units = {}  # unit -> (directory, command, sources)
for entry in json.load(open(os.path.join(build, "compile_commands.json"))):
    path = entry["file"]
    sources = [path]
    if "/Unity/" in path and path.endswith(".cxx"):
        sources = [m.group(1) for m in (re.match(r'#include "(.+)"', line) for line in open(path)) if m]
    units[path] = (entry["directory"], entry["command"], sources)

# What each unit included at the last build (ninja's dependency log; its
# first entry is the unit itself).
included = {}
log = subprocess.run(["ninja", "-C", build, "-t", "deps"], capture_output=True, text=True).stdout
for block in log.split("\n\n"):
    lines = block.strip("\n").split("\n")
    if len(lines) > 1 and "(VALID)" in lines[0]:
        paths = [os.path.normpath(os.path.join(build, line.strip())) for line in lines[1:]]
        included[paths[0]] = paths

# Which unit checks each file of the tree.
owner = {}
for unit in sorted(units):
    for source in units[unit][2]:
        owner.setdefault(source, unit)
reaches = {}  # header -> the first unit that included it
for unit in sorted(units):
    for path in included.get(unit, []):
        reaches.setdefault(path, unit)

def source_of_header(header):
    # The compiled source of the header's name in its area (beside it, or
    # src/ beside its include/).
    stem = os.path.splitext(os.path.basename(header))[0] + ".cpp"
    folder = os.path.dirname(header)
    for area in (folder, os.path.dirname(folder)):
        for candidate in sorted(owner):
            if os.path.basename(candidate) == stem and candidate.startswith(area + "/"):
                return candidate
    return None

for header in sorted(f for f in tree if f.endswith(".h")):
    source = source_of_header(header)
    unit = owner.get(source) if source else None
    if unit is not None and (unit not in included or header in included[unit]):
        owner[header] = unit
    elif header in reaches:
        owner[header] = reaches[header]

if whole:
    selected = sorted(tree)
else:
    selected = sorted({os.path.abspath(f) for f in chosen if os.path.exists(f)})
unchecked = [f for f in selected if f not in owner]
for path in unchecked:
    print("naming: %s is reached by no unit of the ci build; not checked" % os.path.relpath(path))
checked = {f: owner[f] for f in selected if f in owner}
wanted = sorted(set(checked.values()))

# .clang-tidy's checks and options; warnings, not errors, so that the exit
# code of clang-tidy tells of a unit that did not compile.
settings = open(".clang-tidy").read()
options = re.findall(r"\{ key: ([\w.-]+), value: ('[^']*'|[^ }]*) \}", settings)
checks = re.search(r"^Checks: '([^']*)'", settings, re.M).group(1)
config = json.dumps({"Checks": checks, "CheckOptions": [{"key": k, "value": v.strip("'")} for k, v in options]})

# The kept names: (path, kinds as clang-tidy words them, name).
kinds = {"member": ("private member", "protected member", "public member"), "function": ("function",),
         "method": ("method",), "class": ("class", "struct"), "parameter": ("parameter",),
         "constant": ("global constant",), "macro": ("macro definition",)}
kept, stale = [], []
for number, line in enumerate(open("tools/naming-kept.txt"), 1):
    words = line.split("#")[0].split()
    if not words:
        continue
    if len(words) < 3 or words[1] not in kinds:
        sys.exit("naming: tools/naming-kept.txt:%d: expected <path> <kind> <name>..." % number)
    path, kind = words[0], words[1]
    if not os.path.exists(path):
        stale.append("%s: no such file or folder" % path)
        continue
    text = "" if path.endswith("/") else open(path).read()
    for name in words[2:]:
        if text and re.fullmatch(r"\w+", name) and not re.search(r"\b%s\b" % name, text):
            stale.append("%s: %s is not in it" % (path, name))
        kept.append((os.path.abspath(path) + ("/" if path.endswith("/") else ""), kinds[kind], name))
if stale:
    sys.exit("naming: tools/naming-kept.txt lists names no longer there:\n  " + "\n  ".join(stale))

def is_kept(path, kind, name):
    return any((path == where or (where.endswith("/") and path.startswith(where))) and kind in words
               and re.fullmatch(pattern, name) for where, words, pattern in kept)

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

version = subprocess.run(["clang-tidy", "--version"], capture_output=True, text=True).stdout
cache = os.path.join(build, "naming-cache")
os.makedirs(cache, exist_ok=True)
digests = {}

def digest(path):
    if path not in digests:
        try:
            digests[path] = hashlib.sha256(open(path, "rb").read()).hexdigest()
        except OSError:
            digests[path] = "missing"
    return digests[path]

def key(unit, arguments):
    # None when the build's log does not say what the unit includes.
    if unit not in included:
        return None
    h = hashlib.sha256("\0".join([version, config, unit] + arguments).encode())
    for path in included[unit]:
        h.update(("\0%s\0%s" % (path, digest(path))).encode())
    return h.hexdigest()

for unit in wanted:
    for path in included.get(unit, []):
        digest(path)  # read once here, not by the threads

def run(unit):
    directory, command, _ = units[unit]
    arguments = clang_arguments(command)
    name = key(unit, arguments)
    stored = os.path.join(cache, name) if name else None
    if stored and os.path.exists(stored):
        with open(stored) as f:
            return unit, json.load(f), True
    done = subprocess.run(["clang-tidy", "--quiet", "--config=" + config, "--header-filter=.*", unit, "--"] +
                          arguments, cwd=directory, capture_output=True, text=True)
    result = {"code": done.returncode, "output": done.stdout, "errors": done.stderr}
    # A unit that did not compile or a tool that crashed is run again next time.
    if stored and done.returncode == 0:
        with open(stored + ".new", "w") as f:
            json.dump(result, f)
        os.replace(stored + ".new", stored)
    return unit, result, False

diagnostic = re.compile(r"^(.+?):(\d+):(\d+): (warning|error): (.*) \[([^\]]+)\]$")
naming = re.compile(r"^invalid case style for (.+) '(\w+)'$")
failures, broken, from_cache, used = {}, [], 0, set()
ordered = sorted(wanted, key=lambda u: -len(included.get(u, [])))  # the large units first
with concurrent.futures.ThreadPoolExecutor(int(os.environ["QN_JOBS"])) as pool:
    for unit, result, cached in pool.map(run, ordered):
        from_cache += cached
        directory = units[unit][0]
        if result["code"] != 0:
            broken.append("%s: clang-tidy ended with %d\n%s%s" % (os.path.relpath(unit), result["code"],
                                                                  result["output"], result["errors"]))
            continue
        name = key(unit, clang_arguments(units[unit][1]))
        if name:
            used.add(name)
        block = None
        for line in result["output"].splitlines():
            m = diagnostic.match(line)
            if m:
                block = None
                path = os.path.normpath(os.path.join(directory, m.group(1)))
                found = naming.match(m.group(5)) if m.group(6) == "readability-identifier-naming" else None
                if checked.get(path) != unit or (found and is_kept(path, found.group(1), found.group(2))):
                    continue
                if not found and m.group(4) != "error":
                    continue
                block = failures.setdefault((path, int(m.group(2)), int(m.group(3))), [])
                block.append("%s:%s:%s: %s: %s [%s]" % ((os.path.relpath(path),) + m.group(2, 3, 4, 5, 6)))
            elif block is not None and not line.endswith(" generated."):
                block.append(line)

if whole:  # what no unit of the tree uses any more
    for name in os.listdir(cache):
        if name not in used:
            os.remove(os.path.join(cache, name))

for place in sorted(failures):
    print("\n".join(failures[place]))
for text in broken:
    print(text, end="" if text.endswith("\n") else "\n")
print("naming: %d file(s) checked in %d unit(s) (%d from the cache), %d name(s) out of style%s"
      % (len(checked), len(wanted), from_cache, len(failures),
         ", %d unit(s) clang-tidy could not check" % len(broken) if broken else ""))
sys.exit(1 if failures or broken else 0)
EOF
