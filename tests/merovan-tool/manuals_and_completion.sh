#!/usr/bin/env bash
# The manual pages and the bash completion against the programs they describe: each page
# renders without warnings, names every option its program's --help lists (each merovan
# command in its own section), and the completion offers the commands, each command's options,
# option values and the message names of the schemas.
# manuals_and_completion.sh <man directory> <completion file> <merovan> <other programs...>
set -uo pipefail
man_dir="$1" completion="$2" merovan="$3"
shift 3
out="$(mktemp -d)"
trap 'rm -rf "${out}"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# render <page>: the page as plain text.
render() {
  groff -man -Tascii -ww -P-c -P-b -P-u "$1" 2> "${out}/warnings"
  [ -s "${out}/warnings" ] && fail "$(basename "$1") renders with warnings: $(cat "${out}/warnings")"
}
# options <help command...>: the long options a --help lists, but --help and --version.
options() { "$@" --help | grep -oE -- '--[a-z0-9][a-z0-9-]*' | grep -vxE -- '--help|--version' | sort -u; }

for page in "${man_dir}"/*.[18]; do
  render "${page}" > /dev/null
  head -n 1 "${page}" | grep -q '"merovan-vantrel @PROJECT_VERSION@"' || fail "$(basename "${page}") does not carry the version"
done
for program in "${merovan}" "$@"; do
  name="$(basename "${program}")"
  page="$(ls "${man_dir}/${name}".[18] 2>/dev/null | head -n 1)"
  [ -n "${page}" ] || { fail "${name} has no manual page"; continue; }
  render "${page}" > "${out}/${name}.txt"
  for option in $(options "${program}"); do
    grep -qF -- "${option}" "${out}/${name}.txt" || fail "man ${name} does not describe ${option}"
  done
done

# merovan: a section per command, which names the command's options.
commands="$("${merovan}" --help | awk '/^Subcommands:/ { on = 1; next } on && NF == 0 { on = 0 } on { print $1 }')"
[ -n "${commands}" ] || fail "merovan --help lists no commands"
for command in ${commands}; do
  awk -v c="${command}" '
    /^   [a-z]/ { on = ($1 == c) } on { print }' "${out}/merovan.txt" > "${out}/section"
  [ -s "${out}/section" ] || { fail "man merovan has no section for ${command}"; continue; }
  for option in $(options "${merovan}" "${command}"); do
    case "${option}" in --tcp|--udp|--serial|--port|--baud|--parity|--data-bits|--stop-bits|--flow)
      grep -qF -- "${option}" "${out}/merovan.txt" || fail "man merovan does not describe ${option}"
      continue ;;
    esac
    grep -qF -- "${option}" "${out}/section" || fail "man merovan's ${command} section does not describe ${option}"
  done
done

# The completion, with the merovan under test first on PATH.
mkdir "${out}/bin"
ln -s "$(realpath "${merovan}")" "${out}/bin/merovan"
# complete_words <words...>: what the completion offers for the last word, one a line.
complete_words() {
  PATH="${out}/bin:${PATH}" bash -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(( $# - 1 ))
    COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    _merovan merovan "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s\n" "${COMPREPLY[@]}"' completion "${completion}" "$@" | sort
}
# offers <expected words, space-separated> <words...>
offers() {
  local expected="$1"
  shift
  local got
  got="$(complete_words "$@" | tr '\n' ' ' | sed 's/ $//')"
  [ "${got}" = "${expected}" ] || fail "completing '$*' offers '${got}', not '${expected}'"
}
offers "decode devices" merovan de
offers "--parity --port" merovan send --p
offers "odd" merovan send --serial ttyS0 --parity o
offers "hardware" merovan monitor --flow h
offers "Version_Query Version_Reply" merovan new Version_
offers "Version_Reply" merovan messages Version_R
for command in ${commands}; do
  offered="$(complete_words merovan "${command}" --)"
  for option in $(options "${merovan}" "${command}"); do
    grep -qx -- "${option}" <<< "${offered}" || fail "completing 'merovan ${command} --' does not offer ${option}"
  done
done

[ "${failures}" -eq 0 ] || { echo "${failures} failures"; exit 1; }
echo "manual pages and completion as expected"
