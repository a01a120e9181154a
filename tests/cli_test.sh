#!/usr/bin/env bash
# The command-line scenarios of the built qx_read: tests/cli_test.sh QX_READ CASE [ARGUMENTS]
# runs scenario_CASE (its dashes as underscores) of tests/cli/scenarios/*.sh with ARGUMENTS,
# in a folder of its own (exit 77: the case cannot run here). The cases of one run each are
# rows of tests/cli/cases.py.
# shellcheck source-path=SCRIPTDIR disable=SC2034  # the scenarios' globals
set -u
qx_read=$1
case_name=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
fixtures=$here/fixtures
source_dir=$(cd "$here/.." && pwd)
# shellcheck source=cli/helpers.sh
source "$here/cli/helpers.sh"
for scenarios in "$here"/cli/scenarios/*.sh; do
  # shellcheck disable=SC1090
  source "$scenarios"
done
scenario=scenario_${case_name//-/_}
declare -F "$scenario" >/dev/null || { echo "FAIL: $case_name: unknown case"; exit 1; }
dir=$(mktemp -d)
# On every way out (a failure too): nothing this case started is left running.
cleanup() {
  [ -s "$dir/pid.txt" ] && kill "$(cat "$dir/pid.txt")" 2>/dev/null
  kill $(jobs -p) 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
cd "$dir" || exit 1
"$scenario" "$@"
echo "PASS: $case_name"
