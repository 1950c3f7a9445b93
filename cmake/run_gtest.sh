#!/bin/sh
# Runs one registered GoogleTest run: run_gtest.sh <test name> <binary> [arguments...]
# When GTEST_OUTPUT names a folder ("xml:dir/"), the report goes to a file named after the test, so two runs of
# one binary under `ctest -j` never write the same file.
name="$1"
shift
case "${GTEST_OUTPUT:-}" in
  */) export GTEST_OUTPUT="${GTEST_OUTPUT}${name}.xml" ;;
esac
exec "$@"
