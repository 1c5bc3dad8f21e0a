#!/usr/bin/env bash
# The bash completion of q8updater-cli, run as bash runs it on Tab:
#   completion_check.sh COMPLETION Q8UPDATER_CLI
# with the real program for the simulated device's ports, and with a stand-in whose port names
# are hostile: they must come back quoted and must never be run.
set -uo pipefail
completion=$(realpath "$1") program=$(realpath "$2")
failures=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# complete EXPECTED WORD...: the replies for the last word, one per line, must be EXPECTED.
complete_line() {
  local expected=$1
  shift
  local reply
  reply=$(cd "$work" && bash -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    _q8updater_cli; printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$@")
  if [[ $reply != "$expected" ]]; then
    echo "FAIL: completing '$*': got [$reply], want [$expected]" >&2
    failures=$((failures + 1))
  fi
}

# Commands, options and files.
complete_line $'version-check\nverify' "$program" ver
complete_line "execute" "$program" --simulate e
complete_line "" "$program" execute e
complete_line $'--sim-name\n--sim-log\n--sim-flash\n--sim-replay' "$program" --sim-
complete_line "" "$program" --simulate --sim-name K
complete_line "--time-scale" "$program" --ti
touch "$work/backup.bin"
complete_line "backup.bin" "$program" dump back
complete_line "backup.bin" "$program" --trace back
complete_line "backup.bin" "$program" --sim-replay back
complete_line "station" "$program" st
complete_line $'--log' "$program" station --lo
complete_line "backup.bin" "$program" station --log back
complete_line $'--wait' "$program" --wa
# The ports of the real program: the simulator's is listed only with --simulate.
complete_line 'KORU\ Q8' "$program" --simulate --in K
complete_line 'KORU\ Q8' "$program" --simulate=latency=5 execute --out K
complete_line 'KORU\ Q8' "$program" --simulate --in = K

# Port names that a device or another program chose.
stub=$work/stub-cli
cat >"$stub" <<'EOF'
#!/usr/bin/env bash
[[ $* == list ]] || exit 2
printf '%s\n' "MIDI IN" '*  0  $(touch pwned)' '   1  a`touch pwned`b' "   2  it's \"mine\"" \
  "  10  Mixed * names" "MIDI OUT" "   0  Out only"
EOF
chmod +x "$stub"
complete_line $'\\$\\(touch\\ pwned\\)' "$stub" --in '$'
complete_line $'a\\`touch\\ pwned\\`b' "$stub" --in a
complete_line $'it\\\'s\\ \\"mine\\"' "$stub" --in it
complete_line $'Mixed\\ \\*\\ names' "$stub" --in 'Mixed\ '
complete_line $'\\$\\(touch\\ pwned\\)\na\\`touch\\ pwned\\`b\nit\\\'s\\ \\"mine\\"\nMixed\\ \\*\\ names' \
  "$stub" --in ""
complete_line 'Out\ only' "$stub" --out ""
if [[ -e $work/pwned ]]; then
  echo "FAIL: a port name was run as a command" >&2
  failures=$((failures + 1))
fi

[[ $failures -eq 0 ]] || exit 1
echo "every completion as expected"
