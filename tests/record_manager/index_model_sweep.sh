#!/bin/sh
# Longer runs of the model-based index tests: every configuration with each of
# the seeds FIRST .. FIRST + COUNT - 1 and STEPS operations per run, JOBS runs
# at a time. Prints the failing seeds; exit status 1 if there was one. Usage:
#   tests/record_manager/index_model_sweep.sh [BUILD_DIR] [COUNT] [STEPS] [FIRST] [JOBS]
set -eu
build_dir=${1:-build/default}
count=${2:-20}
steps=${3:-6000}
first=${4:-1}
jobs=${5:-4}
binary=$build_dir/tests/index_model_test
[ -x "$binary" ] || { echo "no $binary" >&2; exit 1; }

failed=$(seq "$first" $((first + count - 1)) | xargs -P "$jobs" -I{} sh -c '
    if ! INDEX_MODEL_SEED={} INDEX_MODEL_STEPS='"$steps"' "$0" >/dev/null 2>&1; then
        echo {}
    fi' "$binary")
if [ -n "$failed" ]; then
    echo "failing seeds:" $failed
    echo "repeat one with: INDEX_MODEL_SEED=<seed> INDEX_MODEL_STEPS=$steps $binary"
    exit 1
fi
echo "$count seeds x $steps steps: all configurations passed"
