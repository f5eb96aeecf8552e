#!/usr/bin/env bash
# The core's floors only point down: a file of one floor includes headers of its own floor and of
# those beneath it (platform, records, common, pcdb, sync, extension), never of one above, and no
# port.
set -u
src=${1:?usage: floors.sh SRC_DIR}
floors=(platform records common pcdb sync extension)
status=0
for ((level = 0; level < ${#floors[@]}; level++)); do
  above=("${floors[@]:level+1}" posix win32)
  pattern="#include \"($(IFS='|'; echo "${above[*]}"))/"
  while IFS= read -r hit; do
    echo "floors: ${floors[level]} reaches up: $hit" >&2
    status=1
  done < <(grep -rnE "$pattern" "$src/${floors[level]}")
done
[ "$status" = 0 ] && echo "floors: every include of the core points down"
exit "$status"
