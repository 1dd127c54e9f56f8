#!/bin/sh
echo "coverage is not collected in this example" >&2
exit 1
