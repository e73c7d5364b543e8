#!/usr/bin/env bash
# Plants each kind of out-of-order include in a scratch tree and checks that
# scripts/check_layers.sh fails on it naming the file and line, and passes
# the includes that are in order.
set -euo pipefail
check="$(cd "$(dirname "$0")" && pwd)/check_layers.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# A small tree whose includes are all in order.
mkdir -p "$scratch"/include/discrobot "$scratch"/src/{port,core,registry,protocol,api,testing,sim} \
  "$scratch"/src/core/tests "$scratch"/src/sim/tests "$scratch"/tools/demo "$scratch"/tools/commands \
  "$scratch"/tools/tests "$scratch"/tools/term "$scratch"/tools/host "$scratch"/tools/platform
touch "$scratch"/include/discrobot/robot.h "$scratch"/src/port/ports.h "$scratch"/src/core/state.h \
  "$scratch"/src/registry/registry.h "$scratch"/src/protocol/commands.h \
  "$scratch"/src/protocol/status.h "$scratch"/src/testing/fixture.h "$scratch"/src/sim/sim.h \
  "$scratch"/tools/demo/options.h "$scratch"/tools/commands/run.h "$scratch"/tools/tests/cli_run.h \
  "$scratch"/tools/term/output.h "$scratch"/tools/host/session.h "$scratch"/tools/platform/platform.h
printf '#include "port/ports.h"\n#include <vector>\n' >"$scratch"/src/core/state.cpp
printf '#include "core/state.h"\n#include "protocol/commands.h"\n' >"$scratch"/src/registry/registry.cpp
printf '#include "status.h"\n#include "registry/registry.h"\n' >"$scratch"/src/protocol/status.cpp
if ! out=$(bash "$check" "$scratch"); then
  echo "the clean tree failed:"
  echo "$out"
  exit 1
fi

failures=0
# file | its line 2 (line 1 is a comment) | pass or fail | the line the failure names
while IFS='|' read -r file include expected line; do
  [[ -z $file ]] && continue
  mkdir -p "$(dirname "$scratch/$file")"
  printf '// planted\n%s\n' "$include" >"$scratch/$file"
  status=pass
  out=$(bash "$check" "$scratch") || status=fail
  if [[ $status != "$expected" ]]; then
    echo "expected $expected for $file with $include, got $status:"
    echo "$out"
    failures=$((failures + 1))
  elif [[ $status == fail && $out != *"$file:${line:-2}: "* ]]; then
    echo "the failure for $file does not name $file:${line:-2}:"
    echo "$out"
    failures=$((failures + 1))
  fi
  rm "$scratch/$file"
done <<'CASES'
src/port/installers.cpp|#include "core/state.h"|fail
src/port/os/posix_spooler.cpp|#include "port/ports.h"|pass
src/port/relative.cpp|#include "../core/state.h"|fail
src/port/angled.cpp|#include <core/state.h>|fail
src/registry/discovery.cpp|#include "protocol/status.h"|fail
src/port/frames.cpp|#include "protocol/commands.h"|pass
src/protocol/commands.cpp|#include "core/state.h"|fail
src/registry/tests/registry_test.cpp|#include "protocol/commands.h"|pass
src/core/log.cpp|#include "testing/fixture.h"|fail
src/api/discovery.cpp|#include "protocol/status.h"|pass
src/api/sim_glue.cpp|#include "sim/sim.h"|fail
src/core/tests/log_test.cpp|#include "testing/fixture.h"|pass
src/port/tests/ports_test.cpp|#include "core/state.h"|fail
src/port/os/tests/posix_logfile_test.cpp|#include "core/state.h"|pass
src/port/os/tests/posix_logfile_test.cpp|#include "sim/sim.h"|fail
src/core/tests/state_test.cpp|#include "registry/registry.h"|fail
src/sim/robot.cpp|#include "protocol/commands.h"|fail
src/sim/robot.cpp|#include "sim.h"|pass
src/sim/tests/robot_test.cpp|#include "testing/fixture.h"|fail
src/sim/tests/robot_test.cpp|#include "discrobot/robot.h"|pass
tools/demo/main.cpp|#include "registry/registry.h"|fail
tools/demo/main.cpp|#include "options.h"|pass
tools/demo/main.cpp|#include <discrobot/robot.h>|pass
tools/tests/cli_test.cpp|#include "commands/run.h"|pass
tools/tests/cli_test.cpp|#include "../commands/run.h"|pass
tools/tests/cli_test.cpp|#include "protocol/status.h"|fail
tools/commands/main.cpp|#include "../tests/cli_run.h"|fail
tools/demo/main.cpp|#include "../commands/run.h"|fail
tools/host/session.cpp|#include "term/output.h"|pass
tools/host/session.cpp|#include "platform/platform.h"|pass
tools/term/output.cpp|#include "host/session.h"|fail
tools/term/output.cpp|#include "../host/session.h"|fail
tools/platform/platform_posix.cpp|#include "term/output.h"|fail
tools/host/session.cpp|#include "commands/run.h"|fail
tools/host/session.cpp|#include "registry/registry.h"|fail
tools/host/session.cpp|#include <discrobot/sim.h>|pass
bench/job_timing.cpp|#include "protocol/status.h"|fail
bench/job_timing.cpp|#include "discrobot/robot.h"|pass
src/protocol/writer.cpp|#include "no_such_header.h"|fail
src/cli/main.cpp|#include "discrobot/robot.h"|fail|1
include/discrobot/port.h|#include "robot.h"|pass
include/discrobot/sim.h|#include "core/state.h"|fail
include/discrobot/vclock.h|#include "protocol/commands.h"|fail
CASES

if ((failures > 0)); then
  echo "$failures case(s) wrong"
  exit 1
fi
echo "every planted include judged as it should be"
