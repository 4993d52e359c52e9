#!/usr/bin/env bash
# Builds what the main job runs (the CLI and the module it loads), then runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target vynhost vynhelper
exec build/default/bin/vynhost demo "$@"
