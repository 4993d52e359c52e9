#!/usr/bin/env bash
# Builds the module, the reference host and the CLI, then runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
exec build/default/bin/vynhost demo "$@"
