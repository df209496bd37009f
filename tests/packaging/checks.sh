# Checks shared by the install and package tests; sourced, not run.

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# elf_files <root>: every ELF file (programs and libraries) under root.
elf_files() {
  find "$1" -type f -print0 | while IFS= read -r -d '' f; do
    if [ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" = '177ELF' ]; then echo "$f"; fi
  done
}

# check_no_rpath <root>: no program or library carries a run path (the build tree's least of all).
check_no_rpath() {
  local f
  for f in $(elf_files "$1"); do
    if readelf -d "$f" | grep -Eq '\((RPATH|RUNPATH)\)'; then
      fail "${f#"$1"} carries a run path: $(readelf -d "$f" | grep -E 'RPATH|RUNPATH')"
    fi
  done
}

# check_no_tree_paths <root> <sanitized 0|1> <dir>...: no installed file names the build or
# source tree. Sanitizer builds write source locations into their programs for their reports,
# so there only files other than programs and libraries are searched.
check_no_tree_paths() {
  local root="$1" sanitized="$2"
  shift 2
  local dir hits
  for dir in "$@"; do
    hits="$(grep -rlF -- "${dir}" "${root}" || true)"
    if [ "${sanitized}" = 1 ] && [ -n "${hits}" ]; then
      hits="$(comm -23 <(echo "${hits}" | sort) <(elf_files "${root}" | sort))"
    fi
    [ -z "${hits}" ] || fail "files that name ${dir}: ${hits//"${root}"/}"
  done
}

# check_layout <root> <pattern>...: every file or link under root matches one of the patterns
# (shell patterns on the path below root, "*" crossing "/"), and every pattern matches
# something. So nothing is installed that should not be, and nothing expected is missing.
check_layout() {
  local root="$1"
  shift
  local -A used=()
  local path pattern matched
  while IFS= read -r path; do
    matched=0
    for pattern in "$@"; do
      # shellcheck disable=SC2053
      if [[ "${path}" == ${pattern} ]]; then
        used["${pattern}"]=1
        matched=1
        break
      fi
    done
    [ "${matched}" = 1 ] || fail "unexpected file ${path}"
  done < <(cd "${root}" && find . \( -type f -o -type l \) | sed 's|^\./|/|' | sort)
  for pattern in "$@"; do
    [ -n "${used["${pattern}"]:-}" ] || fail "nothing installed as ${pattern}"
  done
}

# check_soname_links <libdir> <name> <version>: lib<name>.so.<version> with its SONAME link
# lib<name>.so.<major> and, when wanted, the link lib<name>.so for linking.
check_soname_links() {
  local dir="$1" name="$2" version="$3" major="${3%%.*}"
  [ -f "${dir}/lib${name}.so.${version}" ] && [ ! -L "${dir}/lib${name}.so.${version}" ] ||
    fail "lib${name}.so.${version} is missing"
  [ "$(readlink "${dir}/lib${name}.so.${major}")" = "lib${name}.so.${version}" ] ||
    fail "lib${name}.so.${major} does not link to lib${name}.so.${version}"
  readelf -d "${dir}/lib${name}.so.${version}" | grep -q "Library soname: \[lib${name}.so.${major}\]" ||
    fail "lib${name}.so.${version} does not carry the SONAME lib${name}.so.${major}"
}
