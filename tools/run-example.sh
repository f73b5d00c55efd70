#!/usr/bin/env bash
# The main job: installs what is needed, builds, deploys the shipped example plugin
# directory into a repository file and shows the summary. A second run against the
# same file shows that nothing changed. Only deployhost writes to stdout: the
# installation and the build report on stderr, so `--json` output pipes into jq.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh >&2
tools/build.sh release --target deployhost deployment >&2
repo="${DEPLOY_REPO:-out/example-repository.db}"
mkdir -p "$(dirname "$repo")"
build/release/host/deployhost deploy \
  --plugins framework/export/iface/XMLPinfiles \
  --repo "$repo" "$@"
