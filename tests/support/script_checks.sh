# Sourced by the test scripts: how they end early. Exit 77 is CTest's skip
# (SKIP_RETURN_CODE).
skip() {
  echo "SKIPPED: $*"
  exit 77
}
fail() {
  echo "FAILED: $*" >&2
  exit 1
}
