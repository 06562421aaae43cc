#!/bin/sh
# WebKitGTK comes only with the qel_webkit module: the programs and libraries
# named do not load it at start, and the module needs none of the program's
# own code and offers only its factory.
# Usage: webkit_only_in_module.sh <module> <program or library>...
set -u
module=$1
shift
status=0
for file in "$@"; do
  if ldd "$file" | grep -E 'libwebkit2gtk|libjavascriptcoregtk'; then
    echo "$file loads WebKit at start"
    status=1
  fi
done
needed=$(nm -D --undefined-only -C "$module" | grep 'qel')
if [ -n "$needed" ]; then
  echo "the module needs the program's code: $needed"
  status=1
fi
offered=$(nm -D --defined-only "$module" | awk '{print $3}' | grep -vxE '_edata|_end|__bss_start|_init|_fini')
if [ "$offered" != "qel_webkit_runtime" ]; then
  echo "the module offers: $offered"
  status=1
fi
exit $status
