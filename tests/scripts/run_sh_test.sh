#!/usr/bin/env bash
# scripts/run.sh changes to the source folder before it starts the program: the arguments it passes on must still
# name what they named where it was run. Only its argument function is run here; no window is opened.
set -u
script=$1
source "$script"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/here/photos"
cd "$work/here" || exit 1
failed=0
check() {  # check NAME EXPECTED... :: ARGUMENTS...
  local name=$1 expected=()
  shift
  while [ "$1" != :: ]; do expected+=("$1"); shift; done
  shift
  absolute_arguments "$@"
  if [ "${arguments[*]-}" = "${expected[*]-}" ] && [ ${#arguments[@]} -eq ${#expected[@]} ]; then
    echo "ok   $name"
  else
    echo "FAIL $name: got [${arguments[*]-}], expected [${expected[*]-}]"
    failed=1
  fi
}
here=$work/here
check "none" ::
check "a relative folder" "$here/photos" :: photos
check "a folder with a space" "$here/my photos" :: "my photos"
check "a folder up" "$here/../x" :: ../x
check "an absolute folder" /tmp :: /tmp
check "options stay" --help -h :: --help -h
check "a folder after an option" -style fusion "$here/photos" :: -style fusion photos
check "a file-naming option's value" -stylesheet "$here/a.qss" :: -stylesheet a.qss
check "after --, a dash is a folder" -- "$here/-q" :: -- -q
check "--windows stays" --windows :: --windows
exit $failed
